"""Compiles OVRA documents with the native engine and prints, for each, its events as an
indented table (one row per addressed value, indented by its depth in the document), then its
warnings and errors.

    python3 examples/demo.py examples/service.ovra examples/errors.ovra
    python3 examples/demo.py --json examples/service.ovra     # compile_json's result, pretty
"""

import json
import sys

import quorvestin.ovra as ovra


def depth(event: ovra.Event) -> int:
    # Steps below the root "$": each "." outside a quoted key starts one, and so does a "["
    # that does not follow a "." (an element index rather than a quoted key).
    steps, quoted, escaped, previous = 0, False, False, ""
    for ch in event.path[1:]:
        if escaped:
            escaped = False
        elif ch == "\\":
            escaped = quoted
        elif ch == '"':
            quoted = not quoted
        elif not quoted and (ch == "." or (ch == "[" and previous != ".")):
            steps += 1
        previous = ch
    return max(steps - 1, 0)


def where(span: ovra.Span | None) -> str:
    return "-" if span is None else f"{span.start.line}:{span.start.column}"


def summary(path: str, result: ovra.CompileResult) -> str:
    lines = [f"{path}: {len(result.events)} events, {len(result.warnings)} warnings, "
             f"{len(result.errors)} errors"]
    if result.events:
        rows = [("path", "value type", "datatype", "identity", "at")]
        rows += [("  " * depth(e) + e.path, e.value_type, e.datatype or "-",
                  e.structural_id or "-", where(e.span)) for e in result.events]
        widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
        for row in rows:
            lines.append("  " + "  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    for label, diagnostics in (("warning", result.warnings), ("error", result.errors)):
        for d in diagnostics:
            lines.append(f"  {label} {d.code} at {d.path or '$'} ({where(d.span)}, "
                         f"{d.phase or 'no phase'}): {d.message}")
    return "\n".join(lines)


def main(argv: list[str]) -> int:
    as_json = "--json" in argv
    paths = [a for a in argv[1:] if a != "--json"] or ["examples/service.ovra"]
    for path in paths:
        with open(path, encoding="utf-8") as f:
            source = f.read()
        if as_json:
            print(json.dumps(json.loads(ovra.compile_json(source)), indent=2, ensure_ascii=False))
        else:
            print(summary(path, ovra.compile_native(source)))
            print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
