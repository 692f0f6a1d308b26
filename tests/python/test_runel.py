"""canonicalize_runel_native: the canonical text as (True, bytes), a Runel error as (False, JSON
{"code","message","line"}) with and without a line, and arguments checked at the door."""

import json

import pytest

import quorvestin.ovra as ovra
from quorvestin.ovra import _native


def error_of(source):
    ok, data = ovra.canonicalize_runel_native(source)
    assert ok is False and type(data) is bytes
    pairs = json.loads(data, object_pairs_hook=lambda p: p)
    assert [k for k, _ in pairs] == ["code", "message", "line"]
    return dict(pairs)


@pytest.mark.parametrize("source, canonical", [
    ("runel.oxt=1", "runel.oxt=1\n"),
    ("runel.oxt=1\nprojection=j\nprofile=p\n", "runel.oxt=1\nprofile=p\nprojection=j\n"),
    ("runel.oxt=1\r\n\r\nkind=ObjectNode\r\npath=$.a\r\nvalue=\\u{41}\\u{e9}\r\n\r\n\r\n",
     "runel.oxt=1\n\npath=$.a\nkind=ObjectNode\nvalue=A\u00e9\n"),
])
def test_canonical_text(source, canonical):
    assert ovra.canonicalize_runel_native(source) == (True, canonical.encode())
    assert _native.canonicalize_runel_native(source=canonical) == (True, canonical.encode())


def test_error_with_line():
    error = error_of("runel.oxt=1\n\npath=$.a\nkind=ObjectNode\nkind=ListNode\n")
    assert error == {"code": "RUNEL_DUPLICATE_FIELD", "message": "Line 5: Duplicate field: kind",
                     "line": 5}
    assert error_of("not runel")["message"] == "Line 1: Expected runel.oxt=1"


def test_error_without_line():
    assert error_of("runel.oxt=1\r") == {"code": "RUNEL_BARE_CR",
                                         "message": "Bare carriage returns are not allowed",
                                         "line": None}
    # A writer error never has a line: a limit finding of the stream's validation.
    deep = "runel.oxt=1\n\npath=$" + ".a" * 1025 + "\nkind=ObjectNode\n"
    assert error_of(deep) == {
        "code": "RUNEL_LIMIT_EXCEEDED",
        "message": "max_path_depth observed value 1025 exceeds configured limit 1024",
        "line": None}


def test_arguments():
    assert ovra.canonicalize_runel_native.__text_signature__ == "(source)"
    assert "canonicalize_runel_native" in _native.__all__
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'source'"):
        ovra.canonicalize_runel_native()
    with pytest.raises(TypeError):
        ovra.canonicalize_runel_native(b"runel.oxt=1\n")
    with pytest.raises(TypeError, match="unexpected keyword argument 'text'"):
        ovra.canonicalize_runel_native(text="runel.oxt=1\n")
    with pytest.raises(TypeError):
        ovra.canonicalize_runel_native("a", "b")
