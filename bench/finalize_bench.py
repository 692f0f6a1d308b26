"""Finalization side by side with json.loads of the JSON it produces.

    python3 bench/finalize_bench.py [--build build] [--mib 64] [--repeat 3]

For two generated documents, writes their finalized JSON with `finalize_bench --emit-json`, times
json.loads on it (best of N), then runs the C++ benchmarks at that size (medians of N): for the
catalogue (records with an attribute block on every eighth, which the one-pass road follows by
its parse-tree walk) the finalize step alone and the roads from source to JSON bytes; for the
plain records of bench/compile_bench.py, which its token walk follows, the source entry. Rates are
MB (10^6 bytes) per second of each one's own input: the OVRA source for the engine, the JSON
text for json.loads.
"""

import argparse
import json
import os
import subprocess
import tempfile
import time

DOCUMENTS = (
    ("catalogue", [], "BM_(Finalize|SourceTo)"),
    ("records", ["records"], "BM_RecordsToFinalizedJson"),
)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bench", "finalize_bench")
    for name, extra, pattern in DOCUMENTS:
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "finalized.json")
            source_bytes = int(subprocess.check_output(
                [binary, "--emit-json", path, str(args.mib), *extra]))
            with open(path, "rb") as f:
                text = f.read()
        best = min(timed(lambda: json.loads(text)) for _ in range(args.repeat))
        loads_rate = len(text) / 1e6 / best
        print(f"{name}: OVRA source {source_bytes / 1e6:.1f} MB, "
              f"finalized JSON {len(text) / 1e6:.1f} MB")
        print(f"  {'json.loads of the JSON':<40} {loads_rate:8.1f} MB/s  ({best * 1e3:.0f} ms)")
        size = args.mib << 20
        out = subprocess.check_output(
            [binary, f"--benchmark_filter={pattern}.*/{size}$",
             f"--benchmark_repetitions={args.repeat}",
             "--benchmark_report_aggregates_only=true", "--benchmark_format=json"])
        for run in json.loads(out)["benchmarks"]:
            if run.get("aggregate_name") != "median":
                continue
            seconds = run["real_time"] / 1e3
            rate = source_bytes / 1e6 / seconds
            print(f"  {run['run_name']:<40} {rate:8.1f} MB/s  ({run['real_time']:.0f} ms)  "
                  f"{rate / loads_rate:.2f}x")


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


if __name__ == "__main__":
    main()
