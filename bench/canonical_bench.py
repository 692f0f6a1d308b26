"""canonicalize_native side by side with compile_json on the same generated OVRA documents
(the configuration catalogue of compile_bench.py), at 16, 32 and 64 MiB by default, so the rate
also shows whether the cost stays linear in the size.

    PYTHONPATH=build/python python3 bench/canonical_bench.py [--sizes 16,32,64] [--repeat N]

Rates are MB (10^6 bytes) of source per second, best of N runs, one thread. The bindings of the
catalogue come in key order already; --shuffled writes them in reverse so the canonical form
has to sort them.
"""

import argparse
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import quorvestin.ovra as ovra  # noqa: E402
from compile_bench import documents  # noqa: E402

MIB = 1 << 20


def best_time(function, text, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function(text)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        del result
    return best


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="16,32,64")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--shuffled", action="store_true")
    args = parser.parse_args(argv)
    print(f"{'MiB':>5} {'function':<22} {'seconds':>8} {'MB/s':>8}")
    for size in (int(s) for s in args.sizes.split(",")):
        text = documents(size * MIB)[0]
        if args.shuffled:
            text = "".join(reversed(text.splitlines(keepends=True)))
        ok, _ = ovra.canonicalize_native(text)
        assert ok
        for name in ("canonicalize_native", "compile_json"):
            seconds = best_time(getattr(ovra, name), text, args.repeat)
            print(f"{size:>5} {name:<22} {seconds:>8.3f} {len(text.encode()) / seconds / 1e6:>8.1f}")


if __name__ == "__main__":
    main(sys.argv[1:])
