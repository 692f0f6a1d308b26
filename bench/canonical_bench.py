"""canonicalize_native side by side with compile_json on the same generated OVRA documents
(the configuration catalogue of compile_bench.py), at 16, 32 and 64 MiB by default, so the rate
also shows whether the cost stays linear in the size.

    PYTHONPATH=build/python python3 bench/canonical_bench.py [--sizes 16,32,64] [--repeat N]

Rates are MB (10^6 bytes) of source per second, the median of N runs, one thread; the last
column is canonicalize_native's rate over compile_json's on the same text. A last line gives the
rate at the largest size over the rate at the smallest: 1.0 is linear. The bindings of the
catalogue come in key order already; --shuffled writes them in reverse so the canonical form
has to sort them. The machine is shared: compare builds by running this script for each in
turn, more than once.
"""

import argparse
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import quorvestin.ovra as ovra  # noqa: E402
from compile_bench import documents  # noqa: E402

MIB = 1 << 20


def median_time(function, text, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = function(text)
        times.append(time.perf_counter() - start)
        del result
    return statistics.median(times)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="16,32,64")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--shuffled", action="store_true")
    args = parser.parse_args(argv)
    print(f"{'MiB':>5} {'canonicalize_native':>20} {'compile_json':>13} {'ratio':>6}  (MB/s)")
    canonical_rates = []
    for size in (int(s) for s in args.sizes.split(",")):
        text = documents(size * MIB)[0]
        if args.shuffled:
            text = "".join(reversed(text.splitlines(keepends=True)))
        ok, _ = ovra.canonicalize_native(text)
        assert ok
        source_bytes = len(text.encode())
        canonical, compiled = (
            source_bytes / median_time(getattr(ovra, name), text, args.repeat) / 1e6
            for name in ("canonicalize_native", "compile_json"))
        print(f"{size:>5} {canonical:>20.1f} {compiled:>13.1f} {canonical / compiled:>6.2f}")
        canonical_rates.append(canonical)
    if len(canonical_rates) > 1:
        print(f"linearity (rate at the largest size / at the smallest): "
              f"{canonical_rates[-1] / canonical_rates[0]:.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
