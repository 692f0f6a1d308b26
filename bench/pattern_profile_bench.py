"""Python's re on the pathological schema patterns of bench/pattern_profile_bench.cpp, on the
same texts (a run of one letter that misses the pattern at its last character).

    python3 bench/pattern_profile_bench.py [--timeout SECONDS]

Each pattern is matched against the whole text (re.fullmatch) at growing sizes, each size in a
child process with a time limit; the first size that does not finish ends that pattern's row, so
the table shows how far re gets before the engine's 1 MB rows would be reached.
"""

import argparse
import multiprocessing
import re
import time

CASES = [
    ("((a*))+b", "a", "a"),
    ("(a|aa)+", "a", "b"),
    ("(x+x+)+y", "x", "x"),
]
SIZES = [8, 16, 20, 24, 28, 32, 40, 64, 1 << 10, 1 << 20]


def run(pattern, letter, last, size, out):
    text = letter * (size - 1) + last
    compiled = re.compile(pattern)
    start = time.perf_counter()
    compiled.fullmatch(text)
    out.put(time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=10.0)
    args = parser.parse_args()
    for pattern, letter, last in CASES:
        cells = []
        for size in SIZES:
            out = multiprocessing.Queue()
            child = multiprocessing.Process(target=run, args=(pattern, letter, last, size, out))
            child.start()
            child.join(args.timeout)
            if child.is_alive():
                child.kill()
                child.join()
                cells.append(f"{size} B: > {args.timeout:g} s (stopped)")
                break
            cells.append(f"{size} B: {out.get() * 1e3:.3f} ms")
        print(f"re.fullmatch({pattern!r}): " + ", ".join(cells))


if __name__ == "__main__":
    main()
