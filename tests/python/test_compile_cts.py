"""compile_cts_json: argument checks, the mode and policy words, keyword limits over a limits
file, and the limits-file errors as the caller sees them."""

import json

import pytest

import quorvestin.ovra as ovra
from limits_docs import UNBOUND, USE, limits_doc

cts = ovra.compile_cts_json

SIGNATURE = ("(source, mode=None, datatype_policy=None, rich=False, limits_source=None, "
             "max_attribute_depth=None, max_separator_depth=None, max_generic_depth=None, "
             "max_events=None)")


def errors(source, **kwargs):
    return [(e["code"], e["message"]) for e in json.loads(cts(source, **kwargs))["errors"]]


def test_signature_and_the_plain_form():
    assert cts.__text_signature__ == SIGNATURE
    assert cts("") == b'{"events":[],"warnings":[],"errors":[]}'
    for source in ["a = 1", "a = 1 b = 2", "ovra:mode = \"transport\"\nx = {y = [1]}"]:
        assert cts(source) == ovra.compile_json(source)
    positional = cts("a = 1", None, None, False, None, None, None, None, None)
    assert positional == ovra.compile_json("a = 1")


ARGUMENT_ERRORS = [
    (dict(), TypeError, "compile_cts_json() missing 1 required positional argument: 'source'",
     None),
    (dict(source="a", bogus=1), TypeError,
     "compile_cts_json() got an unexpected keyword argument 'bogus'", None),
    (dict(source=1), TypeError, "'int' object is not an instance of 'str'", "source"),
    (dict(source="a", mode=1), TypeError, "'int' object is not an instance of 'str'", "mode"),
    (dict(source="a", datatype_policy=b"x"), TypeError,
     "'bytes' object is not an instance of 'str'", "datatype_policy"),
    (dict(source="a", rich=None), TypeError, "'None' is not an instance of 'bool'", "rich"),
    (dict(source="a", rich=1), TypeError, "'int' object is not an instance of 'bool'", "rich"),
    (dict(source="a", rich="yes"), TypeError, "'str' object is not an instance of 'bool'", "rich"),
    (dict(source="a", limits_source=[]), TypeError, "'list' object is not an instance of 'str'",
     "limits_source"),
    (dict(source="a", max_attribute_depth=-1), OverflowError,
     "can't convert negative int to unsigned", "max_attribute_depth"),
    (dict(source="a", max_separator_depth=2**64), OverflowError, "int too big to convert",
     "max_separator_depth"),
    (dict(source="a", max_generic_depth=1.0), TypeError,
     "'float' object cannot be interpreted as an integer", "max_generic_depth"),
    (dict(source="a", max_events="1"), TypeError,
     "'str' object cannot be interpreted as an integer", "max_events"),
]


@pytest.mark.parametrize("kwargs,kind,message,note", ARGUMENT_ERRORS)
def test_argument_errors(kwargs, kind, message, note):
    with pytest.raises(kind) as caught:
        cts(**kwargs)
    assert type(caught.value) is kind and str(caught.value) == message
    assert getattr(caught.value, "__notes__", None) == (
        None if note is None else [f"while processing '{note}'"])


def test_too_many_positional_arguments():
    with pytest.raises(TypeError) as caught:
        cts(*(["a"] + [None] * 9))
    assert str(caught.value) == \
        "compile_cts_json() takes from 1 to 9 positional arguments but 10 were given"


OPTION_ERRORS = [
    (dict(mode="custom"), "unsupported CTS behavior mode: custom"),
    (dict(mode="Strict"), "unsupported CTS behavior mode: Strict"),
    (dict(mode=""), "unsupported CTS behavior mode: "),
    (dict(mode="a\nb"), "unsupported CTS behavior mode: a\nb"),
    # The text as passed, a NUL and what follows it included.
    (dict(mode="a\x00b"), "unsupported CTS behavior mode: a\x00b"),
    (dict(datatype_policy="p\x00q"), "unsupported CTS datatype policy: p\x00q"),
    (dict(limits_source='"a\\u0000b" = 1'), "[INVALID_LIMITS_FILE] $.a\x00b: Unknown limits field"),
    (dict(datatype_policy="bogus"), "unsupported CTS datatype policy: bogus"),
    (dict(datatype_policy="default"), "unsupported CTS datatype policy: default"),
    (dict(datatype_policy="reserved_only", rich=True),
     "rich mode cannot use the reserved_only datatype policy"),
    # The mode is examined before the policy, the limits file before both.
    (dict(mode="custom", datatype_policy="bogus"), "unsupported CTS behavior mode: custom"),
    (dict(mode="custom", limits_source="x = 1"),
     "[INVALID_LIMITS_FILE] $.x: Unknown limits field"),
]


@pytest.mark.parametrize("kwargs,message", OPTION_ERRORS)
def test_option_errors_are_runtime_errors_with_fixed_texts(kwargs, message):
    with pytest.raises(RuntimeError) as caught:
        cts("a = 1", **kwargs)
    assert type(caught.value) is RuntimeError and str(caught.value) == message


@pytest.mark.parametrize("kwargs", [
    dict(mode="strict"), dict(mode="transport"), dict(datatype_policy="allow_custom"),
    dict(datatype_policy="reserved_only"), dict(rich=True), dict(rich=False),
    dict(rich=True, datatype_policy="bogus"), dict(rich=True, datatype_policy="allow_custom"),
    dict(max_events=None, max_attribute_depth=None)])
def test_accepted_option_words(kwargs):
    # Typed, so that the strict mode has nothing to report either.
    assert json.loads(cts("a : int = 1", **kwargs))["errors"] == []


GENERIC = "a : list<list<list<int>>> = [[[1]]]"
CLARIFIED = "a : x[1, 2, 3] = 1"
ATTRIBUTED = "a @{n @{m = 1} = 1} = 2"
TWO = "a = 1\nb = 2"


def codes(source, **kwargs):
    return [code for code, _ in errors(source, **kwargs)]


def test_keyword_limits_apply_as_passed():
    assert codes(GENERIC) == ["GENERIC_DEPTH_EXCEEDED"]
    assert codes(GENERIC, max_generic_depth=3) == []
    assert codes(CLARIFIED) == ["CLARIFIER_VALUES_EXCEEDED"]
    assert codes(CLARIFIED, max_separator_depth=5) == []
    assert codes(ATTRIBUTED)[0] == "ATTRIBUTE_DEPTH_EXCEEDED"
    assert codes(ATTRIBUTED, max_attribute_depth=3) == []
    assert errors(TWO, max_events=1) == [
        ("EVENT_COUNT_EXCEEDED", "Event count 2 exceeds configured limit of 1")]
    assert codes(TWO, max_events=0) == ["EVENT_COUNT_EXCEEDED"]
    assert codes(TWO, max_events=2) == []


def test_keyword_limits_take_precedence_over_the_limits_file():
    tight = limits_doc("1", values={"structure.max_generic_arguments": "32",
                                    "structure.max_datatype_components": "64",
                                    "structure.max_value_nesting_depth": "256",
                                    "structure.max_path_depth": "1024",
                                    "structure.max_string_codepoints": "1024",
                                    "structure.max_key_segment_codepoints": "1024",
                                    "structure.max_list_items": "1024",
                                    "structure.max_tuple_items": "1024",
                                    "structure.max_path_characters": "1024",
                                    "formats.ovra.max_input_bytes": "65536",
                                    "formats.ovra.max_numeric_literal_characters": "64",
                                    "formats.ovra.max_structured_comment_characters": "64"})
    assert codes(TWO, limits_source=tight) == ["EVENT_COUNT_EXCEEDED"]
    assert codes(TWO, limits_source=tight, max_events=5) == []
    assert codes(CLARIFIED, limits_source=tight) == ["CLARIFIER_VALUES_EXCEEDED"]
    assert codes(CLARIFIED, limits_source=tight, max_separator_depth=3) == []
    assert codes(GENERIC, limits_source=tight, max_events=9) == ["GENERIC_DEPTH_EXCEEDED"]
    assert codes(GENERIC, limits_source=tight, max_generic_depth=3, max_events=9) == []
    assert codes(ATTRIBUTED, limits_source=tight, max_events=9)[0] == "ATTRIBUTE_DEPTH_EXCEEDED"
    assert codes(ATTRIBUTED, limits_source=tight, max_attribute_depth=3, max_events=9) == []
    # And a keyword can also be tighter than the file.
    loose = limits_doc(UNBOUND)
    assert codes(GENERIC, limits_source=loose) == []
    assert codes(GENERIC, limits_source=loose, max_generic_depth=1) == ["GENERIC_DEPTH_EXCEEDED"]
    assert codes(TWO, limits_source=loose, max_events=1) == ["EVENT_COUNT_EXCEEDED"]


def test_limits_file_values_reach_the_compile():
    assert codes("a = 1", limits_source=limits_doc()) == []
    small_input = limits_doc(values={"formats.ovra.max_input_bytes": "3"})
    assert codes("a = 1", limits_source=small_input) == ["INPUT_SIZE_EXCEEDED"]
    assert codes(TWO, limits_source=limits_doc(values={"processing.max_events": "1"})) == [
        "EVENT_COUNT_EXCEEDED"]
    # Limits above the portable floors are allowed and reported as portability warnings only.
    loose = json.loads(cts("a = 1", limits_source=limits_doc(UNBOUND)))
    assert loose["errors"] == [] and loose["events"]
    assert all(w["code"].startswith("OVRA_NON_PORTABLE_") for w in loose["warnings"])


MISSING = "Missing field {}.{}"

LIMITS_FILE_ERRORS = [
    (limits_doc(top={"limits_id": '"other"'}),
     '[INVALID_LIMITS_FILE] $.limits_id: Unsupported limits_id "other"'),
    (limits_doc(top={"limits_version": '"1.0"'}),
     '[INVALID_LIMITS_FILE] $.limits_version: Unsupported limits_version "1.0"'),
    (limits_doc(drop=["transport"]), "[INVALID_LIMITS_FILE] $: Missing field $.transport"),
    (limits_doc(drop=["limits_id"]), "[INVALID_LIMITS_FILE] $: Missing field $.limits_id"),
    (limits_doc(top={"processing": "{max_events = 1}"}),
     "[INVALID_LIMITS_FILE] $.processing: Missing field $.processing.max_reference_depth"),
    (limits_doc(top={"comment": "1"}), "[INVALID_LIMITS_FILE] $.comment: Unknown limits field"),
    (limits_doc(top={"limits_version : string": '"1.0.0"'}, drop=["limits_version"]),
     "[LIMITS_DECORATION_NOT_ALLOWED] $.limits_version: Limits bindings may not use datatypes, "
     "attributes, or structural identities"),
    (limits_doc(values={"structure.max_path_depth": "5000"}),
     "[LIMIT_EXCEEDS_SAFETY_CEILING] $: max_path_depth 5000 exceeds implementation safety "
     "ceiling 4096"),
    (limits_doc(values={"structure.max_value_nesting_depth": "513"}),
     "[LIMIT_EXCEEDS_SAFETY_CEILING] $: max_value_nesting_depth 513 exceeds implementation "
     "safety ceiling 512"),
    (limits_doc(values={"structure.max_list_items": '!"unbound"'}),
     '[INVALID_LIMIT_VALUE] $.structure.max_list_items: Expected a non-negative integer, '
     '!"unBound", or !"useImplementation"'),
    (limits_doc(values={"processing.max_events": "-1"}),
     "[INVALID_LIMIT_VALUE] $.processing.max_events: Limit values must be non-negative integers"),
    (limits_doc(top={"profile_claims": '["a", 1]'}),
     "[INVALID_LIMITS_FILE] $.profile_claims[1]: Expected string"),
    ('ovra:mode = "transport"\n' + limits_doc(),
     "[LIMITS_HEADER_NOT_ALLOWED] $: Limits files must not contain an OVRA header"),
]


@pytest.mark.parametrize("limits,message", LIMITS_FILE_ERRORS,
                         ids=[message for _, message in LIMITS_FILE_ERRORS])
def test_limits_file_errors(limits, message):
    with pytest.raises(RuntimeError) as caught:
        cts("a = 1", limits_source=limits, mode="custom", datatype_policy="bogus")
    assert str(caught.value) == message


def test_compile_errors_of_a_limits_file_give_one_line_each():
    with pytest.raises(RuntimeError) as caught:
        cts("a = 1", limits_source="a = 1 b = 2\nc = (\n")
    lines = str(caught.value).split("\n")
    assert len(lines) >= 2 and not str(caught.value).endswith("\n")
    assert all(line.startswith("[") and "] $: " in line for line in lines)
    assert lines[0].startswith("[SYNTAX_ERROR] $: ")


DEEP_SOURCES = [
    pytest.param("a @{" * 20000 + "b = 1" + "}" * 20000 + " = 1", id="attribute_blocks"),
    pytest.param("a = " + "[" * 1000000 + "]" * 1000000, id="lists"),
    pytest.param("a = " + "{b = " * 100000 + "1" + "}" * 100000, id="objects"),
]


@pytest.mark.parametrize("source", DEEP_SOURCES)
def test_loose_keyword_limits_still_never_crash_on_deep_input(source):
    huge = 2**64 - 1
    result = json.loads(cts(source, max_attribute_depth=huge, max_separator_depth=huge,
                            max_generic_depth=huge, max_events=huge,
                            limits_source=limits_doc(UNBOUND)))
    assert result["errors"]


ROAD_SOURCES = [
    "a = [1, 2, 3]\nb = {c = \"x\", d = (1, 2)}\n",
    "ovra:mode = \"transport\"\na : int = 1\nb = {\n  c = [true]\n}\n",
    "".join(f"k{i} = {{v = [{i}, \"s\"]}}\n" for i in range(5000)),
]


@pytest.mark.parametrize("source", ROAD_SOURCES, ids=["flat", "header", "many windows"])
def test_cts_json_takes_its_options_on_every_road(source):
    """Without options the CTS compile is compile_json; the event budget decides exactly at the
    event count, whichever road serves the source."""
    plain = ovra.compile_cts_json(source)
    assert plain == ovra.compile_json(source)
    count = len(json.loads(plain)["events"])
    assert ovra.compile_cts_json(source, max_events=count) == plain
    assert codes(source, max_events=count - 1) == ["EVENT_COUNT_EXCEEDED"]
    assert json.loads(ovra.compile_cts_json(source, mode="strict"))["events"] == []
