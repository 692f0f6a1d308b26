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
    assert load.__text_signature__ == '(source, mode="strict", scope="payload", schema=None)'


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


@pytest.mark.parametrize(
    "scope, document",
    [
        ("payload", {"a": 1}),
        ("header", {"mode": "transport"}),
        ("full", {"header": {"mode": "transport"}, "payload": {"a": 1}}),
    ],
)
def test_scope_selects_the_finalized_plane(scope, document):
    # The header values reach finalization from the compile's header record.
    result = json.loads(ovra.load_json('ovra:mode = "transport"\na = 1', scope=scope))
    assert result["document"] == document


def test_runel_syntax_error_is_data():
    result = ordered(ovra.load_runel_json("this is not runel"))
    assert [k for k, _ in result] == RUNEL_LOAD_KEYS
    fields = dict(result)
    assert fields["ok"] is False
    assert fields["errorKind"] == "runel_syntax"
    assert [fields[k] for k in ("document", "finalization", "validation")] == [None, None, None]
    assert fields["error"].startswith("Line ")


def contract(rules):
    return json.dumps({"schema_id": "s", "schema_version": "1", "rules": rules})


REQUIRE_NAME = contract([{"path": "$.name", "constraints": {"required": True}}])


def test_schema_findings_and_failures_leave_finalization_running():
    found = json.loads(ovra.load_json("port = 1", schema=REQUIRE_NAME))
    assert found["validation"]["ok"] is False
    assert [(e["code"], e["path"]) for e in found["validation"]["errors"]] == [
        ("missing_required_field", "$.name")]
    assert list(found["validation"]) == ["ok", "errors", "warnings", "guarantees"]
    assert found["document"] == {"port": 1} and found["schemaError"] is None

    clean = json.loads(ovra.load_json('name = "n"', schema=REQUIRE_NAME))
    assert clean["validation"]["ok"] is True and clean["validation"]["errors"] == []

    broken = json.loads(ovra.load_json("port = 1", schema='{"rules": []}'))
    assert broken["schemaError"] == "Schema contract missing required string field 'schema_id': <memory>"
    assert broken["validation"] is None and broken["document"] == {"port": 1}


def test_runel_early_exits():
    # A schema that fails is reported first, before the text is even read.
    bad_schema = json.loads(ovra.load_runel_json("not runel", schema='{"rules": []}'))
    assert bad_schema["errorKind"] == "schema"
    assert bad_schema["error"] == "Schema contract missing required string field 'schema_id': <memory>"
    # Two findings of the stream validator, one line each, joined by one line feed.
    stream = "runel.oxt=1\n\npath=$.a.b\nkind=NumberLiteral\nvalue=1\n\npath=$.c.d\nkind=NumberLiteral\nvalue=2\n"
    # A loadable schema is not run against a stream that failed validation.
    invalid = ordered(ovra.load_runel_json(stream, schema=REQUIRE_NAME))
    fields = dict(invalid)
    assert fields["errorKind"] == "runel_validation"
    assert fields["error"] == (
        "OXT_MISSING_PARENT: Missing parent event '$.a'\n"
        "OXT_MISSING_PARENT: Missing parent event '$.c'")
    assert [fields[k] for k in ("ok", "document", "finalization", "validation")] == [
        False, None, None, None]


def test_both_roads_give_the_same_document():
    source = 'name = "svc"\nport : int = 8443\ntags = ["a", "b"]\nlimits = {rps = 1200, on = true}\n'
    compiled = json.loads(ovra.load_json(source, schema=REQUIRE_NAME))
    ok, runel = ovra.compile_runel(source)
    assert ok
    streamed = json.loads(ovra.load_runel_json(runel.decode(), schema=REQUIRE_NAME))
    assert streamed["ok"] is True and streamed["errorKind"] is None
    assert streamed["document"] == compiled["document"] == {
        "name": "svc", "port": 8443, "tags": ["a", "b"], "limits": {"rps": 1200, "on": True}}
    assert streamed["validation"]["ok"] is compiled["validation"]["ok"] is True


def test_a_finalization_error_makes_runel_load_not_ok():
    ok, runel = ovra.compile_runel("n = 9007199254740993\n")
    assert ok
    result = json.loads(ovra.load_runel_json(runel.decode()))
    assert result["ok"] is False and result["errorKind"] is None
    assert [e["code"] for e in result["finalization"]["errors"]] == ["FINALIZE_UNSAFE_NUMBER"]
    assert result["finalization"]["errors"][0]["phase"] == "Finalization"
    loose = json.loads(ovra.load_runel_json(runel.decode(), mode="loose"))
    assert loose["ok"] is True
    assert [w["code"] for w in loose["finalization"]["warnings"]] == ["FINALIZE_UNSAFE_NUMBER"]


@pytest.mark.parametrize(
    "schema, text",
    [
        ('{"rules": []}', "Schema contract missing required string field 'schema_id': <memory>"),
        ("n = 9007199254740993", "OVRA finalize failed with 1 error(s)"),
        ("deep = " + "[" * 200 + "]" * 200,
         "failed to deserialize finalized OVRA document: nesting deeper than 127 levels"),
    ],
    ids=["schema", "finalize", "deserialize"],
)
def test_schema_failures_show_their_stage_display(schema, text):
    assert json.loads(ovra.load_json("a = 1", schema=schema))["schemaError"] == text
    runel = json.loads(ovra.load_runel_json("runel.oxt=1\n", schema=schema))
    assert (runel["errorKind"], runel["error"]) == ("schema", text)


# A schema without rules: the load goes the whole road (compile, validation, finalization), while
# without one it takes the one-pass road where that follows the source.
NO_RULES = contract([])
ROAD_SOURCES = [
    "",
    "a = 1_000\nb = -0\nc = 1.0\nd = #FF_a0\ne = on\nf = !none\ng = \"t\\u00e9\"\nh = 2024-01-02",
    "x = [0.5, 0.50, -0, 5.0, 5.00, 0.00001, 0.000001, 123456789012345, 1234567890123456, -0.0]\n"
    "y = {a = 1.5e3, b = .5, c = +7, d = 0.1234567890123456, e = 99999999999999.9, f = 1_0.5}",
    "l = [1, [2, {x = 3}], ()]\no = {x = (1, \"s\"), y = {}}\n\"k y\" = [true, no]",
    "u = 9007199254740992\nv = 1e400\nw = Infinity\nn = !\"why\"",
    "o = {x = 1, \"$node\" = 2}\nconstructor = 3",
    'ovra:header = {\n  title = "T"\n  mode = "transport"\n}\na = {b : int = 1}',
    'ovra:mode = "transport"\nr : radix2 = %102\ns = |sym|',
    "b = [1]\na = ~b",
    "a @{n = 1} = 2",
    "a = 1\na = 2",
    "".join(f"svc_{i} = {{\n  name = \"s {i}\",\n  tags = [\"a\", {i}],\n}}\n" for i in range(3000)),
]


@pytest.mark.parametrize("source", ROAD_SOURCES, ids=range(len(ROAD_SOURCES)))
@pytest.mark.parametrize("mode", ["strict", "loose"])
@pytest.mark.parametrize("scope", ["payload", "header", "full"])
def test_the_one_pass_load_writes_the_whole_roads_bytes(source, mode, scope):
    fast = ovra.load_json(source, mode=mode, scope=scope)
    whole = ovra.load_json(source, mode=mode, scope=scope, schema=NO_RULES)
    if json.loads(whole)["compile"]["errors"]:
        assert fast == whole
        return
    marker = b',"validation":{"ok":'
    assert whole.rfind(marker) > 0
    shared = whole[:whole.rfind(marker)]
    assert fast == shared + b',"validation":null,"schemaError":null}'
    assert json.loads(fast)["compile"] == json.loads(ovra.compile_json(source))


# Long enough for the repeat scout: the load stops at the repeated key and answers with the
# compile's errors alone, as for any failed compile.
FLAT_LATE_REPEAT = "".join(f"k{i} = {i}\n" for i in range(60000)) + "k0 = 2\n"


@pytest.mark.parametrize("schema", [None, NO_RULES])
def test_a_late_repeated_key_gives_only_the_compile_part(schema):
    data = json.loads(ovra.load_json(FLAT_LATE_REPEAT, schema=schema))
    assert data["compile"] == json.loads(ovra.compile_json(FLAT_LATE_REPEAT))
    assert [e["code"] for e in data["compile"]["errors"]] == ["DUPLICATE_KEY"]
    assert {k: data[k] for k in ("document", "finalization", "validation", "schemaError")} == {
        "document": None, "finalization": None, "validation": None, "schemaError": None}
