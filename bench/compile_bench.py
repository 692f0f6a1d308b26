"""The module's compile functions side by side with the parsers a Python user would otherwise
pick, on generated documents of 1, 16 and 64 MiB.

    PYTHONPATH=build/python python3 bench/compile_bench.py [--sizes 1,16,64] [--repeat N]
        [--only compile_json,json.loads] [--fresh [--against OTHER_BUILD/python]]

For each size it builds one OVRA document and the equivalent JSON and TOML texts (the same
records), then times compile_json, compile_packed and compile_native on the OVRA text,
json.loads (and orjson.loads where installed) on the JSON and tomllib.loads on the TOML, with the
garbage collector on. Rates are MB (10^6 bytes) of each function's own input per second, and
events per second for the compile functions; the best of N runs is kept. In a build with the
test hooks, a last row gives the engine's compile alone (no conversion, no Python objects), and
a last line what each compile function takes beyond it. With --fresh, each function is instead
called once per new process (its memory fresh), the median of N rounds is kept. The machine is
shared: compare builds side by side in one run, or by instruction counts (valgrind
--tool=callgrind).

A first section (--small also|only|no) gives calls per second of compile_json on a 200-byte and
a 4 KB document beside json.loads on their JSON, where the cost per call rather than per byte
counts. --shape typed times multi-line records with typed, dated members instead.
"""

import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import time

import quorvestin.ovra as ovra

try:
    import tomllib
except ImportError:  # before 3.11
    tomllib = None
try:
    import orjson
except ImportError:  # not packaged everywhere; its row then reads "not installed"
    orjson = None

MIB = 1 << 20


def record(i):
    """One record: a table of typical configuration values."""
    return {
        "name": f"service {i}",
        "description": "an inventory service that answers lookups for the warehouse",
        "port": 8000 + i % 1000,
        "replicas": i % 7 + 1,
        "ratio": 0.5 + (i % 100) / 1000,
        "enabled": i % 2 == 0,
        "tags": ["alpha", "beta", f"zone-{i % 16}"],
        "limits": {"rps": 1200 + i, "burst": 50},
    }


def ovra_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, list):
        return "[" + ", ".join(ovra_value(x) for x in v) + "]"
    return "{" + ", ".join(f"{k} = {ovra_value(x)}" for k, x in v.items()) + "}"


def toml_value(v):
    if isinstance(v, dict):
        return "{" + ", ".join(f"{k} = {toml_value(x)}" for k, x in v.items()) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    return ovra_value(v)


def typed_record_text(key, r, i):
    """The record as a configuration file would hold it: one member a line, typed scalars,
    dates and date-times, and a member that starts at the first column."""
    day = f"2024-{i % 12 + 1:02d}-{i % 28 + 1:02d}"
    return (f"{key} = {{\n"
            f"  name : string = {json.dumps(r['name'])},\n"
            f"  description = {json.dumps(r['description'])},\n"
            f"  port : int = {r['port']},\n"
            f"  replicas : uint8 = {r['replicas']},\n"
            f"  ratio : float = {r['ratio']!r},\n"
            f"  enabled : bool = {ovra_value(r['enabled'])},\n"
            f"  created : date = {day},\n"
            f"  updated = {day}T10:30:00Z,\n"
            f"  tags = [\n    {', '.join(json.dumps(t) for t in r['tags'])}\n  ],\n"
            f"limits = {ovra_value(r['limits'])}\n}}\n")


def typed_record(r, i):
    """The same record as JSON and TOML hold it (dates as strings)."""
    day = f"2024-{i % 12 + 1:02d}-{i % 28 + 1:02d}"
    return {**r, "created": day, "updated": f"{day}T10:30:00Z"}


SHAPE = "plain"  # --shape: "plain" one-line records, or "typed" multi-line typed ones


def documents(size):
    """OVRA, JSON and TOML texts of the same records, the OVRA one about `size` bytes."""
    ovra_lines, toml_lines, records = [], [], {}
    total, i = 0, 0
    while total < size:
        r = record(i)
        key = f"service_{i}"
        if SHAPE == "typed":
            line = typed_record_text(key, r, i)
            r = typed_record(r, i)
        else:
            line = f"{key} = {ovra_value(r)}\n"
        ovra_lines.append(line)
        toml_lines.append(f"{key} = {toml_value(r)}\n")
        records[key] = r
        total += len(line)
        i += 1
    return "".join(ovra_lines), json.dumps(records), "".join(toml_lines)


def best_time(function, text, repeat):
    best, result = None, None
    for _ in range(repeat):
        result = None
        start = time.perf_counter()
        result = function(text)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def event_count(result):
    if isinstance(result, bytes):
        return None
    if isinstance(result, tuple):
        return len(result[0])
    return len(result.events)


def fresh_time(name, mib, module_path=None):
    """Seconds of one call of `name` on the `mib` document, in a new interpreter (the memory the
    call touches is fresh, as in a process that compiles one document), and the number of events
    of a compile function's result (else None). `module_path`, when given, is the PYTHONPATH of
    the module's build to time instead of this one."""
    env = None
    if module_path is not None:
        env = {**os.environ, "PYTHONPATH": module_path}
    child = subprocess.run([sys.executable, __file__, "--child", name, "--sizes", str(mib),
                            "--shape", SHAPE],
                           check=True, capture_output=True, text=True, env=env)
    seconds, events = child.stdout.split()[-2:]
    return float(seconds), None if events == "-" else int(events)


def child_call(name, mib):
    source, json_text, toml_text = documents(mib * MIB)
    function, text = {
        "compile_json": (ovra.compile_json, source),
        "compile_packed": (ovra.compile_packed, source),
        "compile_native": (ovra.compile_native, source),
        "json.loads": (json.loads, json_text),
        "orjson.loads": (orjson.loads if orjson else None, json_text),
        "tomllib.loads": (tomllib.loads if tomllib else None, toml_text),
    }[name]
    gc.collect()
    start = time.perf_counter()
    function(text)
    seconds = time.perf_counter() - start
    # The events are counted after the timed call, whose result (and its release) it includes.
    events = event_count(function(text)) if name.startswith("compile") else None
    print(seconds, "-" if events is None else events)


def fresh_main(args):
    """Each function once per fresh process, the processes of all functions taken in turn; the
    median of --repeat rounds. With --against, each process of this build is followed by one of
    the other build, so that both see the same machine, and the rows of both are printed."""
    names = (args.only or "compile_json,json.loads").split(",")
    builds = [("", None)] + ([(" (against)", args.against)] if args.against else [])
    print(f"Python {sys.version.split()[0]}, fresh processes, median of {args.repeat}"
          + (f"; against {args.against}" if args.against else ""))
    for mib in (int(s) for s in args.sizes.split(",")):
        source, json_text, _ = documents(mib * MIB)
        sizes = {"json.loads": len(json_text), "orjson.loads": len(json_text)}
        rows = [(name, build, path) for name in names for build, path in builds
                if build == "" or name.startswith("compile")]
        times = {(name, build): [] for name, build, _ in rows}
        events = {}
        for _ in range(args.repeat):
            for name, build, path in rows:
                seconds, events[name] = fresh_time(name, mib, path)
                times[name, build].append(seconds)
        rates = {row: sizes.get(row[0], len(source)) / 1e6 / statistics.median(t)
                 for row, t in times.items()}
        print(f"\n{mib} MiB OVRA ({len(source) / 1e6:.1f} MB); JSON {len(json_text) / 1e6:.1f} MB")
        print(f"  {'function':<27}{'MB/s':>9}{'seconds':>10}{'Mevents/s':>11}{'vs json':>9}"
              f"{'spread':>9}")
        for name, build, _ in rows:
            spent = times[name, build]
            seconds = statistics.median(spent)
            per_event = f"{events[name] / seconds / 1e6:11.2f}" if events[name] else " " * 11
            peer = rates.get(("json.loads", ""))
            vs = f"{rates[name, build] / peer:9.2f}" if peer else " " * 9
            spread = f"{(max(spent) - min(spent)) / seconds:8.0%}"  # of the median
            print(f"  {name + build:<27}{rates[name, build]:9.1f}{seconds:10.3f}{per_event}{vs}"
                  f"{spread:>9}")


def small_document_rates(repeat, sizes=(200, 4096), batch_seconds=0.2):
    """compile_json and json.loads on one small document at a time: calls per second, the
    median of `repeat` rounds, each round timing a batch of the one beside a batch of the other,
    so both see the same machine."""
    print(f"\nSmall documents (calls per second, median of {repeat} rounds, GC on)")
    print(f"  {'OVRA bytes':>10}{'JSON bytes':>11}{'compile_json':>14}{'json.loads':>12}"
          f"{'us/call':>9}{'vs json':>9}")
    for size in sizes:
        source, json_text, _ = documents(size)
        calls = max(1, int(batch_seconds / max(best_time(ovra.compile_json, source, 3)[0], 1e-7)))
        rates = {"compile_json": [], "json.loads": []}
        for _ in range(repeat):
            for name, function, text in [("compile_json", ovra.compile_json, source),
                                         ("json.loads", json.loads, json_text)]:
                start = time.perf_counter()
                for _ in range(calls):
                    function(text)
                rates[name].append(calls / (time.perf_counter() - start))
        ours = statistics.median(rates["compile_json"])
        peer = statistics.median(rates["json.loads"])
        print(f"  {len(source):>10}{len(json_text):>11}{ours:>14.0f}{peer:>12.0f}"
              f"{1e6 / ours:>9.2f}{ours / peer:>9.2f}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1,16,64", help="document sizes in MiB")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", metavar="NAMES",
                        help="comma-separated rows to time (e.g. compile_json,json.loads)")
    parser.add_argument("--fresh", action="store_true",
                        help="time one call per fresh process (median of --repeat rounds)")
    parser.add_argument("--against", metavar="PYTHONPATH",
                        help="with --fresh: also time the compile functions of the module's "
                             "build found there (e.g. another checkout's build/python), process "
                             "by process in turn with this one")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--write-ovra", metavar="FILE",
                        help="also write the largest OVRA document to FILE (for memory_floor_bench)")
    parser.add_argument("--small", choices=["also", "only", "no"], default="also",
                        help="the small-document section (200 B and 4 KB documents)")
    parser.add_argument("--shape", choices=["plain", "typed"], default="plain",
                        help="the records: one line each, or multi-line with typed and dated "
                             "members")
    args = parser.parse_args(argv)
    global SHAPE
    SHAPE = args.shape
    gc.enable()
    if args.child:
        return child_call(args.child, int(args.sizes))
    if args.fresh:
        return fresh_main(args)
    print(f"Python {sys.version.split()[0]}, ENGINE {ovra.ENGINE}, GC on, best of {args.repeat}")
    if args.small != "no":
        small_document_rates(max(args.repeat, 5))
    if args.small == "only":
        return
    for mib in (int(s) for s in args.sizes.split(",")):
        source, json_text, toml_text = documents(mib * MIB)
        if args.write_ovra:
            with open(args.write_ovra, "w", encoding="utf-8") as out:
                out.write(source)
        events = None
        json_bytes = None
        rows = []
        for name, function, text in [
            ("compile_json", ovra.compile_json, source),
            ("compile_packed", ovra.compile_packed, source),
            ("compile_native", ovra.compile_native, source),
            ("json.loads", json.loads, json_text),
            ("orjson.loads", orjson.loads if orjson else None, json_text),
            ("tomllib.loads", tomllib.loads if tomllib else None, toml_text),
        ]:
            if args.only and name not in args.only.split(","):
                continue
            if function is None:
                rows.append((name, None, None, None))
                continue
            seconds, result = best_time(function, text, args.repeat)
            count = event_count(result) if name.startswith("compile") else None
            if count is not None:
                events = count
            if name == "compile_json":
                json_bytes = len(result)
            del result
            rows.append((name, len(text) / 1e6 / seconds, seconds, count))
        hook = getattr(ovra._native, "_test_compile_seconds", None)
        if hook is not None and not args.only:
            seconds = min(hook(source)[1] for _ in range(args.repeat))
            rows.append(("(engine only)", len(source) / 1e6 / seconds, seconds, events))
        ovra_rate = {name: rate for name, rate, _, _ in rows}
        print(f"\n{mib} MiB OVRA ({len(source) / 1e6:.1f} MB, {events} events); "
              f"JSON {len(json_text) / 1e6:.1f} MB; TOML {len(toml_text) / 1e6:.1f} MB")
        print(f"  {'function':<16}{'MB/s':>9}{'seconds':>10}{'Mevents/s':>11}"
              f"{'vs json':>9}{'vs toml':>9}")
        for name, rate, seconds, count in rows:
            if rate is None:
                print(f"  {name:<16}{'(not available)':>20}")
                continue
            per_event = f"{count / seconds / 1e6:11.2f}" if count else " " * 11
            vs = []
            for peer in ("json.loads", "tomllib.loads"):
                peer_rate = ovra_rate.get(peer)
                vs.append(f"{rate / peer_rate:9.2f}" if peer_rate and name[0] in "c("
                          else " " * 9)
            print(f"  {name:<16}{rate:9.1f}{seconds:10.3f}{per_event}{vs[0]}{vs[1]}")
        engine = next((s for n, _, s, _ in rows if n == "(engine only)"), None)
        if engine is not None:
            # What each function adds to the compile: converting (and releasing) its result.
            added = ", ".join(f"{n} {s - engine:+.3f} s" for n, _, s, _ in rows
                              if n.startswith("compile") and s is not None)
            print(f"  beyond the engine: {added}")
        if json_bytes is not None:
            # Every byte of the JSON is fresh memory the call must write.
            print(f"  compile_json output: {json_bytes / 1e6:.1f} MB, "
                  f"{json_bytes / len(source):.1f} bytes per source byte")
        gc.collect()


if __name__ == "__main__":
    main(sys.argv[1:])
