// Kind names, record accessors and constructors, typed field visits and diagnostic builders.
#include "oxt/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/internal_fault.h"
#include "oxt/path_builder.h"

namespace ovra::oxt {
namespace {

// Pins the behaviour of event data: kind names, flat field records, typed events, diagnostics and
// default limits. Records are built from a field list, optionally with a structured datatype, and
// read back by name. Typed events go through a visitor that reports the fields that are set, in a
// fixed order. Diagnostics gain record and field context by passing through helpers, and end as
// debug text.
TEST(OxtKindTest, NamesRoundTripAndOnlyContainersCarryNoValue) {
  for (std::size_t i = 0; i < kOxtKindCount; ++i) {
    const auto kind = static_cast<OxtKind>(i);
    EXPECT_EQ(oxt_kind_from_name(oxt_kind_name(kind)), kind);
  }
  EXPECT_EQ(oxt_kind_name(OxtKind::StringLiteral), "StringLiteral");
  EXPECT_EQ(oxt_kind_name(OxtKind::WTCDateTimeLiteral), "WTCDateTimeLiteral");
  EXPECT_EQ(oxt_kind_name(OxtKind::PointerReference), "PointerReference");
  // The numeric positions are pinned too, so ObjectNode and NodeHead cannot shift unnoticed when
  // kinds are added or reordered.
  EXPECT_EQ(static_cast<int>(OxtKind::ObjectNode), 17);
  EXPECT_EQ(static_cast<int>(OxtKind::NodeHead), 21);
  // A value outside the named kinds raises a fault, whereas an unknown name merely yields nullopt.
  EXPECT_THROW(oxt_kind_name(static_cast<OxtKind>(24)), base::InternalFault);
  EXPECT_EQ(oxt_kind_from_name("objectnode"), std::nullopt);
  EXPECT_EQ(oxt_kind_from_name("ObjectNode "), std::nullopt);
  int without_value = 0;
  for (std::size_t i = 0; i < kOxtKindCount; ++i) {
    without_value += !oxt_kind_carries_value(static_cast<OxtKind>(i));
  }
  EXPECT_EQ(without_value, 4);
  EXPECT_FALSE(oxt_kind_carries_value(OxtKind::NodeLiteral));
  EXPECT_TRUE(oxt_kind_carries_value(OxtKind::NodeHead));
  EXPECT_TRUE(oxt_kind_carries_value(OxtKind::CloneReference));
}

TEST(OxtRecordTest, AccessorsTakeTheFirstMatch) {
  // Duplicate fields are kept, three entries in all, and lookup returns the earliest: A, not B.
  // Names match by case, so Path finds nothing.
  const OxtRecord r = record_from_fields({{"path", "$.a"}, {"kind", "A"}, {"kind", "B"}});
  EXPECT_EQ(record_get_field(r, "kind"), "A");
  EXPECT_EQ(record_get_field(r, "value"), std::nullopt);
  EXPECT_TRUE(record_has_field(r, "path"));
  EXPECT_FALSE(record_has_field(r, "Path"));
  EXPECT_EQ(r.datatype, std::nullopt);
  // The record reads like the list and the optional datatype it holds.
  EXPECT_EQ(r.fields.front(), (OxtField{"path", "$.a"}));
  EXPECT_EQ(r.fields.back(), (OxtField{"kind", "B"}));
  EXPECT_THROW(r.fields.at(3), std::out_of_range);
  EXPECT_THROW(r.datatype.value(), std::bad_optional_access);
}

// An address is a path or a header, not both: a record with the two yields nullopt, just as one
// with neither does. Repeating the same name is no conflict, and p1 wins over p2.
TEST(OxtRecordTest, AddressField) {
  EXPECT_EQ(record_address_field({{"path", "$.a"}, {"header", "$.[\"ovra:x\"]"}}), std::nullopt);
  EXPECT_EQ(record_address_field({{"kind", "X"}}), std::nullopt);
  EXPECT_EQ(record_address_field({{"header", "h"}}), "h");
  EXPECT_EQ(record_address_field({{"kind", "X"}, {"path", "p1"}, {"path", "p2"}}), "p1");
}

// The whole text goes into name, giving list<int> with empty generics, so the result is not a
// parsed tree. The first of the two datatype fields supplies it.
TEST(OxtRecordTest, FromFieldsTakesTheDatatypeTextUnparsed) {
  const OxtRecord r = record_from_fields({{"datatype", "list<int>"}, {"datatype", "x"}});
  ASSERT_TRUE(r.datatype.has_value());
  EXPECT_EQ(r.datatype.value().name, "list<int>");
  EXPECT_TRUE(r.datatype->generics.empty());
  EXPECT_TRUE(r.datatype->clarifiers.empty());
}

// The datatype field carries just the bare name, list, while the record's datatype member keeps
// the full tree with int inside. An existing field is overwritten in place, so value stays behind
// it; without one, the field goes to the end.
TEST(OxtRecordTest, FromFieldsAndDatatypeReplacesOrAppends) {
  OxtDatatype dt{"list", {{OxtDatatype{"int", {}, {}}}}, {}};
  const OxtRecord appended = record_from_fields_and_datatype({{"path", "$.a"}, {"kind", "K"}}, dt);
  EXPECT_EQ(appended.fields,
            (std::vector<OxtField>{{"path", "$.a"}, {"kind", "K"}, {"datatype", "list"}}));
  EXPECT_EQ(appended.datatype, dt);
  const OxtRecord replaced =
      record_from_fields_and_datatype({{"path", "$.a"}, {"datatype", "old"}, {"value", "v"}}, dt);
  EXPECT_EQ(replaced.fields,
            (std::vector<OxtField>{{"path", "$.a"}, {"datatype", "list"}, {"value", "v"}}));
}

TEST(OxtRecordTest, BuiltRecordsOwnTheirTexts) {
  // Heap-held sources can be destroyed before the check, and the value is too long for inline
  // storage, so a record that merely pointed at the caller's text would be left dangling.
  auto name = std::make_unique<std::string>("ext.note");
  auto value = std::make_unique<std::string>("a value longer than any small-string buffer");
  OxtDatatype dt{"list", {{OxtDatatype{"int", {}, {}}}}, {}};
  OxtRecord r = record_from_fields_and_datatype({{"path", "$.a"}, {*name, *value}}, dt);
  const OxtRecord copy = r;
  name.reset();
  value.reset();
  // Overwriting r after the copy shows that the copy does not lean on r's storage either.
  r = OxtRecord{};
  EXPECT_EQ(copy.fields,
            (std::vector<OxtField>{{"path", "$.a"},
                                   {"ext.note", "a value longer than any small-string buffer"},
                                   {"datatype", "list"}}));
  EXPECT_EQ(copy.datatype, dt);
  EXPECT_EQ(r.fields.size(), 0u);
}

// Collects the pairs in call order, so order and omissions can be compared as one vector.
std::vector<std::pair<std::string, std::string>> visits(const OxtEvent& e) {
  std::vector<std::pair<std::string, std::string>> out;
  visit_event_fields(e, [&](std::string_view n, std::string_view v) {
    out.emplace_back(std::string(n), std::string(v));
  });
  return out;
}

TEST(OxtEventTest, VisitsPresentFieldsInCanonicalOrder) {
  PathBuilder b = path_builder_root();
  ASSERT_TRUE(path_builder_push_member(b, "a"));
  OxtEvent e;
  e.address = oxt_address_from_builder(OxtPlane::Path, std::move(b));
  e.kind = OxtKind::ObjectNode;
  EXPECT_EQ(visits(e), (std::vector<std::pair<std::string, std::string>>{{"path", "$.a"},
                                                                         {"kind", "ObjectNode"}}));
  EXPECT_EQ(e.address.segment_count, 1u);
  EXPECT_EQ(e.address.fingerprint, path_fingerprint("$.a"));

  // Changing the plane alone turns the reported field name from path to header; the text stays
  // $.a.
  e.address.plane = OxtPlane::Header;
  e.kind = OxtKind::StringLiteral;
  e.datatype = OxtDatatype{"list", {{OxtDatatype{"int", {}, {}}}}, {}};
  e.span = "0:4";
  // An empty string still counts as present and is visited. Assignment order has no effect: span
  // is set before identity here but comes out last.
  e.identity = "";
  e.value = "v";
  e.origin = "o";
  EXPECT_EQ(visits(e), (std::vector<std::pair<std::string, std::string>>{{"header", "$.a"},
                                                                         {"kind", "StringLiteral"},
                                                                         {"datatype", "list"},
                                                                         {"identity", ""},
                                                                         {"value", "v"},
                                                                         {"origin", "o"},
                                                                         {"span", "0:4"}}));
}

TEST(OxtDiagnosticTest, BuildersAndLimitDiagnostic) {
  OxtDiagnostic d = oxt_limit_diagnostic("max_events", 100001, 100000);
  EXPECT_EQ(d.code, "OXT_LIMIT_EXCEEDED");
  EXPECT_EQ(d.message, "max_events observed value 100001 exceeds configured limit 100000");
  EXPECT_EQ(d.counter, "max_events");
  EXPECT_EQ(d.observed, 100001u);
  EXPECT_EQ(d.limit, 100000u);
  EXPECT_EQ(d.record, std::nullopt);
  d = oxt_diagnostic_with_record(std::move(d), 3, "$.a");
  EXPECT_EQ(d.record, 3u);
  EXPECT_EQ(d.path, "$.a");
  // Record and path are replaced together, so passing nullopt clears the path set by the earlier
  // call.
  d = oxt_diagnostic_with_record(std::move(d), 4, std::nullopt);
  EXPECT_EQ(d.record, 4u);
  EXPECT_EQ(d.path, std::nullopt);
  d = oxt_diagnostic_with_field(std::move(d), "kind");
  EXPECT_EQ(d.field, "kind");
}

TEST(OxtDiagnosticTest, DebugText) {
  OxtDiagnostic d = oxt_diagnostic_new("OXT_X", "say \"hi\"\\\n\t\r");
  // Pushed separately because appending a plain C string stops at the first NUL.
  d.message.push_back('\0');
  d.message.append("\x01\x7F\xC2\x85\xC3\xA9");
  d = oxt_diagnostic_with_record(std::move(d), 2, "$.a");
  EXPECT_EQ(oxt_diagnostic_debug(d),
            "Diagnostic { code: \"OXT_X\", message: \"say \\\"hi\\\"\\\\\\n\\t\\r\\0\\u{1}"
            "\\u{7f}\\u{85}\xC3\xA9\", record: Some(2), path: Some(\"$.a\"), field: None, "
            "first_record: None, required_path: None, counter: None, observed: None, limit: None "
            "}");
  const OxtDiagnostic lim = oxt_limit_diagnostic("max_events", 2, 1);
  EXPECT_EQ(oxt_diagnostics_debug({}), "[]");
  EXPECT_EQ(oxt_diagnostics_debug({lim, lim}),
            "[" + oxt_diagnostic_debug(lim) + ", " + oxt_diagnostic_debug(lim) + "]");
  EXPECT_EQ(oxt_diagnostic_debug(std::vector<OxtDiagnostic>{lim}),
            "[" + oxt_diagnostic_debug(lim) + "]");
  EXPECT_NE(oxt_diagnostic_debug(lim).find("counter: Some(\"max_events\"), observed: Some(2), "
                                           "limit: Some(1) }"),
            std::string::npos);
}

// The datatype tests build on some of these figures: with max_generic_depth at 1, a<b<c<d>>> is
// refused at depth 2, and with max_clarifier_values at 1, a[1,2] is refused at its second value.
// The byte limits are powers of two: 67108864 is 64 MiB and 33554432 is 32 MiB.
TEST(OxtLimitsTest, Defaults) {
  const OxtLimits l = default_oxt_limits();
  EXPECT_EQ(l.max_input_bytes, 67108864u);
  EXPECT_EQ(l.max_line_bytes, 1048576u);
  EXPECT_EQ(l.max_fields_per_event, 64u);
  EXPECT_EQ(l.max_events, 100000u);
  EXPECT_EQ(l.max_decoded_payload_bytes, 33554432u);
  EXPECT_EQ(l.max_path_depth, 1024u);
  EXPECT_EQ(l.max_path_characters, 8192u);
  EXPECT_EQ(l.max_attribute_depth, 1u);
  EXPECT_EQ(l.max_value_nesting_depth, 256u);
  EXPECT_EQ(l.max_string_codepoints, 1048576u);
  EXPECT_EQ(l.max_key_segment_codepoints, 1024u);
  EXPECT_EQ(l.max_list_items, 65536u);
  EXPECT_EQ(l.max_tuple_items, 65536u);
  EXPECT_EQ(l.max_generic_depth, 1u);
  EXPECT_EQ(l.max_generic_arguments, 32u);
  EXPECT_EQ(l.max_clarifier_values, 1u);
  EXPECT_EQ(l.max_datatype_components, 64u);
}

}  // namespace
}  // namespace ovra::oxt
