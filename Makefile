# Front door: `make demo` and `make test` set up a fresh machine of this kind, build, and run.
PYTHON   ?= /usr/bin/python3
BUILD    ?= build
SANITIZE ?= OFF
JOBS     ?= $(shell nproc)

PACKAGES := g++ cmake ninja-build pkg-config ccache mold \
  libboost-json1.81-dev libre2-dev libutf8proc-dev libssl-dev libabsl-dev libtsl-ordered-map-dev \
  libgtest-dev libgmock-dev libbenchmark-dev python3-dev python3-pytest \
  python3-setuptools python3-wheel python3-venv python3-mypy

.PHONY: deps configure build test demo bench fuzz clean

# Installs only what is missing, in one apt-get line.
deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DPython3_EXECUTABLE=$(PYTHON) -DOVRA_SANITIZE=$(SANITIZE)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only the module (and the package copied beside it): the tests and benchmarks are left to `make test`.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target _native
	PYTHONPATH=$(BUILD)/python $(PYTHON) examples/demo.py examples/service.ovra examples/errors.ovra

bench: build
	@ls $(BUILD)/bench

clean:
	rm -rf $(BUILD)
