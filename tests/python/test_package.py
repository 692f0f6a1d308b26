"""The package as a user meets it: its type stubs agree with the built module, the examples
type-check, every snippet of the README and the docs runs as written, each notation example
compiles as the guide says, the code table is generated from the current code tables, and the
demo prints its summary."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import quorvestin
import quorvestin.ovra as ovra

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Where the package under test lives: the build tree's python/ or an installed site-packages.
PACKAGE_PARENT = pathlib.Path(quorvestin.__file__).resolve().parents[1]


def run_mypy_tool(args, tmp_path):
    path = os.pathsep.join(filter(None, [str(PACKAGE_PARENT), os.environ.get("PYTHONPATH")]))
    env = dict(os.environ, MYPYPATH=str(PACKAGE_PARENT), PYTHONPATH=path)
    probe = subprocess.run([sys.executable, "-c", "import mypy.main, mypy.stubtest"], env=env,
                           capture_output=True, text=True)
    if probe.returncode != 0:  # Debian's mypy loads only under the distribution's Python
        pytest.skip("mypy does not load under this interpreter: " + probe.stderr[-200:])
    return subprocess.run([sys.executable, "-m", *args], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)


def test_stubs_agree_with_the_built_module(tmp_path):
    # Every public name of the module must be in the stub with the same arguments, and nothing
    # in the stub may be missing from the module; a new function needs only its stub lines.
    done = run_mypy_tool(["mypy.stubtest", "quorvestin.ovra._native"], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_examples_type_check_strictly(tmp_path):
    done = run_mypy_tool(["mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                          str(ROOT / "examples")], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def python_snippets(path):
    return re.findall(r"```python\n(.*?)```", path.read_text(encoding="utf-8"), re.S)


@pytest.mark.parametrize("doc", ["README.md", "docs/python.md"])
def test_python_snippets_run_as_written(doc, monkeypatch):
    snippets = python_snippets(ROOT / doc)
    assert snippets
    monkeypatch.chdir(ROOT)
    namespace = {}
    for i, code in enumerate(snippets):
        exec(compile(code, f"{doc}, snippet {i + 1}", "exec"), namespace)


NOTATION = (ROOT / "docs" / "notation.md").read_text(encoding="utf-8")
# An example shows a mistake when a comment before it names the codes it reports.
EXAMPLE = re.compile(r"(?:<!-- errors: ([A-Z_ ]+) -->\n)?```ovra\n(.*?)```", re.S)


def notation_examples():
    cases = []
    for match in EXAMPLE.finditer(NOTATION):
        heading = re.findall(r"^## (.+)$", NOTATION[:match.start()], re.M)[-1]
        name = f"{heading} {sum(1 for c in cases if c.id.startswith(heading)) + 1}"
        cases.append(pytest.param(match.group(2), (match.group(1) or "").split(), id=name))
    return cases


@pytest.mark.parametrize("source,codes", notation_examples())
def test_notation_examples_compile_as_described(source, codes):
    events, warnings, errors = ovra.compile_packed(source)
    assert sorted({e[0] for e in errors}) == sorted(set(codes)), errors
    if not codes:
        assert events


def test_the_code_table_matches_the_code_tables():
    done = subprocess.run([sys.executable, str(ROOT / "docs" / "diagnostic_codes.py"),
                           "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    doc = (ROOT / "docs" / "python.md").read_text(encoding="utf-8")
    # Codes from each kind of table, the derived limit codes and the phase labels are there.
    for row in ["| `SYNTAX_ERROR` | Parsing |", "| `DUPLICATE_KEY` | Core Validation |",
                "| `INVALID_DATE` | Parsing |", "| `MAX_LIST_ITEMS_EXCEEDED` | - |",
                "| `LIMIT_EXCEEDS_SAFETY_CEILING` |"]:
        assert row in doc


def test_demo_prints_events_then_findings():
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_PARENT))
    done = subprocess.run([sys.executable, "examples/demo.py", "examples/service.ovra",
                           "examples/errors.ovra"], cwd=ROOT, env=env, capture_output=True,
                          text=True, check=True)
    lines = done.stdout.splitlines()
    assert lines[0] == "examples/service.ovra: 20 events, 0 warnings, 0 errors"
    assert lines[1].split() == ["path", "value", "type", "datatype", "identity", "at"]
    assert lines[2].split() == ["$.service", "ObjectNode", "-", "inventory", "4:1"]
    assert lines[3].startswith("    $.service.name ")  # members indented under their object
    assert "examples/errors.ovra: 0 events, 0 warnings, 3 errors" in lines
    assert ("  error MISSING_REFERENCE_TARGET at $ (6:11, Reference Validation): "
            "Missing reference target: '$.missing'") in lines


def test_importing_the_source_tree_says_where_the_module_is():
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    done = subprocess.run([sys.executable, "-c", "import quorvestin.ovra"], cwd=ROOT, env=env,
                          capture_output=True, text=True)
    assert done.returncode != 0
    assert "ImportError: quorvestin.ovra: the native module _native is not beside" in done.stderr
    assert "put build/python, not python/, on PYTHONPATH" in done.stderr


def test_the_package_reexports_the_module_and_its_exceptions():
    from quorvestin.ovra import errors
    _native = ovra._native
    assert ovra.__all__ == _native.__all__
    assert all(getattr(ovra, name) is getattr(_native, name) for name in _native.__all__)
    assert ovra.CompileError is errors.CompileError
    assert ovra.NativeFault is _native.NativeFault
    assert issubclass(ovra.NativeFault, BaseException)
    assert not issubclass(ovra.NativeFault, Exception)
