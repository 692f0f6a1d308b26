#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own tree and runs them.
#   fuzz/run.sh TARGET SECONDS   run one target
#   fuzz/run.sh --ci             run every target (60 s for the lexer, 20 s for the others)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-fuzz
# clang 14 cannot compile libstdc++ 12's std::expected; clang 16 can.
if ! command -v clang++-16 >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-16 libclang-rt-16-dev
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DOVRA_FUZZ=ON -DOVRA_PYTHON=OFF \
  -DOVRA_TESTS=OFF -DOVRA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

run_one() {
  local target=$1 seconds=$2 corpus=fuzz/corpus-$1
  mkdir -p "$corpus"
  local seeds=() flags=()
  [ -d "fuzz/seeds/$target" ] && seeds=("fuzz/seeds/$target")
  # The parser targets take documents of several kilobytes, as their seeds are.
  case $target in
    parser_fuzz | zelto_diff_fuzz) flags=(-max_len=8192) ;;
  esac
  echo "fuzzing $target for $seconds s"
  "$BUILD/fuzz/$target" "${flags[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$BUILD/" \
    "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
  return "${PIPESTATUS[0]}"
}

if [ "${1:-}" = "--ci" ]; then
  shopt -s nullglob
  for src in fuzz/*_fuzz.cpp; do
    t=$(basename "$src" .cpp)
    if [ "$t" = lexer_fuzz ]; then run_one "$t" 60; else run_one "$t" 20; fi
  done
else
  run_one "$1" "${2:-60}"
fi
