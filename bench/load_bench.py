"""load_json beside the loaders a Python user would otherwise pick: json.loads of the same data as
JSON and tomllib.loads of it as TOML, on generated documents of 1, 16 and 64 MiB.

    PYTHONPATH=build/python python3 bench/load_bench.py [--sizes 1,16,64] [--repeat N] [--fresh]
        [--only load_json,json.loads] [--ab A B]

For each size it builds one OVRA document with the equivalent JSON and TOML texts (the records of
compile_bench.py), then times load_json without a schema, load_json with a contract of 100
rules (required fields, ranges and patterns over the first records), json.loads and
tomllib.loads, with the garbage collector on; the best of N runs is kept. Rates are MB (10^6
bytes) of each function's own input per second. The machine is shared: compare in one run.

With --ab A B (two folders holding a built module, such as two builds' python folders), load_json
alone is timed in fresh processes that take the module from A and from B in turn, and each side's
median and quartiles of N rounds are printed: a before/after of two builds in one run.

With --fresh, each function is instead called once per new process (its memory fresh, as in a
program that loads one document), the processes of all functions taken in turn, and the median
of N rounds kept; compile_json joins the rows there, as the part of load_json's result it shares,
and "output floor" times what no load can go below: a bytes object of load_json's result size
made (every byte written once into fresh memory) and freed.
"""

import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import quorvestin.ovra as ovra
from compile_bench import best_time, documents

try:
    import tomllib
except ImportError:  # before 3.11
    tomllib = None


def contract_of_100_rules():
    rules = []
    for i in range(25):
        base = f"$.service_{i}"
        rules += [
            {"path": f"{base}.name", "constraints": {"required": True, "min_length": 1}},
            {"path": f"{base}.port", "constraints": {"required": True, "min_value": "1",
                                                      "max_value": "65535"}},
            {"path": f"{base}.replicas", "constraints": {"min_value": "1"}},
            {"path": f"{base}.description", "constraints": {"pattern": "[a-z ]+"}},
        ]
    return json.dumps({"schema_id": "bench", "schema_version": "1", "rules": rules})


# The rows of a fresh run: the function and which of the document's texts it reads.
FRESH_ROWS = {
    "load_json": (lambda: ovra.load_json, "ovra"),
    "load_json + schema": (lambda: lambda t: ovra.load_json(t, schema=contract_of_100_rules()),
                           "ovra"),
    "compile_json": (lambda: ovra.compile_json, "ovra"),
    "json.loads": (lambda: json.loads, "json"),
    "tomllib.loads": (lambda: tomllib.loads if tomllib else None, "toml"),
}
FRESH_ROWS["output floor"] = (None, "ovra")
FRESH_DEFAULT = "load_json,compile_json,output floor,json.loads,tomllib.loads"


def child_call(name, path):
    """One call of the row `name` on the text in `path`; prints its seconds."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if name == "output floor":
        # The result's size, then that many fresh bytes written (one byte repeated is written
        # whole, where bytes(n) would leave fresh zero pages untouched) and freed.
        size = len(ovra.load_json(text))
        function, text = (lambda n: b"\0" * n), size
    else:
        function = FRESH_ROWS[name][0]()
    gc.collect()
    start = time.perf_counter()
    function(text)
    print(time.perf_counter() - start)


def fresh_main(args):
    names = [n for n in (args.only or FRESH_DEFAULT).split(",")
             if n != "tomllib.loads" or tomllib is not None]
    print(f"Python {sys.version.split()[0]}, fresh processes, median of {args.repeat}")
    with tempfile.TemporaryDirectory() as folder:
        for mib in (int(s) for s in args.sizes.split(",")):
            texts = dict(zip(("ovra", "json", "toml"), documents(mib << 20)))
            paths = {}
            for form, text in texts.items():
                paths[form] = os.path.join(folder, f"{mib}.{form}")
                with open(paths[form], "w", encoding="utf-8") as f:
                    f.write(text)
            times = {name: [] for name in names}
            for _ in range(args.repeat):
                for name in names:
                    child = subprocess.run(
                        [sys.executable, __file__, "--child", name, paths[FRESH_ROWS[name][1]]],
                        check=True, capture_output=True, text=True)
                    times[name].append(float(child.stdout.split()[-1]))
            seconds = {name: statistics.median(t) for name, t in times.items()}
            print(f"\n{mib} MiB OVRA ({len(texts['ovra']) / 1e6:.1f} MB)")
            print(f"  {'function':<20} {'MB/s':>7} {'seconds':>9}")
            for name in names:
                size = len(texts[FRESH_ROWS[name][1]])
                print(f"  {name:<20} {size / seconds[name] / 1e6:7.1f} {seconds[name]:9.4f}")
            if "load_json" in seconds:
                versus = [f"vs {peer} {seconds[peer] / seconds['load_json']:.2f}x"
                          for peer in ("json.loads", "tomllib.loads", "compile_json")
                          if peer in seconds]
                if versus:
                    print("  load_json " + ", ".join(versus))
                if "output floor" in seconds:
                    print(f"  output floor {seconds['output floor'] / seconds['load_json']:.0%} of "
                          "load_json")


def ab_main(args):
    sides = {"A": args.ab[0], "B": args.ab[1]}
    print(f"Python {sys.version.split()[0]}, load_json in fresh processes, A and B in turn, "
          f"{args.repeat} rounds")
    for side, folder in sides.items():
        print(f"  {side}: {folder}")
    with tempfile.TemporaryDirectory() as folder:
        for mib in (int(s) for s in args.sizes.split(",")):
            path = os.path.join(folder, f"{mib}.ovra")
            with open(path, "w", encoding="utf-8") as f:
                f.write(documents(mib << 20)[0])
            times = {side: [] for side in sides}
            for _ in range(args.repeat):
                for side, module in sides.items():
                    env = dict(os.environ, PYTHONPATH=module)
                    child = subprocess.run(
                        [sys.executable, __file__, "--child", "load_json", path],
                        check=True, capture_output=True, text=True, env=env)
                    times[side].append(float(child.stdout.split()[-1]))
            print(f"\n{mib} MiB   median (s)  quartiles")
            for side, t in times.items():
                q1, _, q3 = statistics.quantiles(t, n=4)
                print(f"  {side}      {statistics.median(t):.4f}  {q1:.4f}-{q3:.4f}")
            ratio = statistics.median(times["A"]) / statistics.median(times["B"])
            print(f"  A/B {ratio:.3f}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1,16,64", help="document sizes in MiB")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--fresh", action="store_true",
                        help="time one call per fresh process (median of --repeat rounds)")
    parser.add_argument("--only", metavar="NAMES",
                        help=f"with --fresh, the rows to time (default {FRESH_DEFAULT}; also "
                             "\"load_json + schema\")")
    parser.add_argument("--ab", nargs=2, metavar=("A", "B"),
                        help="time load_json of the modules in folders A and B in turn")
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        return child_call(*args.child)
    if args.ab:
        return ab_main(args)
    if args.fresh:
        return fresh_main(args)
    schema = contract_of_100_rules()
    print(f"Python {sys.version.split()[0]}, GC on, best of {args.repeat}")
    for mib in (int(s) for s in args.sizes.split(",")):
        ovra_text, json_text, toml_text = documents(mib << 20)
        plain, _ = best_time(ovra.load_json, ovra_text, args.repeat)
        checked, result = best_time(lambda t: ovra.load_json(t, schema=schema), ovra_text,
                                    args.repeat)
        loaded = json.loads(result)
        if loaded["schemaError"] or loaded["compile"]["errors"]:
            raise SystemExit("the bench document or contract did not load")
        # Under the default limits (max_events 100000) a larger document ends the pass at its
        # event-count breach; the line says which pass the schema row timed.
        errors = loaded["validation"]["errors"]
        if [(e["code"], e["path"]) for e in errors] == [("invalid_schema_policy", "$")]:
            validation = "stopped at the max_events limit"
        else:
            validation = f"full pass, {len(errors)} findings"
        json_time, _ = best_time(json.loads, json_text, args.repeat)
        rows = [("load_json", len(ovra_text), plain), ("load_json + schema", len(ovra_text),
                                                       checked),
                ("json.loads", len(json_text), json_time)]
        toml_time = None
        if tomllib is not None:
            toml_time, _ = best_time(tomllib.loads, toml_text, args.repeat)
            rows.append(("tomllib.loads", len(toml_text), toml_time))
        print(f"\n{mib} MiB OVRA ({len(ovra_text) / 1e6:.1f} MB)")
        print(f"  {'function':<20} {'MB/s':>7} {'seconds':>9}")
        for name, size, seconds in rows:
            print(f"  {name:<20} {size / seconds / 1e6:7.1f} {seconds:9.4f}")
        line = f"  load_json vs json.loads {json_time / plain:.2f}x"
        if toml_time is not None:
            line += f", vs tomllib {toml_time / plain:.1f}x"
        print(line + f"; the schema costs {checked / plain:.2f}x ({validation})")


if __name__ == "__main__":
    main(sys.argv[1:])
