"""The Runel codec benchmarks' first calls, each in a fresh process, at 16 and 64 MiB.

    python3 bench/runel_codec_fresh.py [--bench build/bench/runel_codec_bench] [--runs 5]
        [--names Read,WriteRecords,...] [--vs OTHER_BENCH_BINARY]

A process that calls once pays fresh memory for every buffer it writes, at either size; the
in-process repetitions of the benchmark program measure the same on purpose (every buffer of
1 MiB or more a fresh map), and this script checks it from outside. Runs go 16, 64, 16, 64, ...
(and with --vs, the other binary's run after each), so that drift in the machine's speed falls
on both alike. Each row: the median time, MB/s and records/s over the runs, the page faults of
the call per MiB of stream, and the 64/16 time ratio (a linear cost gives 4.0).
"""

import argparse
import pathlib
import statistics
import subprocess
import sys

NAMES = ["Read", "ValidateRecords", "ValidateEvents", "WriteRecords", "WriteEvents",
         "Canonicalize"]
SIZES = [16, 64]


def one_run(binary, name, mib):
    out = subprocess.run([binary, f"--fresh={name}/{mib}"], check=True, capture_output=True,
                         text=True).stdout.split()
    fields = dict(f.split("=", 1) for f in out[2:])
    if fields["ok"] != "1":
        sys.exit(f"{binary} {name}/{mib}: the call failed or wrote another text")
    return {k: float(v) for k, v in fields.items()}


def main():
    here = pathlib.Path(__file__).resolve().parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=str(here.parent / "build/bench/runel_codec_bench"))
    parser.add_argument("--vs", help="a second build of the benchmark program, run alternately")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--names", default=",".join(NAMES))
    args = parser.parse_args()
    binaries = [args.bench] + ([args.vs] if args.vs else [])
    for name in args.names.split(","):
        runs = {(b, m): [] for b in binaries for m in SIZES}
        for _ in range(args.runs):
            for mib in SIZES:
                for b in binaries:
                    runs[(b, mib)].append(one_run(b, name, mib))
        for b in binaries:
            medians = {}
            for mib in SIZES:
                rows = runs[(b, mib)]
                med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
                medians[mib] = med
                print(f"{name:16} {mib:3} MiB  {med['ms']:8.1f} ms  {med['MB/s']:7.1f} MB/s  "
                      f"{med['records/s'] / 1e6:6.3f} M records/s  "
                      f"{med['faults'] / mib:7.0f} faults/MiB  [{b}]")
            ratios = [r64["ms"] / r16["ms"] for r16, r64 in zip(runs[(b, 16)], runs[(b, 64)])]
            print(f"{name:16} 64/16 time: median of run pairs {statistics.median(ratios):.2f}, "
                  f"of medians {medians[64]['ms'] / medians[16]['ms']:.2f}  [{b}]")


if __name__ == "__main__":
    main()
