"""Position, Span, Diagnostic, Event and CompileResult built from Python: construction, attributes,
equality, the value hash against an independent computation, representations, require_ok."""

import gc
import os
import struct
import subprocess
import sys

import pytest

import quorvestin.ovra as ovra
from quorvestin.ovra import CompileResult, Diagnostic, Event, Position, Span
from quorvestin.ovra.errors import CompileError

P = Position
S2 = Span(P(2, 3, 10), P(2, 7, 14))
S2_DEBUG = ("PySpan { start: PyPosition { line: 2, column: 3, offset: 10 }, "
            "end: PyPosition { line: 2, column: 7, offset: 14 } }")


def event(**changes):
    fields = dict(path="$.a", key="a", source_plane="body", datatype=None,
                  value_type="NumberLiteral", structural_id=None, span=S2)
    fields.update(changes)
    return Event(**fields)


def test_classes_are_exported_final_and_documented():
    classes = [Position, Span, Diagnostic, Event, CompileResult]
    assert ovra.__all__[1:6] == [c.__name__ for c in classes]
    signatures = ["(line, column, offset)", "(start, end)",
                  "(code, message, path=None, span=None, phase=None)",
                  "(path, key, source_plane, datatype, value_type, structural_id, span)",
                  "(events, warnings, errors)"]
    for cls, signature in zip(classes, signatures):
        assert (cls.__module__, cls.__qualname__) == ("quorvestin.ovra", cls.__name__)
        assert cls.__text_signature__ == signature
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert CompileResult.require_ok.__text_signature__ == "($self)"


@pytest.mark.parametrize("obj,attribute", [
    (P(1, 1, 0), "line"), (S2, "start"), (Diagnostic("E", "m"), "phase"), (event(), "span"),
    (CompileResult((), (), ()), "ok"), (CompileResult((), (), ()), "events")])
def test_attributes_are_read_only_and_there_is_no_dict(obj, attribute):
    with pytest.raises(AttributeError):
        setattr(obj, attribute, None)
    with pytest.raises(AttributeError):
        obj.other = 1


def test_values_are_stored_as_built_and_read_as_new_objects():
    p = P(0, 0, 0)
    assert (p.line, p.column, p.offset) == (0, 0, 0)
    big = P(2**64 - 1, 1, 2)
    assert big.line == 2**64 - 1
    backwards = Span(P(3, 1, 20), P(1, 1, 0))
    assert (backwards.start, backwards.end) == (P(3, 1, 20), P(1, 1, 0))
    assert S2.start == S2.start and S2.start is not S2.start
    d = Diagnostic("E", "m", "$", S2, "Parsing")
    assert (d.code, d.message, d.path, d.span, d.phase) == ("E", "m", "$", S2, "Parsing")
    assert d.span is not d.span
    bare = Diagnostic(code="", message="")
    assert (bare.path, bare.span, bare.phase) == (None, None, None)
    e = event(datatype="int", structural_id="#x", source_plane="anything")
    assert (e.path, e.key, e.source_plane, e.datatype, e.value_type, e.structural_id, e.span) == (
        "$.a", "a", "anything", "int", "NumberLiteral", "#x", S2)


CONSTRUCTION_ERRORS = [
    (lambda: P("1", 1, 0), TypeError, "'str' object cannot be interpreted as an integer", "line"),
    (lambda: P(1, -1, 0), OverflowError, None, "column"),
    (lambda: P(1, 1, 2**64), OverflowError, None, "offset"),
    (lambda: Span(None, P(1, 1, 0)), TypeError, "'None' is not an instance of 'Position'",
     "start"),
    (lambda: Span(P(1, 1, 0), S2), TypeError, "'Span' object is not an instance of 'Position'",
     "end"),
    (lambda: Diagnostic(1, "m"), TypeError, "'int' object is not an instance of 'str'", "code"),
    (lambda: Diagnostic("E", "m", span=P(1, 1, 0)), TypeError,
     "'Position' object is not an instance of 'Span'", "span"),
    (lambda: Diagnostic("E", "m", phase=3), TypeError, "'int' object is not an instance of 'str'",
     "phase"),
    (lambda: event(span=None), TypeError, "'None' is not an instance of 'Span'", "span"),
    (lambda: event(datatype=1), TypeError, "'int' object is not an instance of 'str'", "datatype"),
    (lambda: event(key=None), TypeError, "'NoneType' object is not an instance of 'str'", "key"),
    (lambda: CompileResult([], (), ()), TypeError, "'list' object is not an instance of 'tuple'",
     "events"),
    (lambda: CompileResult((), (), None), TypeError, "'None' is not an instance of 'tuple'",
     "errors"),
]


@pytest.mark.parametrize("make,kind,message,parameter", CONSTRUCTION_ERRORS)
def test_construction_errors_name_the_parameter(make, kind, message, parameter):
    with pytest.raises(kind) as caught:
        make()
    assert type(caught.value) is kind
    if message is not None:
        assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize("make,message", [
    (lambda: P(1, 1), "Position.__new__() missing 1 required positional argument: 'offset'"),
    (lambda: Event("$", "k", "body", None, "NullLiteral", S2),
     "Event.__new__() missing 1 required positional argument: 'span'"),
    (lambda: Diagnostic("E"), "Diagnostic.__new__() missing 1 required positional argument: "
     "'message'"),
    (lambda: CompileResult(), "CompileResult.__new__() missing 3 required positional "
     "arguments: 'events', 'warnings', and 'errors'"),
])
def test_missing_arguments(make, message):
    with pytest.raises(TypeError) as caught:
        make()
    assert str(caught.value) == message


REPRS = [
    (P(1, 1, 0), "Position(line=1, column=1, offset=0)"),
    (S2, "Span(start=Position(line=2, column=3, offset=10), end=Position(line=2, column=7, "
     "offset=14))"),
    (Diagnostic("E", "m"), 'Diagnostic(code="E", message="m", path=None, span=None, phase=None)'),
    (Diagnostic("C", "a\nb\"c", "$.x", S2, "Parsing"),
     'Diagnostic(code="C", message="a\\nb\\"c", path="$.x", span=' + S2_DEBUG +
     ', phase="Parsing")'),
    (event(), 'Event(path="$.a", key="a", source_plane="body", datatype=None, '
     'value_type="NumberLiteral", structural_id=None, span=' + S2_DEBUG + ")"),
    (event(datatype="int", structural_id="#i"),
     'Event(path="$.a", key="a", source_plane="body", datatype="int", '
     'value_type="NumberLiteral", structural_id="#i", span=' + S2_DEBUG + ")"),
]


@pytest.mark.parametrize("obj,text", REPRS)
def test_representations(obj, text):
    assert repr(obj) == text == str(obj)


# The debug-quoted form, seen through a diagnostic's code.
QUOTED = [
    ("plain", '"plain"'),
    ("\0\t\r\n\\\"'", '"\\0\\t\\r\\n\\\\\\"\'"'),
    ("é ü 中 😀", '"é ü 中 😀"'),         # printable non-ASCII stays
    ("e\u0301", '"e\\u{301}"'),            # combining mark
    ("\u200d\u00ad", '"\\u{200d}\\u{ad}"'),  # format characters
    ("\x01\x7f\x85", '"\\u{1}\\u{7f}\\u{85}"'),  # controls, also C1
    ("\u00a0\u2028\u2029\u3000", '"\\u{a0}\\u{2028}\\u{2029}\\u{3000}"'),  # separators
    ("\ue000\U000f0000\u0378", '"\\u{e000}\\u{f0000}\\u{378}"'),  # private use, unassigned
    ("👍🏽", '"👍🏽"'),  # an emoji modifier is printable, not an extension
]


@pytest.mark.parametrize("text,quoted", QUOTED)
def test_debug_quoted_text(text, quoted):
    assert repr(Diagnostic(text, "m")) == f"Diagnostic(code={quoted}, message=\"m\", " \
        "path=None, span=None, phase=None)"


def test_field_wise_equality():
    assert P(1, 1, 0) == P(1, 1, 0) and P(1, 1, 0) != P(1, 1, 1)
    assert (P(1, 1, 0) == 5) is False and (P(1, 1, 0) != 5) is True
    with pytest.raises(TypeError):
        P(1, 1, 0) < P(1, 1, 0)
    assert Diagnostic("E", "m") != Diagnostic("E", "m", phase="Parsing")
    assert Diagnostic("E", "m", span=S2) == Diagnostic("E", "m", None, Span(S2.start, S2.end))
    assert event() == event() and event() != event(structural_id="")
    assert event() != event(span=Span(P(2, 3, 10), P(2, 7, 15)))
    assert Span(P(1, 1, 0), P(1, 1, 0)) != P(1, 1, 0)


def u64(n):
    return struct.pack("<Q", n)


def text(t):
    return t.encode() + b"\xff"


def opt(value, encode):
    return u64(0) if value is None else u64(1) + encode(value)


def span_bytes(s):
    return b"".join(u64(n) for p in (s.start, s.end) for n in (p.line, p.column, p.offset))


def encode(obj):
    """The value-hash input, built from the public attributes."""
    if isinstance(obj, Position):
        return u64(obj.line) + u64(obj.column) + u64(obj.offset)
    if isinstance(obj, Span):
        return span_bytes(obj)
    if isinstance(obj, Diagnostic):
        return (text(obj.code) + text(obj.message) + opt(obj.path, text) +
                opt(obj.span, span_bytes) + opt(obj.phase, text))
    return (text(obj.path) + text(obj.key) + text(obj.source_plane) + opt(obj.datatype, text) +
            text(obj.value_type) + opt(obj.structural_id, text) + span_bytes(obj.span))


HASHED = [P(1, 1, 0), P(2**64 - 1, 0, 7), S2, Diagnostic("E", "m"),
          Diagnostic("SYNTAX_ERROR", "é", "$", S2, "Parsing"), Diagnostic("", "", "", None, ""),
          event(), event(datatype="int", structural_id="#x", key="ключ")]


def test_value_hash_is_siphash13_of_the_fields():
    if sys.hash_info.algorithm != "siphash13":
        pytest.skip("interpreter hashes bytes with another algorithm")
    code = "import sys\nfor h in sys.argv[1:]: print(hash(bytes.fromhex(h)))"
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", code, *[encode(o).hex() for o in HASHED]],
                         env=env, check=True, capture_output=True, text=True).stdout
    expected = [-2 if h == -1 else h for h in map(int, out.split())]
    assert [hash(o) for o in HASHED] == expected
    assert hash(P(1, 1, 0)) == hash(P(1, 1, 0))


def test_compile_result_keeps_its_tuples_and_reports_ok():
    events, warnings = (event(),), (Diagnostic("W", "w"),)
    result = CompileResult(events, warnings, ())
    assert result.events is events and result.warnings is warnings and result.errors == ()
    assert result.ok is True and result.require_ok() is result
    failed = CompileResult((), (), (Diagnostic("E", "e"),))
    assert failed.ok is False
    # Items are neither copied nor checked.
    odd = CompileResult((1, "x"), (), ())
    assert odd.events == (1, "x")


def test_require_ok_raises_compile_error_with_the_errors_tuple():
    errors = (Diagnostic("E", "e"),)
    with pytest.raises(CompileError) as caught:
        CompileResult((), (), errors).require_ok()
    assert caught.value.args == (errors,) and caught.value.args[0] is errors


class Refused(Exception):
    pass


def refuse(errors):
    raise Refused(errors)


# What require_ok raises when the errors module or its CompileError is not the usual one: the
# exception class is looked up by name at every call, and whatever it returns is raised as
# `raise` would raise it.
REQUIRE_OK_OUTCOMES = [
    (lambda errors: KeyError("made"), KeyError, ("made",)),
    (lambda errors: ValueError, ValueError, ()),  # a class is raised with no arguments
    (lambda errors: 5, TypeError, ("exceptions must derive from BaseException",)),
    (refuse, Refused, None),  # a failing call propagates
    (None, AttributeError, None),  # no CompileError in the module
]


@pytest.mark.parametrize("replacement,kind,args", REQUIRE_OK_OUTCOMES)
def test_require_ok_raises_what_compile_error_gives(monkeypatch, replacement, kind, args):
    import quorvestin.ovra.errors as errors_module
    if replacement is None:
        monkeypatch.delattr(errors_module, "CompileError")
    else:
        monkeypatch.setattr(errors_module, "CompileError", replacement)
    errors = (Diagnostic("E", "e"),)
    with pytest.raises(kind) as caught:
        CompileResult((), (), errors).require_ok()
    assert type(caught.value) is kind
    if args is not None:
        assert caught.value.args == args
    if kind is Refused:
        assert caught.value.args[0] is errors


def test_require_ok_propagates_a_failed_import(monkeypatch):
    monkeypatch.setitem(sys.modules, "quorvestin.ovra.errors", None)
    with pytest.raises(ImportError):
        CompileResult((), (), (Diagnostic("E", "e"),)).require_ok()
    # An ok result never imports anything.
    ok = CompileResult((), (), ())
    assert ok.require_ok() is ok


def test_compile_result_equality_hash_and_repr():
    a = CompileResult((event(),), (), ())
    b = CompileResult((event(),), (), ())
    assert a == b and not (a != b) and hash(a) == hash(b)
    assert hash(a) == hash(((event(),), (), ()))
    assert a != CompileResult((), (), ())
    assert (a == ((event(),), (), ())) is False and (a != ()) is True

    class Agreeable:  # != asks == through the interpreter, so the reflected == decides
        def __eq__(self, other):
            return "yes"

    assert (a != Agreeable()) is False and (a == Agreeable()) == "yes"
    with pytest.raises(TypeError):
        a < b
    unhashable = CompileResult(([1],), (), ())
    assert repr(unhashable) == "CompileResult(events=([1],), warnings=(), errors=())"
    with pytest.raises(TypeError):
        hash(unhashable)
    class Surrogate:
        def __repr__(self):
            return "x\ud800"

    assert repr(CompileResult((), (Surrogate(),), ())) == \
        "CompileResult(events=(), warnings=(x\ufffd,), errors=())"

    class Bad:
        def __eq__(self, other):
            raise ValueError("no")

        def __repr__(self):
            raise KeyError("r")

    with pytest.raises(ValueError):
        CompileResult((Bad(),), (), ()) == CompileResult((Bad(),), (), ())
    with pytest.raises(KeyError):
        repr(CompileResult((Bad(),), (), ()))


@pytest.mark.parametrize("operation", [lambda a, b: hash(a), lambda a, b: repr(a),
                                       lambda a, b: a == b], ids=["hash", "repr", "eq"])
def test_deeply_nested_results_raise_recursion_error(operation):
    def nested():
        r = CompileResult((), (), ())
        for _ in range(35_000):
            r = CompileResult((r,), (), ())
        return r

    with pytest.raises(RecursionError):
        operation(nested(), nested())


def test_a_lone_surrogate_in_a_constructor_argument_is_refused():
    with pytest.raises(UnicodeEncodeError) as caught:
        Diagnostic("E", "bad \udc80")
    assert caught.value.__notes__ == ["while processing 'message'"]


def test_compile_result_takes_part_in_cycle_collection():
    assert gc.is_tracked(CompileResult((), (), ()))
    assert not gc.is_tracked(P(1, 1, 0)) and not gc.is_tracked(event())
    holder = []
    result = CompileResult((holder,), (), ())
    holder.append(result)
    import weakref
    probe = type("Probe", (), {})()
    holder.append(probe)
    alive = weakref.ref(probe)
    del result, holder, probe
    gc.collect()
    assert alive() is None
