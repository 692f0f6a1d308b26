"""load_json beside the loaders a Python user would otherwise pick: json.loads of the same data as
JSON and tomllib.loads of it as TOML, on generated documents of 1, 16 and 64 MiB.

    PYTHONPATH=build/python python3 bench/load_bench.py [--sizes 1,16,64] [--repeat N]

For each size it builds one OVRA document with the equivalent JSON and TOML texts (the records of
compile_bench.py), then times load_json without a schema, load_json with a contract of 100
rules (required fields, ranges and patterns over the first records), json.loads and
tomllib.loads, with the garbage collector on; the best of N runs is kept. Rates are MB (10^6
bytes) of each function's own input per second. The machine is shared: compare in one run.
"""

import argparse
import json
import sys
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


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1,16,64", help="document sizes in MiB")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args(argv)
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
            print(f"  {name:<20} {size / seconds / 1e6:7.1f} {seconds:9.3f}")
        line = f"  load_json vs json.loads {json_time / plain:.2f}x"
        if toml_time is not None:
            line += f", vs tomllib {toml_time / plain:.1f}x"
        print(line + f"; the schema costs {checked / plain:.2f}x ({validation})")


if __name__ == "__main__":
    main(sys.argv[1:])
