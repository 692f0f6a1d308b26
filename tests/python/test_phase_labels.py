"""The phase label of a compiler finding: its own phase for the five shown by name, else the code
table, else the "FINALIZE_" prefix, else none."""

import pytest

# Phase numbers of the engine.
INPUT, CORE, PROFILE, SCHEMA, RESOLUTION, FINAL = 0, 4, 5, 6, 7, 8

TABLE = {
    "Input Validation": ["INPUT_SIZE_EXCEEDED", "UNSAFE_MAX_NESTING_DEPTH"],
    "Lexical Analysis": ["UNTERMINATED_STRING", "UNEXPECTED_CHARACTER", "UNTERMINATED_TRIMTICK",
                         "UNTERMINATED_BLOCK_COMMENT", "INVALID_STRUCTURAL_IDENTITY"],
    "Parsing": ["SYNTAX_ERROR", "INVALID_DATE", "INVALID_TIME", "INVALID_DATETIME",
                "INVALID_ESCAPE", "INVALID_NUMBER", "INVALID_SEPARATOR_CHAR",
                "GENERIC_DEPTH_EXCEEDED", "SEPARATOR_DEPTH_EXCEEDED", "CLARIFIER_VALUES_EXCEEDED",
                "GENERIC_ARGUMENTS_EXCEEDED", "DATATYPE_COMPONENTS_EXCEEDED"],
    "Core Validation": ["DUPLICATE_KEY", "HEADER_CONFLICT", "EVENT_COUNT_EXCEEDED",
                        "DUPLICATE_CANONICAL_PATH", "DATATYPE_LITERAL_MISMATCH",
                        "DUPLICATE_STRUCTURAL_IDENTITY"],
    "Reference Validation": ["SELF_REFERENCE", "FORWARD_REFERENCE", "MISSING_REFERENCE_TARGET",
                             "ATTRIBUTE_DEPTH_EXCEEDED"],
    "Mode Enforcement": ["UNTYPED_TOGGLE_LITERAL", "INVALID_NODE_HEAD_DATATYPE",
                         "CUSTOM_DATATYPE_NOT_ALLOWED", "UNTYPED_VALUE_IN_STRICT_MODE",
                         "CUSTOM_TOGGLE_ALIAS_NOT_ALLOWED"],
    "Profile Compilation": ["PROFILE_NOT_FOUND", "PROFILE_PROCESSORS_SKIPPED"],
    "Finalization": ["TYPE_GUARD_FAILED"],
}


@pytest.mark.parametrize("label,code", [(l, c) for l, codes in TABLE.items() for c in codes])
def test_every_table_code_is_labelled_without_a_phase_and_with_core_validation(hooks, label,
                                                                              code):
    assert hooks._test_phase_for_code(code) == label
    assert hooks._test_phase_for_code(code, CORE) == label
    assert hooks._test_phase_for_code(code, FINAL) == "Finalization"


CASES = [
    ("INPUT_SIZE_EXCEEDED", INPUT, "Input Validation"),
    ("SYNTAX_ERROR", SCHEMA, "Schema Validation"),
    ("SYNTAX_ERROR", RESOLUTION, "Reference Resolution"),
    ("SYNTAX_ERROR", PROFILE, "Profile Compilation"),
    ("ANYTHING", INPUT, "Input Validation"),
    ("FINALIZE_UNSAFE_NUMBER", None, "Finalization"),
    ("FINALIZE_", None, "Finalization"),
    ("FINALIZE", None, None),
    ("FINALIZEX", None, None),
    ("syntax_error", None, None),
    ("SYNTAX_ERROR ", None, None),
    (" SYNTAX_ERROR", None, None),
    ("MAX_LIST_ITEMS_EXCEEDED", None, None),
    ("MAX_LIST_ITEMS_EXCEEDED", CORE, None),
    ("", None, None),
]


@pytest.mark.parametrize("code,phase,label", CASES)
def test_phase_then_table_then_prefix(hooks, code, phase, label):
    assert hooks._test_phase_for_code(code, phase) == label
