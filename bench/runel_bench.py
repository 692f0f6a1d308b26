"""compile_runel side by side with compile_json on the same OVRA documents of 16 and 64 MiB.

    PYTHONPATH=build/python python3 bench/runel_bench.py [--sizes 16,64] [--repeat N]
        [--families records,stream]

Two families of documents, each timed with both functions (N runs each, interleaved, GC on; the
best and the median of the N are printed, the ratio of the medians):
- "records": the configuration records of compile_bench.py (about 14 events per 230 bytes).
  Past about 1.5 MiB such a document has more events than the OXT stream limit max_events
  (100000) allows, so compile_runel answers with its RuntimeError after compiling and counting
  the events it would project; the row then says so and times the call until it raises.
- "stream": a document that fits the default OXT stream limits at its size: 90000 bindings of
  one long string each, and at 64 MiB a comment beside each binding, since the decoded payload of
  a stream may not pass 32 MiB.
Both functions take their one-pass road on these documents (each binding compiled and written
as it is read), so neither ever holds the whole document's events.
The ratio is compile_json's median time over compile_runel's: above 1 means compile_runel is
faster.
The figures depend on what the process did before: compile_runel writes a large text into a
fresh bytes object of max_input_bytes (64 MiB), which comes from newly mapped memory unless the
interpreter's heap happens to hold such a block, whose pages are then already there. In a fresh
process timing 64 MiB alone that is the case; after the 16 MiB rows (and their
compile_runel_profile calls) it is not. Run the sizes together to time the usual case.
Where compile_runel_profile answers (the stream family), the row "beyond the compile" is each
function's median time minus the best compile time the profile reports; that compile is the
whole-document road's, which the profile times stage by stage, so on a one-pass road the
difference may be below zero.
"""

import argparse
import gc
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import compile_bench  # noqa: E402  (the record documents)
import quorvestin.ovra as ovra  # noqa: E402

MIB = 1 << 20
STREAM_BINDINGS = 90000


def stream_document(size):
    """About `size` bytes in STREAM_BINDINGS bindings whose payload stays within 32 MiB."""
    per_binding = size // STREAM_BINDINGS
    payload = min(per_binding - 20, 300)
    comment = max(per_binding - payload - 20, 0)
    lines = []
    for i in range(STREAM_BINDINGS):
        text = (f"entry {i} " * (payload // 8 + 1))[:payload]
        pad = f"// {'n' * (comment - 4)}\n" if comment > 4 else ""
        lines.append(f"{pad}s{i} = \"{text}\"\n")
    return "".join(lines)


def timed(function, text):
    start = time.perf_counter()
    try:
        result = function(text)
        outcome = len(result[1]) if isinstance(result, tuple) else len(result)
    except RuntimeError as error:
        outcome = f"raises: {str(error)[:60]}"
    return time.perf_counter() - start, outcome


def run_times(functions, text, repeat):
    """Every time of each function, the runs interleaved so all meet the same machine load; and
    the best compile stage compile_runel_profile reports between them (None when it refuses)."""
    times = [[] for _ in functions]
    outcomes = [None] * len(functions)
    compile_best = None
    profiled = True
    for _ in range(repeat):
        for i, function in enumerate(functions):
            seconds, outcomes[i] = timed(function, text)
            times[i].append(seconds)
            gc.collect()
        if profiled:
            try:
                seconds = ovra.compile_runel_profile(text)[0] / 1e9
                compile_best = seconds if compile_best is None else min(compile_best, seconds)
            except RuntimeError:
                profiled = False
            gc.collect()
    return list(zip(times, outcomes)), compile_best if profiled else None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="16,64", help="document sizes in MiB")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--families", default="records,stream", help="document families to time")
    args = parser.parse_args(argv)
    gc.enable()
    print(f"Python {sys.version.split()[0]}, GC on, {args.repeat} runs each")
    makers = {"records": lambda size: compile_bench.documents(size)[0], "stream": stream_document}
    for mib in (int(s) for s in args.sizes.split(",")):
        for family in args.families.split(","):
            source = makers[family](mib * MIB)
            ((json_times, json_out), (runel_times, runel_out)), compile_seconds = run_times(
                (ovra.compile_json, ovra.compile_runel), source, args.repeat)
            print(f"\n{mib} MiB {family} ({len(source) / 1e6:.1f} MB)")
            for name, times, out in (("compile_json", json_times, json_out),
                                     ("compile_runel", runel_times, runel_out)):
                shown = f"{out / 1e6:.1f} MB out" if isinstance(out, int) else out
                median = statistics.median(times)
                print(f"  {name:<14}{len(source) / 1e6 / median:9.1f} MB/s  median{median:7.3f} s"
                      f"  best{min(times):7.3f} s  {shown}")
            json_median = statistics.median(json_times)
            runel_median = statistics.median(runel_times)
            print(f"  ratio compile_json / compile_runel: {json_median / runel_median:.2f}")
            if compile_seconds is not None:
                print(f"  beyond the compile ({compile_seconds:.3f} s): compile_json "
                      f"{(json_median - compile_seconds) * 1e3:.0f} ms, compile_runel "
                      f"{(runel_median - compile_seconds) * 1e3:.0f} ms")
            del source
            gc.collect()


if __name__ == "__main__":
    main(sys.argv[1:])
