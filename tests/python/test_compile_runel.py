"""compile_runel and compile_runel_profile: Runel text of valid sources, the compile errors alone
as a Diagnostic list, the six profile numbers and the profiler's refusals."""

import json
import pathlib

import pytest

from quorvestin.ovra import _native

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
CORPUS = sorted((DATA / "compile").glob("*.ovra")) + sorted((DATA / "portable").glob("*.ovra"))

SOURCES = [
    "",
    "a = 1",
    "ovra:mode = \"transport\"\nx = 1",
    "ovra:tags = [1, {x = 2}]\nx : list<int> = [1]",
    "n = <t @{k = 1} (1, <u (2)>)>\nr = ~n[1]",
    "a @{note = [1, 2]} = 5\n\"t\\tab\" = 1\nu = ~\"t\\tab\"",
    "a = 1 b = 2",      # syntax error
    "a = 1\na = 2",     # duplicate key
    "x = \"unterminated",
] + [path.read_text(encoding="utf-8") for path in CORPUS]


@pytest.mark.parametrize("source", SOURCES)
def test_compile_runel_answers_text_or_the_compile_errors(source):
    ok, data = _native.compile_runel(source)
    assert type(ok) is bool and type(data) is bytes
    errors = json.loads(_native.compile_json(source))["errors"]
    if errors:
        assert not ok
        # Exactly the errors, each a complete Diagnostic record.
        assert json.loads(data) == errors
        return
    assert ok
    assert data.startswith(b"runel.oxt=1\n")
    if hasattr(_native, "canonicalize_runel_native"):
        assert _native.canonicalize_runel_native(data.decode())[0] is True


def test_compile_runel_text_of_a_small_document():
    ok, data = _native.compile_runel(source="a = 1\nb = [#FF_a0]\nn = <t (!none)>")
    assert ok
    assert data == (
        b"runel.oxt=1\n\n"
        b"path=$.a\nkind=NumberLiteral\nvalue=1\n\n"
        b"path=$.b\nkind=ListNode\n\n"
        b"path=$.b[0]\nkind=HexLiteral\nvalue=ffa0\n\n"
        b"path=$.n\nkind=NodeLiteral\n\n"
        b"path=$.n[0]\nkind=NodeHead\nvalue=t\n\n"
        b"path=$.n[0][0]\nkind=NullLiteral\nvalue=none\n"
    )
    # Header events take the record road, which leaves the header out.
    assert _native.compile_runel("ovra:tags = [1]\nx = 2") == (
        True, b"runel.oxt=1\n\npath=$.x\nkind=NumberLiteral\nvalue=2\n")


def test_compile_runel_of_large_sources():
    # Large texts are written straight into the answer: the same text, or the same refusal.
    value = "x\t" * 150
    source = "".join(f's{i} = "{value}"\n' for i in range(4000))
    assert len(source) > 1 << 20
    expected = "runel.oxt=1\n" + "".join(
        f"\npath=$.s{i}\nkind=StringLiteral\nvalue={value.replace(chr(9), chr(92) + 't')}\n"
        for i in range(4000))
    assert _native.compile_runel(source) == (True, expected.encode())
    header = "ovra:tags = [1]\n" + source
    assert _native.compile_runel(header) == (True, expected.encode())
    # A shape left to the whole road, or an error, after a megabyte the one-pass road wrote:
    # what it wrote is dropped for the whole road's answer.
    assert _native.compile_runel(source + "z @{k = 1} = 0\n") == (True, (
        expected + "\npath=$.z\nkind=NumberLiteral\nvalue=0\n\n"
        "path=$.z.@.k\nkind=NumberLiteral\nvalue=1\n").encode())
    ok, errors = _native.compile_runel(source + "s0 = 1\n")
    assert not ok
    assert [e["code"] for e in json.loads(errors)] == \
        [e["code"] for e in json.loads(_native.compile_json(source + "s0 = 1\n"))["errors"]]
    # More indexed events than a list may hold, over two lists: the container count is judged
    # by the validator's own pass, and the text is the same.
    items = ", ".join("7" for _ in range(40000))
    lists = f"// {'c' * (1 << 20)}\na = [{items}]\nb = [{items}]\n"
    expected = "runel.oxt=1\n" + "".join(
        f"\npath=$.{name}\nkind=ListNode\n" + "".join(
            f"\npath=$.{name}[{i}]\nkind=NumberLiteral\nvalue=7\n" for i in range(40000))
        for name in "ab")
    assert _native.compile_runel(lists) == (True, expected.encode())
    many = "".join(f"k{i} = {i}\n" for i in range(120000))
    assert len(many) > 1 << 20
    with pytest.raises(RuntimeError, match="max_events observed value 120000"):
        _native.compile_runel(many)


@pytest.mark.parametrize("source", [s for s in SOURCES if not json.loads(_native.compile_json(s))["errors"]])
def test_profile_answers_six_counts(source):
    profile = _native.compile_runel_profile(source)
    assert type(profile) is tuple and len(profile) == 6
    assert all(type(n) is int and n >= 0 for n in profile)
    ok, text = _native.compile_runel(source)
    if all(e["sourcePlane"] == "body" for e in json.loads(_native.compile_json(source))["events"]):
        # The profiled stream is the one compile_runel writes.
        assert profile[5] == len(text)
        assert profile[4] == text.count(b"\nkind=")


def test_profile_refuses_invalid_input_but_not_warnings_alone():
    with pytest.raises(RuntimeError) as raised:
        _native.compile_runel_profile("a = 1 b = 2")
    assert str(raised.value) == "cannot profile Runel export for invalid OVRA input"
    assert type(raised.value) is RuntimeError


def test_documentation_and_arguments():
    assert _native.compile_runel.__text_signature__ == "(source)"
    assert _native.compile_runel_profile.__text_signature__ == "(source)"
    assert _native.compile_runel_profile.__doc__ == (
        "Attribute the valid-input Runel path without including Python call overhead.\n\n"
        "Validation and encoding operate on the same resident records. Encoding uses\n"
        "the public OXT entry point and therefore includes its own validation pass;\n"
        "subtracting the independent validation median in the harness gives an\n"
        "approximate wire-emission remainder.")
    for function in (_native.compile_runel, _native.compile_runel_profile):
        with pytest.raises(TypeError):
            function()
        with pytest.raises(TypeError):
            function(b"a = 1")
        with pytest.raises(TypeError):
            function("a = 1", "extra")
    names = _native.__all__
    assert names.index("compile_runel") == names.index("compile_native") + 1
    assert names.index("compile_runel_profile") == names.index("compile_runel") + 1
