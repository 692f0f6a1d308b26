// The compile road's OXT output: typed events, records, the choice of road, and the corpus
// check that every projected stream validates clean and reads back to the same records.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "oxt/runel.h"
#include "oxt/validate.h"
#include "portable/portable_test_support.h"
#include "portable/runel_projection.h"
#include "portable/typed_runel.h"

namespace ovra::portable {
namespace {

using test::compile_ok;

std::string fixture(const char* name) {
  return test::read_file(std::filesystem::path(OVRA_TEST_DATA) / "portable" / name);
}

std::string findings(const oxt::OxtValidationResult& result) {
  return oxt::oxt_diagnostics_debug(result.diagnostics);
}

// A refused encoding is recorded as a test failure and then comes back as an empty string, so the
// caller's comparison fails too and no missing value is read. With default options the text has no
// profile, projection, origin or span lines.
std::string runel_of(const std::string& source, const RunelProjectionOptions& options = {}) {
  core::CompileResult compiled = compile_ok(source);
  auto text = encode_native_events_runel(compiled.events, options);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
  return text ? *text : std::string();
}

// Runel of the body through the record road (no source, no header): the same text the typed
// road must give.
std::string record_road_runel(const core::CompileResult& compiled) {
  // Default options carry neither header nor source, so the records hold body events without
  // origin and span, and the two nullopt arguments below keep profile and projection lines out. A
  // failure at either step is reported here and yields an empty string.
  auto records = project_records(compiled.events, RunelProjectionOptions{});
  EXPECT_TRUE(records.has_value());
  if (!records) return {};
  auto text = oxt::encode_runel_records(*records, std::nullopt, std::nullopt, {});
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

// Each source is judged three ways: the typed events must validate, their text must equal the
// record road's, and the full document text must read back to the records it was written from.
TEST(RunelProjection, EveryCorpusStreamValidatesOnBothRoadsAndReadsBack) {
  const std::vector<test::CorpusSource> corpus = test::valid_corpus();
  // Guards against a vacuous pass: with an empty or barely loaded corpus the loop below would
  // check little or nothing.
  ASSERT_GT(corpus.size(), 40u);
  for (const test::CorpusSource& source : corpus) {
    SCOPED_TRACE(source.name);
    core::CompileResult compiled = compile_ok(source.text);
    // Decides whether the typed text can be compared at all. One header event is enough to turn
    // the encoder to the record road, and the comparison would then no longer test the typed one.
    const bool has_header = std::ranges::any_of(compiled.events, [](const core::NativeEvent& e) {
      return e.source_plane() == core::SourcePlane::kHeader;
    });
    const std::string expected_body = record_road_runel(compiled);

    // Typed road, as the profiler runs it: the body-plane events (header-plane events are
    // elements of header fields, whose own events only the header record gives).
    std::vector<core::NativeEvent> copy;
    for (const core::NativeEvent& e : compiled.events) {
      if (e.source_plane() == core::SourcePlane::kBody) copy.push_back(e);
    }
    const std::vector<oxt::OxtEvent> typed = project_events_typed(copy);
    // Validation works on the typed events themselves, before any text exists, so it also covers
    // sources with a header, for which the text comparison below is skipped.
    const oxt::OxtValidationResult typed_checked =
        oxt::validate_oxt_events(typed, "oxt.complete.v1", std::nullopt, {});
    EXPECT_TRUE(typed_checked.ok) << findings(typed_checked);
    if (!has_header) {
      copy = compiled.events;
      auto text = encode_native_events_runel(copy, {});
      ASSERT_TRUE(text.has_value()) << text.error().message;
      EXPECT_EQ(*text, expected_body);
      // Equality with the other road does not show that the text is well formed, since both could
      // be wrong alike; the canonicalizer must also accept it.
      EXPECT_TRUE(oxt::canonicalize_runel_default(*text).has_value());
    }

    // Record road with the header and the source: the full document projection.
    RunelProjectionOptions full;
    full.header = compiled.header_fields;
    full.source = compiled.source;
    full.document_projection = true;
    auto records = project_records(compiled.events, full);
    ASSERT_TRUE(records.has_value()) << records.error().message;
    const oxt::OxtValidationResult checked =
        oxt::validate_oxt_records(*records, "oxt.complete.v1", "ovra.document.v1", {}, {});
    EXPECT_TRUE(checked.ok) << findings(checked);
    // Filled again from the compile because copy now holds either the body events alone or a list
    // already handed to the encoder, while the document projection needs the header events as
    // well.
    copy = compiled.events;
    auto text = encode_native_events_runel(copy, full);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    auto read = oxt::read_runel_stream(*text, {});
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // Compares the records read from the text with those projected directly from the events, so a
    // field lost, added or reordered by writing or reading shows up here.
    EXPECT_EQ(read->records, *records);
    EXPECT_EQ(read->projection, "ovra.document.v1");
  }
}

TEST(RunelProjection, TypedRoadIsTheSameAtAnySize) {
  // 1023 and 1024 events: one list binding with 1022 and 1023 items; and 2000 events of which
  // one carries an attribute.
  for (std::size_t items : {1022u, 1023u, 1999u}) {
    std::string source = "l = [";
    for (std::size_t i = 0; i < items; ++i) source += (i ? ", " : "") + std::to_string(i);
    source += "]\n";
    // Puts an attributed binding in front and cuts the last five characters, which are 998] and
    // the newline. The final item 1998 thus becomes 1 and the list keeps its 1999 items, with one
    // attribute among a long run of plain events.
    if (items == 1999u) source = "a @{k = 1} = 0\n" + source.substr(0, source.size() - 5) + "]\n";
    core::CompileResult compiled = compile_ok(source);
    SCOPED_TRACE(compiled.events.size());
    // The expected text is made first, from the events as compiled, because the encoder below is
    // given the list itself and not a copy.
    const std::string expected = record_road_runel(compiled);
    auto text = encode_native_events_runel(compiled.events, {});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, expected);
  }
}

TEST(RunelProjection, RoadsAndStreamHeaders) {
  // An empty document still gives the opening line, with no blank line after it; the blank line
  // belongs to the record that follows.
  EXPECT_EQ(runel_of(""), "runel.oxt=1\n");
  EXPECT_EQ(runel_of("a = 1"), "runel.oxt=1\n\npath=$.a\nkind=NumberLiteral\nvalue=1\n");
  RunelProjectionOptions named;
  named.profile = "oxt.complete.v1";
  named.projection = "p";
  EXPECT_EQ(runel_of("a = 1", named),
            "runel.oxt=1\nprofile=oxt.complete.v1\nprojection=p\n\npath=$.a\nkind=NumberLiteral\n"
            "value=1\n");
  // Header events send the document down the record road, which leaves the header out.
  EXPECT_EQ(runel_of(fixture("header.ovra")),
            "runel.oxt=1\n\npath=$.x\nkind=ListNode\ndatatype=list<int>\n\npath=$.x[0]\n"
            "kind=NumberLiteral\nvalue=1\n\npath=$.x[1]\nkind=NumberLiteral\nvalue=2\n");
  // A source gives origins and byte ranges.
  RunelProjectionOptions sourced;
  const std::string source = "a = 1";
  sourced.source = source;
  // The span covers the whole binding, not just its value: a = 1 is five bytes, so the range runs
  // from 0 up to but not including 5.
  EXPECT_EQ(runel_of(source, sourced),
            "runel.oxt=1\n\npath=$.a\nkind=NumberLiteral\nvalue=1\norigin=" +
                source_identity(source) + "\nspan=0:5\n");
  // A refused range comes back as the projection's error.
  std::vector<core::NativeEvent> events = compile_ok("a = 1").events;
  // The events still carry the range 0:5 while the source given here is one byte long, so the
  // range cannot fit.
  sourced.source = std::string_view("a");
  auto refused = encode_native_events_runel(events, sourced);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "OXT_COMPAT_SOURCE_RANGE_INVALID");
  // The refusal arises while projecting, before there is Runel text, so there is no line to
  // report.
  EXPECT_FALSE(refused.error().line.has_value());
}

TEST(RunelProjection, AStreamOverTheEventLimitFailsAsTheWriterWould) {
  // Attribute and node-head events count too: 4 native events project to 6.
  core::CompileResult compiled = compile_ok("a @{k = 1} = 0\nn = <t (1)>\nb = 2");
  // The four are a, n, the item 1 inside the node, and b. The attribute k and the node head t are
  // not native events of their own; projection adds them, which makes six.
  ASSERT_EQ(compiled.events.size(), 4u);
  oxt::OxtLimits limits;
  // The two limits fall on either side of the native count. At 3 even the four native events are
  // too many; at 5 they would pass, so a check that forgot the attribute and the node head would
  // wrongly accept the stream.
  for (std::uint64_t limit : {3u, 5u}) {
    limits.max_events = limit;
    std::vector<core::NativeEvent> copy = compiled.events;
    const std::vector<oxt::OxtEvent> typed = project_events_typed(copy);
    auto written = oxt::encode_runel_events(typed, std::nullopt, std::nullopt, limits);
    RunelProjectionOptions options;
    options.limits = limits;
    copy = compiled.events;
    auto text = encode_native_events_runel(copy, options);
    ASSERT_FALSE(written.has_value());
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), written.error());
    // The error reports the full projected count, not the point where the limit was crossed, so it
    // is 6 under both limits.
    EXPECT_EQ(text.error().observed, 6u);
  }
}

// The typed road through a list of typed events and the writer: what the road written straight
// from the native events must equal, text and error alike.
std::expected<std::string, oxt::RunelError> event_road_runel(std::vector<core::NativeEvent> events,
                                                           const RunelProjectionOptions& options) {
  // The list came in by value, so the caller's events stay as they were for the next road. The
  // source and header in the options are not passed on, so this reference suits options that set
  // neither.
  const std::vector<oxt::OxtEvent> typed = project_events_typed(events);
  return oxt::encode_runel_events(typed, options.profile, options.projection, options.limits);
}

// The text written into a buffer of max_input_bytes bytes.
std::expected<std::string, oxt::RunelError> runel_into_buffer(std::vector<core::NativeEvent> events,
                                                            const RunelProjectionOptions& options) {
  // The buffer is exactly as large as the longest text the limits allow, so a text within the
  // limits has room and the two ways of writing can be compared error for error.
  const std::size_t room = options.limits.max_input_bytes;
  const auto out = std::make_unique_for_overwrite<char[]>(room);
  auto length = encode_native_events_runel_into(events, options, {out.get(), room});
  if (!length) return std::unexpected(length.error());
  // The buffer starts uninitialized, so just the reported length may be read; what lies beyond it
  // has no defined content.
  return std::string(out.get(), *length);
}

// Keeps the events in their compiled order and drops those of the header plane, since one of these
// would send the encoder down the record road.
std::vector<core::NativeEvent> body_events(const core::CompileResult& compiled) {
  std::vector<core::NativeEvent> body;
  for (const core::NativeEvent& e : compiled.events) {
    if (e.source_plane() == core::SourcePlane::kBody) body.push_back(e);
  }
  return body;
}

TEST(TypedRunel, WrittenStraightEqualsTheEventRoadOnEveryCorpusStream) {
  for (const test::CorpusSource& source : test::valid_corpus()) {
    SCOPED_TRACE(source.name);
    const core::CompileResult compiled = compile_ok(source.text);
    // The record road into a buffer: the same text.
    RunelProjectionOptions full;
    full.header = compiled.header_fields;
    full.source = compiled.source;
    full.document_projection = true;
    std::vector<core::NativeEvent> all = compiled.events;
    // Compares whole results, so a refusal must match as well as a text. The helper takes its own
    // copy of the events, and the encoder on the other side gets a separate list.
    EXPECT_EQ(runel_into_buffer(compiled.events, full), encode_native_events_runel(all, full));

    const std::vector<core::NativeEvent> body = body_events(compiled);
    const auto expected = event_road_runel(body, {});
    // An empty optional means that the direct writer declined; it carries no error. The error
    // itself has to come from the event road, which is why the encoder is compared with it
    // separately below.
    const std::optional<std::string> direct = detail::write_typed_runel(body, {});
    // Within the default limits the stream is written straight; only a refused one is not.
    ASSERT_EQ(direct.has_value(), expected.has_value());
    if (direct) {
      EXPECT_EQ(*direct, *expected);
    }
    std::vector<core::NativeEvent> copy = body;
    EXPECT_EQ(encode_native_events_runel(copy, {}), expected);
    EXPECT_EQ(runel_into_buffer(body, {}), expected);
  }
}

TEST(TypedRunel, ANodeAfterOtherEventsGivesItsNodeHeadLevel) {
  // The first event the node-literal index concerns comes after others.
  const std::string expected =
      "runel.oxt=1\n\npath=$.m\nkind=NumberLiteral\nvalue=1\n\npath=$.n\nkind=NodeLiteral\n\n"
      "path=$.n[0]\nkind=NodeHead\nvalue=t\n\npath=$.n[0][0]\nkind=NumberLiteral\nvalue=1\n\n"
      "path=$.r\nkind=CloneReference\nvalue=$.n[0][0]\n";
  // In the source ~n[0] names the node's first child. In the output $.n[0] is the head t and the
  // child moves to $.n[0][0], so the clone's target must gain the same extra level or it would
  // point at the head.
  const std::vector<core::NativeEvent> body =
      body_events(compile_ok("m = 1\nn = <t (1)>\nr = ~n[0]"));
  EXPECT_EQ(runel_into_buffer(body, {}), expected);
  EXPECT_EQ(detail::write_typed_runel(body, {}), expected);
  EXPECT_EQ(event_road_runel(body, {}), expected);
}

TEST(TypedRunel, EveryLimitRefusesAsTheWriterWould) {
  const std::string sources[] = {
      "a = 1\nb = \"text\"\nl = [1, 2, 3]\nt = (1, 2)\no = {x = {y = 1}}",
      test::read_file(std::filesystem::path(OVRA_TEST_DATA) / "portable" / "nodes.ovra"),
      test::read_file(std::filesystem::path(OVRA_TEST_DATA) / "portable" / "attributes.ovra"),
      test::read_file(std::filesystem::path(OVRA_TEST_DATA) / "portable" / "literals.ovra"),
      "x : list<sep[1]>[\"q\"] = [1]\ne : text[\"abc\"] = \"x\"\ng \\id\\ = \"v\"\n"
      "long_key_name = 1\nq : list<int> = [1]\nr = ~q\nc : x[1] = 1\n"
      "m : map<text, int> = [1]\nn : list<list<int>> = [[1]]",
      // The first node and attributes after other events: the index is built then.
      "m = 1\nn = <t (1, 2)>\nr = ~n[0]\na @{k = 1} = 2",
  };
  // The lambdas in the table capture nothing, which is what lets them convert to this plain
  // function pointer. The name serves the failure messages.
  struct Case {
    const char* name;
    void (*tighten)(oxt::OxtLimits&);
  };
  // Each entry tightens one limit and leaves the rest at their defaults. The line limit appears
  // twice: at 12 the opening line runel.oxt=1 fits with its 11 bytes while kind=NumberLiteral with
  // 18 does not, and at 5 the opening line itself is too long.
  const Case cases[] = {
      {"max_events", [](oxt::OxtLimits& l) { l.max_events = 3; }},
      {"max_fields_per_event", [](oxt::OxtLimits& l) { l.max_fields_per_event = 2; }},
      {"max_decoded_payload_bytes", [](oxt::OxtLimits& l) { l.max_decoded_payload_bytes = 40; }},
      {"max_line_bytes", [](oxt::OxtLimits& l) { l.max_line_bytes = 12; }},
      {"max_line_bytes preamble", [](oxt::OxtLimits& l) { l.max_line_bytes = 5; }},
      {"max_input_bytes", [](oxt::OxtLimits& l) { l.max_input_bytes = 60; }},
      {"max_path_depth", [](oxt::OxtLimits& l) { l.max_path_depth = 1; }},
      {"max_path_characters", [](oxt::OxtLimits& l) { l.max_path_characters = 4; }},
      {"max_attribute_depth", [](oxt::OxtLimits& l) { l.max_attribute_depth = 0; }},
      {"max_value_nesting_depth", [](oxt::OxtLimits& l) { l.max_value_nesting_depth = 1; }},
      {"max_string_codepoints", [](oxt::OxtLimits& l) { l.max_string_codepoints = 2; }},
      {"max_key_segment_codepoints", [](oxt::OxtLimits& l) { l.max_key_segment_codepoints = 1; }},
      {"max_list_items", [](oxt::OxtLimits& l) { l.max_list_items = 1; }},
      {"max_tuple_items", [](oxt::OxtLimits& l) { l.max_tuple_items = 1; }},
      {"max_generic_depth", [](oxt::OxtLimits& l) { l.max_generic_depth = 0; }},
      {"max_generic_arguments", [](oxt::OxtLimits& l) { l.max_generic_arguments = 1; }},
      {"max_clarifier_values", [](oxt::OxtLimits& l) { l.max_clarifier_values = 0; }},
      {"max_datatype_components", [](oxt::OxtLimits& l) { l.max_datatype_components = 1; }},
  };
  // Counts, for each table entry, the sources that the event road refused. An entry that stays at
  // zero fails the test at the end.
  std::vector<std::size_t> refused(std::size(cases), 0);
  for (const std::string& source : sources) {
    const std::vector<core::NativeEvent> body = body_events(compile_ok(source));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(cases[i].name) + " on " + source.substr(0, 20));
      RunelProjectionOptions options;
      cases[i].tighten(options.limits);
      const auto expected = event_road_runel(body, options);
      if (!expected) ++refused[i];
      std::vector<core::NativeEvent> copy = body;
      EXPECT_EQ(encode_native_events_runel(copy, options), expected);
      EXPECT_EQ(runel_into_buffer(body, options), expected);
      // Written straight only where the writer writes.
      const std::optional<std::string> direct = detail::write_typed_runel(body, options);
      // Declining is allowed even where the event road succeeds, since the encoder's result has
      // already been checked above. What must not happen is a direct text for a stream the writer
      // refuses.
      if (direct) {
        ASSERT_TRUE(expected.has_value()) << expected.error().message;
        EXPECT_EQ(*direct, *expected);
      }
    }
    // Empty stream header values are the writer's errors too.
    for (const auto& [profile, projection] :
         {std::pair<const char*, const char*>{"", nullptr}, {nullptr, ""}, {"p", "q"}}) {
      RunelProjectionOptions options;
      // A null pointer leaves the option unset, while an empty string sets it to an empty value;
      // these are different inputs, and the table tries the empty value once for each option.
      if (profile) options.profile = profile;
      if (projection) options.projection = projection;
      std::vector<core::NativeEvent> copy = body;
      EXPECT_EQ(encode_native_events_runel(copy, options), event_road_runel(body, options));
      EXPECT_EQ(runel_into_buffer(body, options), event_road_runel(body, options));
    }
  }
  // Every limit refuses some source: the table tests refusals, not only streams that pass.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_GT(refused[i], 0u) << cases[i].name;
}

TEST(RecordProjection, FieldsInCanonicalOrderWithTheStructuredDatatype) {
  PortableEvent e;
  e.path = "$.x";
  e.kind = "ListNode";
  e.datatype = "list";
  // The argument int is kept apart from the name list, so the event holds the datatype list<int>
  // in pieces and not as one string.
  e.generics.push_back(oxt::OxtGenericArgument{oxt::OxtDatatype{"int", {}, {}}});
  e.origin = "sha256:" + std::string(64, 'a');
  e.span = "0:3";
  auto record = record_from_portable_event(e);
  ASSERT_TRUE(record.has_value());
  // The field list shows the bare name list, and the generic argument is found in the structured
  // datatype alone. The event has no value, so no value field appears between datatype and origin.
  EXPECT_EQ(record->fields,
            (oxt::OxtFieldList{{"path", "$.x"}, {"kind", "ListNode"}, {"datatype", "list"},
                               {"origin", e.origin.value()}, {"span", "0:3"}}));
  ASSERT_TRUE(record->datatype.has_value());
  EXPECT_EQ(oxt::render_oxt_datatype(*record->datatype), "list<int>");

  PortableEvent h;
  h.header = "$.[\"ovra:mode\"]";
  h.kind = "StringLiteral";
  h.value = "strict";
  auto header = record_from_portable_event(h);
  ASSERT_TRUE(header.has_value());
  // The header address takes the first place, where a body record has its path.
  EXPECT_EQ(header->fields.front(), (oxt::OxtField{"header", "$.[\"ovra:mode\"]"}));
  EXPECT_FALSE(header->datatype.has_value());

  // Covers both ways to break the rule of exactly one address: the default event has none and
  // stays so, while the copy of h already has a header and is given the path $.a as well.
  for (PortableEvent bad : {PortableEvent{}, h}) {
    bad.path = bad.header ? std::optional<std::string>("$.a") : std::nullopt;
    auto refused = record_from_portable_event(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (PortableError{"OXT_COMPAT_ADDRESS_INVALID",
                             "Portable compatibility events require exactly one path or header "
                             "address."}));
  }
}

}  // namespace
}  // namespace ovra::portable
