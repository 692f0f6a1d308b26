"""canonicalize_native: (True, canonical text) on success, (False, a Diagnostic list as JSON) on
any finding, arguments checked at the door, and the lock released while it works."""

import json

import pytest

import quorvestin.ovra as ovra

CANONICAL = (
    'ovra:header = {\n  encoding = "utf-8"\n  mode = "transport"\n  profile = "core"\n'
    '  version = "1.0"\n}\n'
)


def test_canonical_text_is_its_own_canonical_form():
    ok, text = ovra.canonicalize_native("b = [1, {y = 2, x = 'é'}]\n// note\na = 1_0.50")
    assert ok is True and type(text) is bytes
    assert text.decode() == CANONICAL + 'a = 10.5\nb = [\n  1,\n  {\n    x = "é"\n    y = 2\n  }\n]\n'
    assert ovra.canonicalize_native(text.decode()) == (True, text)
    assert ovra.canonicalize_native("") == (True, CANONICAL.encode())


def test_a_finding_is_a_diagnostic_list():
    ok, data = ovra.canonicalize_native("x = 1\ny = maybe")
    assert ok is False
    assert data == (
        b'[{"code":"SYNTAX_ERROR","path":"$","span":{"start":{"line":2,"column":5,"offset":10},'
        b'"end":{"line":2,"column":10,"offset":15}},"phase":"Parsing",'
        b'"message":"Unexpected token \'maybe\'"}]')


@pytest.mark.parametrize("source,code,phase,has_span", [
    ("a\\x\\ = 1\nb\\x\\ = 2", "DUPLICATE_STRUCTURAL_IDENTITY", "Core Validation", True),
    ("a\\ = 1", "INVALID_STRUCTURAL_IDENTITY", "Lexical Analysis", True),
    ("a = \"\\q\"", "INVALID_ESCAPE", "Parsing", True),
    ("a = |x", "UNTERMINATED_SYMBOLIC_LITERAL", None, True),
    ("a = 1\novra:mode = \"x\"", "SYNTAX_ERROR", "Parsing", False),
    ("a = " + "[" * 1_000_000, "MAX_VALUE_NESTING_DEPTH_EXCEEDED", None, True),
])
def test_findings_carry_their_phase_label(source, code, phase, has_span):
    ok, data = ovra.canonicalize_native(source)
    assert ok is False
    [finding] = json.loads(data)
    assert list(finding) == ["code", "path", "span", "phase", "message"]
    assert (finding["code"], finding["phase"], finding["path"]) == (code, phase, "$")
    assert (finding["span"] is not None) == has_span


def test_argument_errors():
    f = ovra.canonicalize_native
    assert f.__text_signature__ == "(source)"
    assert f.__self__ is ovra._native
    with pytest.raises(TypeError, match=r"^canonicalize_native\(\) missing 1 required positional"):
        f()
    with pytest.raises(TypeError, match=r"takes 1 positional arguments but 2 were given$"):
        f("a", "b")
    with pytest.raises(TypeError) as caught:
        f(b"a = 1")
    assert str(caught.value) == "'bytes' object is not an instance of 'str'"
    assert caught.value.__notes__ == ["while processing 'source'"]
    assert f(source="a = 1") == f("a = 1")


def test_exported_after_the_compile_functions():
    names = ovra.__all__
    assert names.index("canonicalize_native") > names.index("compile_native")
    for later in ("canonicalize_runel_native", "load_json", "load_runel_json"):
        if later in names:
            assert names.index(later) > names.index("canonicalize_native")
