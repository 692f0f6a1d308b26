"""The four compile functions: the JSON, packed and native forms agree field by field, every key
of every form is present and in order, compile errors are data, arguments are checked at the door,
and the interpreter lock is released around the compile."""

import json
import pathlib
import threading
import time

import pytest

import quorvestin.ovra as ovra
from quorvestin.ovra import CompileResult, Diagnostic, Event
from quorvestin.ovra.errors import CompileError

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "compile"
EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

SOURCES = [
    "",
    "a = 1",
    "a : int = 5\nb = [1, (2, \"s\")]\nc = {x = {y = true}}",
    "l = [\\id\\ @{k = 1} : int = 7, 8]",
    "ovra:mode = \"transport\"\nx = 1",
    "ovra:header = {mode = \"transport\"}\nx = 2",
    "a = 1\nb = ~a\nc = ~>a",
    "\"k\\\"y\" = 1\n\"t\\tab\" = 2\n\"é/ü\" = 3",
    "a = 1 b = 2",              # syntax error
    "a = 1\na = 2",              # duplicate key
    "a : list<list<list<int>>> = [[[1]]]",  # a parser limit
    "x = \"unterminated",
    "\ufeffa = 1",
    # Paths that share leading steps with the one before, and steps that only look alike: the
    # member "0" against the element 0, quoted keys, the same key one level down.
    "a = [[1, 2], {\"0\" = 3, \"x y\" = {\"a.b\" = [4, {a = 5}]}}]\nb = {a = {a = 1}, b = 2}",
    # Spans over several lines, and spans that begin on the line the previous one ended on.
    "a = [\n1,\n2\n]\nb = {\nc = 1, d = {e = 2}\n}\nf = 3",
    # More distinct short keys than any small cache holds, each met more than once.
    "".join(f"t{i} = {{a{i % 700} = 1, b{(i * 7) % 900} = [2]}}\n" for i in range(1500)),
    # Events far longer than usual (long keys with escapes), so the JSON outgrows its estimate.
    "".join(f"\"{'q' * 300}\\\"\\t\\u0001{i}\" = {{\"{'é' * 200}{i}\" = \"v\"}}\n"
            for i in range(300)),
    # Deep paths: the one-pass JSON outgrows its first room many times over, with the lock
    # released (the source is long) and kept (short).
    "".join(f"d{i} = {'[' * 50}{i}{']' * 50}\n" for i in range(50)),
    "a = " + "[" * 50 + "1" + "]" * 50,
    # Many windows of one-line records (the token walk), of multi-line records with typed members
    # and comments (the parse-tree walk), and each with a finding near its end (the whole road).
    *[records + tail
      for records in [
          "".join(f"r{i} = {{n = \"caf\u00e9 {i}\", t = [on, 1.5e3, (1, \"x\")], e = {{}}}}\n"
                  for i in range(3000)),
          "".join(f"r{i} = {{\n  n : string = \"x\", // note\n  t = [1,\n 2]\n}}\n"
                  for i in range(3000))]
      for tail in ["", "r7 = 1\n", "z = [1, 2\n"]],
] + [p.read_text(encoding="utf-8") for p in sorted(DATA.glob("*.ovra"))] + [
    p.read_text(encoding="utf-8") for p in sorted(EXAMPLES.glob("*.ovra"))]

EVENT_KEYS = ["path", "key", "sourcePlane", "datatype", "valueType", "structuralId", "span"]
DIAGNOSTIC_KEYS = ["code", "path", "span", "phase", "message"]
SPAN_KEYS = ["start", "end"]
POSITION_KEYS = ["line", "column", "offset"]


def ordered(data):
    return json.loads(data, object_pairs_hook=lambda pairs: pairs)


def check_span_form(span):
    assert [k for k, _ in span] == SPAN_KEYS
    for _, position in span:
        assert [k for k, _ in position] == POSITION_KEYS
        assert all(type(v) is int and v >= 0 for _, v in position)


def span_tuple(span):
    d = {k: dict(v) for k, v in span}
    return tuple(d[end][k] for end in SPAN_KEYS for k in POSITION_KEYS)


def test_empty_source_gives_the_empty_result():
    assert ovra.compile_json("") == b'{"events":[],"warnings":[],"errors":[]}'
    assert ovra.compile_packed("") == ([], [], [])
    assert ovra.compile_native("") == CompileResult((), (), ())


def source_id(source):
    """A short test name: the start of the source (pytest escapes it) and its length."""
    return source if len(source) <= 32 else f"{source[:32]}...({len(source)} chars)"


@pytest.mark.parametrize("source", SOURCES, ids=source_id)
def test_forms_are_complete_ordered_and_agree_field_by_field(source):
    data = ovra.compile_json(source)
    assert type(data) is bytes
    # Compact, and escaped as the standard library escapes without ASCII-only output.
    assert json.dumps(json.loads(data), separators=(",", ":"), ensure_ascii=False).encode() == data
    top = ordered(data)
    assert [k for k, _ in top] == ["events", "warnings", "errors"]
    events, warnings, errors = (v for _, v in top)

    json_events = []
    for e in events:
        assert [k for k, _ in e] == EVENT_KEYS
        check_span_form(e[6][1])
        values = [v for _, v in e]
        json_events.append(tuple(values[:6]) + (span_tuple(e[6][1]),))
    json_diagnostics = []
    for group in (warnings, errors):
        rows = []
        for d in group:
            assert [k for k, _ in d] == DIAGNOSTIC_KEYS
            v = dict(d)
            if v["span"] is not None:
                check_span_form(v["span"])
            rows.append((v["code"], v["message"], v["path"],
                         None if v["span"] is None else span_tuple(v["span"]), v["phase"]))
        json_diagnostics.append(rows)

    packed = ovra.compile_packed(source)
    assert type(packed) is tuple and [type(x) for x in packed] == [list, list, list]
    assert packed[0] == json_events
    assert [packed[1], packed[2]] == json_diagnostics
    for row in packed[0]:
        assert type(row) is tuple and len(row) == 7 and len(row[6]) == 6
        assert all(type(n) is int for n in row[6])

    native = ovra.compile_native(source)
    assert type(native) is CompileResult
    assert [type(x) for x in (native.events, native.warnings, native.errors)] == [tuple] * 3
    assert native.ok == (not errors)
    as_rows = [(e.path, e.key, e.source_plane, e.datatype, e.value_type, e.structural_id,
                span_row(e.span)) for e in native.events]
    assert as_rows == json_events
    assert [[(d.code, d.message, d.path, None if d.span is None else span_row(d.span), d.phase)
             for d in group] for group in (native.warnings, native.errors)] == json_diagnostics
    assert all(type(e) is Event for e in native.events)
    assert all(type(d) is Diagnostic for d in native.warnings + native.errors)
    # Equal compiles give equal results.
    assert native == ovra.compile_native(source)
    assert ovra.compile_json(source) == data


def span_row(span):
    return (span.start.line, span.start.column, span.start.offset, span.end.line,
            span.end.column, span.end.offset)


def test_events_carry_paths_planes_datatypes_kinds_and_identities():
    events = ovra.compile_packed("a : int = 5\nl = [\\id\\ : int = 7]\n\"k\\\"y\" = {z = ~a}")[0]
    assert [e[:6] for e in events] == [
        ("$.a", "a", "body", "int", "NumberLiteral", None),
        ("$.l", "l", "body", None, "ListNode", None),
        # Written under a datatype annotation: the kind of the inner value.
        ("$.l[0]", "0", "body", "int", "NumberLiteral", "id"),
        ('$.["k\\"y"]', 'k"y', "body", None, "ObjectNode", None),
        ('$.["k\\"y"].z', "z", "body", None, "CloneReference", None),
    ]
    assert events[0][6] == (1, 1, 0, 1, 12, 11)


def test_compile_errors_are_data_never_exceptions():
    result = ovra.compile_native("a = 1 b = 2")
    assert result.ok is False and result.events == ()
    (error,) = result.errors
    assert (error.code, error.path, error.phase) == ("SYNTAX_ERROR", "$", "Parsing")
    with pytest.raises(CompileError) as c:
        result.require_ok()
    assert c.value.args[0] is result.errors
    packed = ovra.compile_packed("a = 1 b = 2")
    assert packed[0] == [] and packed[2][0][0] == "SYNTAX_ERROR"
    assert type(packed[2][0][3]) is tuple and len(packed[2][0][3]) == 6


ESCAPES = [
    ("\"t\\tb\" = 1", '"t\\tb"'),
    ("\"n\\nl\" = 1", '"n\\nl"'),
    ("\"c\\u001fd\" = 1", '"c\\u001fd"'),
    ("\"q\\\"b\\\\\" = 1", '"q\\"b\\\\"'),
    ("\"é/€😀\" = 1", '"é/€😀"'),
    ("\"\\u007f\\u0008\\u000c\\u000d\\u0001\" = 1", '"\x7f\\b\\f\\r\\u0001"'),
]


@pytest.mark.parametrize("source,written", ESCAPES)
def test_string_escapes_as_written_by_the_writer(source, written):
    data = ovra.compile_json(source).decode("utf-8")
    assert f'"key":{written},' in data


FLOATS = [
    (1.0, "1.0"), (1e16, "1e16"), (0.000001, "1e-6"), (1e-5, "0.00001"), (-0.0, "-0.0"),
    (0.0, "0.0"), (1.5e-7, "1.5e-7"), (123.456, "123.456"), (9007199254740993.0, "9007199254740992.0"),
    (1e15, "1000000000000000.0"), (5e-324, "5e-324"), (1.7976931348623157e308, "1.7976931348623157e308"),
    (float("nan"), "null"), (float("inf"), "null"), (-2.5, "-2.5"),
]


@pytest.mark.parametrize("value,text", FLOATS)
def test_number_layouts_of_the_writer(hooks, value, text):
    assert hooks._test_json_double(value) == text.encode()


@pytest.mark.parametrize("function", ["compile_json", "compile_packed", "compile_native"])
def test_argument_errors(function):
    f = getattr(ovra, function)
    assert f.__text_signature__ == "(source)"
    assert f.__self__ is ovra._native
    cases = [
        (lambda: f(), TypeError, f"{function}() missing 1 required positional argument: 'source'",
         None),
        (lambda: f("a", "b"), TypeError,
         f"{function}() takes 1 positional arguments but 2 were given", None),
        (lambda: f(text="a"), TypeError, f"{function}() got an unexpected keyword argument 'text'",
         None),
        (lambda: f(b"a = 1"), TypeError, "'bytes' object is not an instance of 'str'", "source"),
        (lambda: f(None), TypeError, "'NoneType' object is not an instance of 'str'", "source"),
    ]
    for call, kind, message, note in cases:
        with pytest.raises(kind) as caught:
            call()
        assert str(caught.value) == message
        assert getattr(caught.value, "__notes__", None) == (None if note is None else
                                                           [f"while processing '{note}'"])
    assert f(source="a = 1") == f("a = 1")


@pytest.mark.parametrize("function", ["compile_json", "compile_packed", "compile_native",
                                      "compile_cts_json"])
def test_a_source_with_a_lone_surrogate_is_refused_before_compiling(function):
    with pytest.raises(UnicodeEncodeError) as caught:
        getattr(ovra, function)('"a\ud800" = 1')
    assert caught.value.__notes__ == ["while processing 'source'"]


def test_module_exports_the_compile_functions_in_order():
    names = ovra.__all__
    assert names.index("compile_json") + 1 == names.index("compile_cts_json")
    assert names[names.index("compile_cts_json") + 1:][:2] == ["compile_packed", "compile_native"]
    assert names.index("CompileResult") < names.index("compile_json")


def large_source(bindings):
    return "".join(f"k{i} = {{name = \"item {i}\", list = [1, 2, 3], flag = true}}\n"
                   for i in range(bindings))


# Every function that does long work on a source: the compile functions, the canonical form and
# the loader.
@pytest.mark.parametrize("function", ["compile_json", "compile_packed", "compile_native",
                                      "compile_cts_json", "canonicalize_native", "load_json"])
def test_another_thread_runs_while_a_compile_runs(function):
    source = large_source(60000)
    f = getattr(ovra, function)
    done = threading.Event()
    ticks = []

    def compile_in_thread():
        f(source)
        done.set()

    worker = threading.Thread(target=compile_in_thread)
    start = time.perf_counter()
    worker.start()
    while not done.is_set():
        ticks.append(time.perf_counter())
    worker.join()
    elapsed = time.perf_counter() - start
    # With the lock held through the compile, this loop would stall for its whole length.
    gaps = [b - a for a, b in zip(ticks, ticks[1:])]
    assert len(ticks) > 1000
    assert max(gaps, default=0) < max(0.5 * elapsed, 0.05)


SHORT_SOURCES = ["a = 1\nb = [1, {c = 2}]", "a = 1\na = 2", "a = 1 b = 2",
                 "a : list<list<list<int>>> = [[[1]]]", "a = 1\nb = ~c"]
COMPILE_FUNCTIONS = ["compile_json", "compile_packed", "compile_native", "compile_cts_json"]


@pytest.mark.parametrize("source", SHORT_SOURCES, ids=source_id)
def test_short_and_long_sources_compile_alike(source):
    # A short source is compiled with the lock kept through the call; comment lines after the
    # document move the same document past that size.
    padded = source + "\n" + "// padding\n" * 600
    assert len(source) < 4096 <= len(padded.encode())
    for name in COMPILE_FUNCTIONS:
        f = getattr(ovra, name)
        assert f(padded) == f(source), name
        assert f(source=source) == f(source), name


def test_short_compiles_on_many_threads_agree():
    expected = {(name, s): getattr(ovra, name)(s) for name in COMPILE_FUNCTIONS
                for s in SHORT_SOURCES}
    failures = []

    def run():
        for _ in range(50):
            for (name, s), want in expected.items():
                if getattr(ovra, name)(s) != want:
                    failures.append((name, s))

    workers = [threading.Thread(target=run) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert failures == []


def test_deep_input_gives_a_diagnostic():
    for source in ["a = " + "[" * 1000000 + "]" * 1000000,
                   "a = " + "{b = " * 200000 + "1" + "}" * 200000]:
        result = ovra.compile_native(source)
        assert not result.ok


def test_many_findings_read_alike_in_every_form():
    # Enough findings for a large output: what the forms do not read (the source among it) is
    # released, and the heap's free pages handed back, before the output is made.
    source = "o = {\n" + "a = 1\n" * 60000 + "}\n"
    data = json.loads(ovra.compile_json(source))
    assert data["events"] == [] and data["warnings"] == []
    assert len(data["errors"]) == 2 * 59999
    assert data["errors"][-1] == {
        "code": "DUPLICATE_KEY", "path": "$.o.a",
        "span": {"start": {"line": 60001, "column": 1, "offset": 360000},
                 "end": {"line": 60001, "column": 6, "offset": 360005}},
        "phase": "Core Validation", "message": "Duplicate key: 'a'"}
    rows = [(d["code"], d["message"], d["path"],
             tuple(d["span"][end][k] for end in SPAN_KEYS for k in POSITION_KEYS), d["phase"])
            for d in data["errors"]]
    assert ovra.compile_packed(source)[2] == rows
    native = ovra.compile_native(source)
    assert [(d.code, d.message, d.path, span_row(d.span), d.phase) for d in native.errors] == rows
