"""The two loaders: every outcome is one JSON object with all its keys in order; only argument,
mode and scope errors raise."""

import json

import pytest

import quorvestin.ovra as ovra

LOAD_KEYS = ["compile", "document", "finalization", "validation", "schemaError"]
RUNEL_LOAD_KEYS = ["ok", "document", "finalization", "validation", "errorKind", "error"]
LOADERS = [ovra.load_json, ovra.load_runel_json]


def ordered(data):
    return json.loads(data, object_pairs_hook=lambda pairs: pairs)


def keys(data):
    return [k for k, _ in ordered(data)]


@pytest.mark.parametrize("load", LOADERS, ids=lambda f: f.__name__)
@pytest.mark.parametrize(
    "mode, scope, message",
    [
        ("Strict", "payload",
         "unsupported finalization mode \"Strict\"; expected 'strict' or 'loose'"),
        ("bad", "worse", "unsupported finalization mode \"bad\"; expected 'strict' or 'loose'"),
        ("loose", "pay\nload",
         "unsupported finalization scope \"pay\\nload\"; expected 'payload', 'header', or 'full'"),
        ("strict", "", "unsupported finalization scope \"\"; expected 'payload', 'header', or 'full'"),
    ],
)
def test_mode_is_examined_before_scope(load, mode, scope, message):
    with pytest.raises(RuntimeError) as caught:
        load("a = 1", mode, scope)
    assert str(caught.value) == message


@pytest.mark.parametrize("load", LOADERS, ids=lambda f: f.__name__)
def test_arguments_are_checked_at_the_door(load):
    name = load.__name__
    with pytest.raises(TypeError):
        load()
    with pytest.raises(TypeError):
        load("a = 1", mode=None)
    with pytest.raises(TypeError):
        load("a = 1", scope=None)
    with pytest.raises(TypeError):
        load(b"a = 1")
    with pytest.raises(TypeError):
        load("a = 1", schema=1)
    with pytest.raises(TypeError, match=f"{name}.. got an unexpected keyword argument 'other'"):
        load("a = 1", other=1)
    # Every parameter by keyword, schema None meaning no schema.
    load(source="a = 1", mode="loose", scope="full", schema=None)


def test_compile_failure_gives_only_its_compile_part():
    # The schema is not even loaded: a schema that could not load would show in "schemaError".
    data = ovra.load_json("a = 1 b = 2", schema="{ not a contract")
    result = ordered(data)
    assert [k for k, _ in result] == LOAD_KEYS
    compile_part = dict(result)["compile"]
    assert [k for k, _ in compile_part] == ["events", "warnings", "errors"]
    assert [v for k, v in result[1:]] == [None, None, None, None]
    assert json.loads(data)["compile"] == json.loads(ovra.compile_json("a = 1 b = 2"))


def test_load_without_schema():
    result = json.loads(ovra.load_json("a = 1\nb = {c = true}"))
    assert list(result) == LOAD_KEYS
    assert result["compile"] == json.loads(ovra.compile_json("a = 1\nb = {c = true}"))
    assert result["validation"] is None and result["schemaError"] is None
    assert result["finalization"] == {"errors": [], "warnings": []}
    assert list(result["finalization"]) == ["errors", "warnings"]


def test_runel_syntax_error_is_data():
    result = ordered(ovra.load_runel_json("this is not runel"))
    assert [k for k, _ in result] == RUNEL_LOAD_KEYS
    fields = dict(result)
    assert fields["ok"] is False
    assert fields["errorKind"] == "runel_syntax"
    assert [fields[k] for k in ("document", "finalization", "validation")] == [None, None, None]
    assert fields["error"].startswith("Line ")
