"""Peak memory of the module's compile functions beyond their output, on hostile inputs: line
feeds, blank lines, comments, deep nesting, one long line, and many findings of several kinds.

    PYTHONPATH=build/python python3 bench/memory_bench.py [--only line_feeds,deep_nesting]
        [--functions compile_json,compile_native,engine] [--scale 1.0]

Each (input, function) pair runs in a fresh process: the source is built, the process's
high-water mark of resident memory is reset (/proc/self/clear_refs), the function is called
once, and the new high-water mark less the resident size before the call is its peak. The
output is the bytes object's length for compile_json, and for the other functions what the
process still holds once the call has returned with its result kept. The figure printed is
(peak - output) per source byte, beside the time of the call. The function "engine" is the
engine's compile alone (no Python result is made; its output counts as nothing), which tells
what of a function's figure its own conversion holds.
"""

import argparse
import subprocess
import sys


def numbered(count, line):
    return "".join(line % i for i in range(count))


# name -> (builder of the source at scale 1, its size argument)
INPUTS = {
    "line_feeds": (lambda n: "a = 1" + "\n" * n, 20_000_000),
    "line_feeds_100M": (lambda n: "a = 1" + "\n" * n, 100_000_000),
    "blank_lines": (lambda n: numbered(n, "k%d = 1\n\n"), 1_000_000),
    "comments": (lambda n: numbered(n, "k%d = 1 // note\n// a comment line\n"), 1_000_000),
    "deep_nesting": (lambda n: "a = " + "[" * n + "]" * n + "\n", 1_000_000),
    "long_list_line": (lambda n: "a = [" + "1, " * n + "1]\n", 5_000_000),
    "clean": (lambda n: numbered(n, "k%d = 1\n"), 1_000_000),
    "duplicate_top_level_keys": (lambda n: "a = 1\n" * n, 1_000_000),
    "duplicate_last_key": (lambda n: numbered(n, "k%d = 1\n") + "k0 = 2\n", 1_000_000),
    "duplicate_nested_keys": (lambda n: "o = {\n" + "a = 1\n" * n + "}\n", 1_000_000),
    "datatype_mismatches": (lambda n: numbered(n, 'k%d : int = "x"\n'), 300_000),
    "syntax_errors": (lambda n: "a = @\n" * n, 1_000_000),
}

CHILD = r"""
import sys, time
sys.path[:0] = [p for p in sys.argv[4].split(":") if p]
import quorvestin.ovra as ovra
sys.path.insert(0, sys.argv[5])
from memory_bench import INPUTS
name, function, scale = sys.argv[1], sys.argv[2], float(sys.argv[3])
build, size = INPUTS[name]
source = build(max(1, int(size * scale)))
if function == "engine":
    from quorvestin.ovra import _native
    call = _native._test_compile_seconds
else:
    call = getattr(ovra, function)

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096

def high_water():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM"):
                return int(line.split()[1]) * 1024

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = resident()
start = time.perf_counter()
try:
    out = call(source)
    failure = ""
except Exception as error:  # a raised failure is an outcome too
    out, failure = None, type(error).__name__
seconds = time.perf_counter() - start
peak = high_water() - before
if function == "engine":
    output = 0
elif isinstance(out, bytes):
    output = len(out)
else:
    output = max(0, resident() - before)
print(len(source), seconds, peak, output, failure)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", default=",".join(INPUTS))
    parser.add_argument("--functions", default="compile_json,compile_native")
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    bench_dir = sys.path[0]
    path = ":".join(p for p in sys.path if p)
    print(f"{'input':<26} {'function':<15} {'source MB':>9} {'s':>6} {'peak MB':>8} "
          f"{'output MB':>9} {'B/src B beyond':>14}")
    for name in args.only.split(","):
        for function in args.functions.split(","):
            run = subprocess.run(
                [sys.executable, "-c", CHILD, name, function, str(args.scale), path, bench_dir],
                capture_output=True, text=True)
            if run.returncode != 0:
                print(f"{name:<26} {function:<15} failed: {run.stderr.strip().splitlines()[-1:]}")
                continue
            size, seconds, peak, output, failure = (run.stdout.split() + [""])[:5]
            size, peak, output = int(size), int(peak), int(output)
            beyond = (peak - output) / size
            print(f"{name:<26} {function:<15} {size / 1e6:9.1f} {float(seconds):6.2f} "
                  f"{peak / 1e6:8.1f} {output / 1e6:9.1f} {beyond:14.2f} {failure}")


if __name__ == "__main__":
    main()
