"""Limits-file texts for the tests: the full document with every value set to one text, and
variations of it."""

SECTIONS = {
    "structure": ["max_attribute_depth", "max_generic_depth", "max_generic_arguments",
                  "max_clarifier_values", "max_datatype_components", "max_value_nesting_depth",
                  "max_path_depth", "max_string_codepoints", "max_key_segment_codepoints",
                  "max_list_items", "max_tuple_items", "max_path_characters"],
    "processing": ["max_events", "max_reference_depth", "max_materialized_weight"],
    "formats.ovra": ["max_input_bytes", "max_numeric_literal_characters",
                     "max_structured_comment_characters"],
    "formats.runel": ["max_input_bytes", "max_line_bytes", "max_fields_per_event",
                      "max_decoded_payload_bytes"],
    "transport": ["max_frame_bytes", "max_buffer_bytes", "max_header_bytes"],
}

USE = '!"useImplementation"'
UNBOUND = '!"unBound"'


def limits_doc(default=USE, values=None, top=None, drop=()):
    """The document with every limit `default`, `values` {"section.key": text} replacing single
    values, `top` {key: text} replacing or adding top-level bindings, `drop` top keys left out."""
    values = values or {}

    def body(section):
        return ", ".join(f"{k} = {values.get(section + '.' + k, default)}"
                         for k in SECTIONS[section])

    bindings = {
        "limits_id": '"quorvestin.ovraic-limits.v1"',
        "limits_version": '"1.0.0"',
        "profile_claims": "[]",
        "structure": "{" + body("structure") + "}",
        "processing": "{" + body("processing") + "}",
        "formats": "{ovra = {" + body("formats.ovra") + "}, runel = {" + body("formats.runel") +
                   "}}",
        "transport": "{" + body("transport") + "}",
    }
    bindings.update(top or {})
    return "".join(f"{k} = {v}\n" for k, v in bindings.items() if k not in drop)
