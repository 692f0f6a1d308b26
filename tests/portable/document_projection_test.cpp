// The document projection: source identity and byte ranges, the header plane and its merge with
// the header record, the failures, the flags and the compatibility notes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <tuple>

#include "portable/portable_test_support.h"

namespace ovra::portable {
namespace {

using test::compile_ok;

// Resolves the name under the portable folder of the test data. read_file does not check that the
// file opened, so a missing fixture arrives as an empty text, which compiles without errors; the
// mistake then shows as an empty list of events or notes, not as a read failure.
std::string fixture(const char* name) {
  return test::read_file(std::filesystem::path(OVRA_TEST_DATA) / "portable" / name);
}

// Builds a top-level event by hand, for spans and planes that compiled input would not give. The
// path is the root plus one member, so key "a" stands for $.a.
core::NativeEvent native_event(std::string key, core::ParsedValue value, core::Span span,
                               core::SourcePlane plane = core::SourcePlane::kBody) {
  core::NativeEvent::Fields e;
  // The path takes its copy of the key first, because the next line moves the key away; swapping
  // the two would leave the path with a moved-from string.
  e.path = {core::NativePathSegment::root(), core::NativePathSegment::member(key)};
  e.key = std::move(key);
  e.value = core::SharedValue(std::make_shared<const core::ParsedValue>(std::move(value)));
  e.span = span;
  e.source_plane = plane;
  return core::NativeEvent(std::move(e));
}

// Sets the byte offsets only; the other fields of both positions keep their defaults. The end is
// exclusive: 0:6 covers a whole text of six bytes.
core::Span byte_span(std::uint64_t start, std::uint64_t end) {
  core::Span s;
  s.start.offset = start;
  s.end.offset = end;
  return s;
}

// Compiled events are projected under the two switches the tests vary. The header record is handed
// over even when the header is left out, because the projection reports that exclusion as a note.
// Without a source the option stays unset, and no event gets an origin or a range.
PortableProjection project(const core::CompileResult& compiled, bool with_source,
                           bool include_header) {
  PortableProjectionOptions options;
  if (with_source) options.source = compiled.source;
  options.include_header = include_header;
  options.header = compiled.header_fields;
  auto projection = project_document(compiled.events, options);
  // This check does not stop the test, and the streamed error is evaluated only on failure. The
  // line after it therefore needs its own branch: a failed projection must not be dereferenced, so
  // callers get an empty one.
  EXPECT_TRUE(projection.has_value()) << projection.error().code;
  return projection ? std::move(*projection) : PortableProjection{};
}

// One line per note, in emission order: code, field, source path, portable path, with "-" where a
// path is absent. Provenance and message are left out here; the test of every code compares those.
std::vector<std::string> note_lines(const PortableProjection& p) {
  std::vector<std::string> lines;
  for (const CompatibilityNote& n : p.notes) {
    lines.push_back(std::string(n.code) + " " + std::string(n.field) + " " +
                    n.source_path.value_or("-") + " " + n.portable_path.value_or("-"));
  }
  return lines;
}

// In the byte-order-mark check the literal is split after \xBF because "a" is itself a hex digit
// and would otherwise be read as part of the escape.
TEST(SourceIdentity, IsTheSha256OfEveryByte) {
  // Digests computed independently (Python's hashlib).
  EXPECT_EQ(source_identity("a = 1\n"),
            "sha256:cb78bd8a17f7b751fe0d4663366dcbc257204033ef7ddd64b1f2969573b5b2e2");
  // An empty artifact still has an identity: the digest of zero bytes.
  EXPECT_EQ(source_identity(""),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A byte-order mark is part of the artifact.
  EXPECT_NE(source_identity("\xEF\xBB\xBF" "a = 1\n"), source_identity("a = 1\n"));
}

// The first binding fills bytes 0 to 5 and the line break is byte 5, so the list starts at 6 and,
// being seven bytes long, ends at 13. The item inside it gets the origin like the others but no
// range.
TEST(DocumentProjection, ASourceBindsEveryEventAndRangesOnlyOwnOccurrences) {
  const core::CompileResult compiled = compile_ok("a = 1\nl = [1]\n");
  const PortableProjection bound = project(compiled, true, false);
  const std::string origin = source_identity(compiled.source);
  // Three events come from two bindings, since the list item is an event too.
  ASSERT_EQ(bound.events.size(), 3u);
  for (const PortableEvent& e : bound.events) EXPECT_EQ(e.origin, origin);
  EXPECT_EQ(test::lines_of(bound.events),
            (std::vector<std::string>{"$.a NumberLiteral v=1 span=0:5", "$.l ListNode span=6:13",
                                      "$.l[0] NumberLiteral v=1"}));
  // The list item has no range of its own, so provenance is not exact.
  EXPECT_FALSE(bound.exact_provenance);
  EXPECT_FALSE(bound.lossless);
  // The projection name is set when the header plane is included, as the header test below shows;
  // a body-only projection leaves it empty.
  EXPECT_FALSE(bound.projection.has_value());
  EXPECT_TRUE(bound.portable);
  EXPECT_FALSE(bound.extensions_required);

  // The same events without a source: neither origin nor range may appear, even though the native
  // events carry spans.
  const PortableProjection unbound = project(compiled, false, false);
  for (const PortableEvent& e : unbound.events) {
    EXPECT_FALSE(e.origin.has_value());
    EXPECT_FALSE(e.span.has_value());
  }
  EXPECT_FALSE(unbound.exact_provenance);

  // With scalars alone, each event has a range of its own, so provenance becomes exact. The list
  // item above is what prevented it there.
  const PortableProjection exact = project(compile_ok("a = 1\nb = 2"), true, false);
  EXPECT_TRUE(exact.exact_provenance);
  EXPECT_EQ(exact.source_model, kSourceModel);
  EXPECT_EQ(exact.target_model, "oxt.events.v1");
  EXPECT_EQ(exact.mapping, std::string(kSourceModel) + "-to-oxt.events.v1");
  EXPECT_EQ(exact.mapping_version, "1.0.0");
  EXPECT_EQ(exact.profile, "oxt.complete.v1");
}

// A refusal is the whole result: one range that cannot be bound fails the projection, and the
// error quotes the span as it was given.
TEST(DocumentProjection, RefusesSourcesAndRangesItCannotBind) {
  const core::ParsedValue one = core::NumberLiteral{"1"};
  const std::string source = "\xC3\xA9 = 1";  // "é = 1": bytes 0-1 are one scalar
  struct Case {
    std::vector<core::NativeEvent> events;
    std::string source;
    std::string code;
    std::string message;
  };
  const std::string range_message =
      " is outside the exact UTF-8 artifact, is not positive, or splits a Unicode scalar.";
  std::vector<Case> cases;
  // There are no events in this case, so the text itself must be checked even when nothing has to
  // be bound to it. The byte 0xFF cannot occur in UTF-8.
  cases.push_back({{}, "a = \xFF", "OXT_SOURCE_INVALID_UTF8",
                   "Portable source provenance requires a valid UTF-8 artifact."});
  // Against the six-byte source these are, in turn: an empty range, a reversed one, one ending a
  // byte past the text, one starting inside the two-byte "é", and one ending inside it. The first
  // pair spells out its type so that the bare braces after it can take the same one.
  for (auto [start, end] : {std::pair{2, 2}, {3, 2}, {0, 7}, {1, 6}, {0, 1}}) {
    std::vector<core::NativeEvent> events;
    events.push_back(native_event("a", one, byte_span(start, end)));
    cases.push_back({std::move(events), source, "OXT_COMPAT_SOURCE_RANGE_INVALID",
                     "Native source span " + std::to_string(start) + ":" + std::to_string(end) +
                         range_message});
  }
  // Header events are bound first: their refusal wins over a body event's.
  std::vector<core::NativeEvent> both;
  // The body event stands first in the list and would be refused on its own, since 0:1 cuts "é" in
  // two. Getting the message for 4:4 thus shows that the plane decides the order, not the position
  // in the list.
  both.push_back(native_event("b", one, byte_span(0, 1)));
  both.push_back(native_event("ovra:mode", one, byte_span(4, 4), core::SourcePlane::kHeader));
  cases.push_back({std::move(both), source, "OXT_COMPAT_SOURCE_RANGE_INVALID",
                   "Native source span 4:4" + range_message});
  for (const Case& c : cases) {
    PortableProjectionOptions options;
    options.source = c.source;
    // Needed for the last case, whose header event has to be projected for its range to be looked
    // at; the other cases hold no header events.
    options.include_header = true;
    auto projection = project_document(c.events, options);
    // Stops the test here, because the next line reads the error, which exists only on a failed
    // result.
    ASSERT_FALSE(projection.has_value()) << c.message;
    EXPECT_EQ(projection.error(), (PortableError{c.code, c.message}));
  }
  // The whole text and whole scalars are accepted.
  std::vector<core::NativeEvent> whole;
  // The accepted limits: an end equal to the text's length, and a start directly after the two
  // bytes of "é". The two ranges overlap, which is no ground for refusal.
  whole.push_back(native_event("a", one, byte_span(0, 6)));
  whole.push_back(native_event("b", one, byte_span(2, 6)));
  PortableProjectionOptions options;
  options.source = source;
  auto projection = project_document(whole, options);
  ASSERT_TRUE(projection.has_value());
  EXPECT_EQ(projection->events[0].span, "0:6");
  EXPECT_EQ(projection->events[1].span, "2:6");
}

TEST(DocumentProjection, HeaderPlaneWhenIncludedAndNotesWhenExcluded) {
  const core::CompileResult compiled = compile_ok(fixture("header.ovra"));
  // Header events come before the body and keep their ranges in the same artifact. List items
  // again have none, while the member x inside the second item has its own, 41:46.
  const PortableProjection included = project(compiled, true, true);
  EXPECT_EQ(test::lines_of(included.events),
            (std::vector<std::string>{
                "header:$.[\"ovra:mode\"] StringLiteral v=transport span=0:23",
                "header:$.[\"ovra:tags\"] ListNode span=24:48",
                "header:$.[\"ovra:tags\"][0] NumberLiteral v=1",
                "header:$.[\"ovra:tags\"][1] ObjectNode",
                "header:$.[\"ovra:tags\"][1].x NumberLiteral v=2 span=41:46",
                "$.x ListNode dt=list<g1> span=49:71",
                "$.x[0] NumberLiteral v=1",
                "$.x[1] NumberLiteral v=2",
            }));
  EXPECT_EQ(included.projection, "ovra.document.v1");

  // Neither source nor header here, so the notes below carry both kinds of loss: spans that are
  // not bound and header events that are dropped.
  const PortableProjection excluded = project(compiled, false, false);
  EXPECT_EQ(test::lines_of(excluded.events),
            (std::vector<std::string>{"$.x ListNode dt=list<g1>", "$.x[0] NumberLiteral v=1",
                                      "$.x[1] NumberLiteral v=2"}));
  EXPECT_FALSE(excluded.projection.has_value());
  EXPECT_FALSE(excluded.lossless);
  EXPECT_FALSE(excluded.exact_provenance);
  // The order is part of the expectation. Notes on native events come first, event by event and
  // with a source path; then those on the projected events, which have only a portable path, such
  // as the datatype note; last the single note for the header record, with no path at all. The
  // fields ovra:mode and ovra:tags get no notes of their own, only the items inside ovra:tags do.
  EXPECT_EQ(note_lines(excluded),
            (std::vector<std::string>{
                // Excluded header events have no portable path.
                "OXT_COMPAT_PROVENANCE_OMITTED span $.[\"ovra:tags\"][0] -",
                "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.[\"ovra:tags\"][0] -",
                "OXT_COMPAT_HEADER_EXCLUDED event $.[\"ovra:tags\"][0] -",
                "OXT_COMPAT_PROVENANCE_OMITTED span $.[\"ovra:tags\"][1] -",
                "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.[\"ovra:tags\"][1] -",
                "OXT_COMPAT_HEADER_EXCLUDED event $.[\"ovra:tags\"][1] -",
                "OXT_COMPAT_PROVENANCE_OMITTED span $.[\"ovra:tags\"][1].x -",
                "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.[\"ovra:tags\"][1].x -",
                "OXT_COMPAT_HEADER_EXCLUDED event $.[\"ovra:tags\"][1].x -",
                "OXT_COMPAT_PROVENANCE_OMITTED span $.x $.x",
                "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.x $.x",
                "OXT_COMPAT_PROVENANCE_OMITTED span $.x[0] $.x[0]",
                "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.x[0] $.x[0]",
                "OXT_COMPAT_PROVENANCE_OMITTED span $.x[1] $.x[1]",
                "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.x[1] $.x[1]",
                "OXT_COMPAT_DATATYPE_EXPANDED datatype - $.x",
                "OXT_COMPAT_HEADER_EXCLUDED header - -",
            }));
}

// A header field has no event of its own: a node literal there must get its node-head level from
// the header record, as a body binding's does from its event, or its items' paths go astray.
TEST(DocumentProjection, HeaderNodeLiteralsKeepTheirNodeHead) {
  // The same nested literal is bound in the header and in the body, so both groups must have the
  // same shape below their roots. A head's range covers the tag alone: "<" is byte 12 of the first
  // line, so the tag "a" is 13:14.
  const core::CompileResult compiled =
      compile_ok("ovra:deep = <a (<b (1)>)>\novra:list = [<c>]\nx = <a (<b (1)>)>\n");
  EXPECT_EQ(test::lines_of(project(compiled, true, true).events),
            (std::vector<std::string>{
                "header:$.[\"ovra:deep\"] NodeLiteral span=0:25",
                "header:$.[\"ovra:deep\"][0] NodeHead v=a span=13:14",
                "header:$.[\"ovra:deep\"][0][0] NodeLiteral",
                "header:$.[\"ovra:deep\"][0][0][0] NodeHead v=b span=17:18",
                "header:$.[\"ovra:deep\"][0][0][0][0] NumberLiteral v=1",
                "header:$.[\"ovra:list\"] ListNode span=26:43",
                "header:$.[\"ovra:list\"][0] NodeLiteral",
                "header:$.[\"ovra:list\"][0][0] NodeHead v=c span=40:41",
                "$.x NodeLiteral span=44:61",
                "$.x[0] NodeHead v=a span=49:50",
                "$.x[0][0] NodeLiteral",
                "$.x[0][0][0] NodeHead v=b span=53:54",
                "$.x[0][0][0][0] NumberLiteral v=1",
            }));
}

// The record and the native header events are merged by path. Where both have a path, the native
// value is used in the record's position; native events with no field in the record follow after
// the record's fields, and the body comes last.
TEST(DocumentProjection, NativeHeaderEventsTakeTheRecordsPlaceByPath) {
  const core::ParsedValue native = core::StringLiteral{"native", "\"native\"", '"'};
  std::vector<core::NativeEvent> events;
  events.push_back(native_event("ovra:mode", native, byte_span(0, 1), core::SourcePlane::kHeader));
  // The record has no field for this one, so it must be kept and placed behind the record's
  // fields. Its span does not show in the result, because no source is given.
  events.push_back(native_event("ovra:extra", native, byte_span(0, 1), core::SourcePlane::kHeader));
  events.push_back(native_event("a", core::NumberLiteral{"1"}, byte_span(0, 1)));
  core::HeaderFields header;
  // The names give the order of the fields. "mode" is listed twice but may be emitted once only,
  // and "apart" is missing, so its value has to be picked up after the named ones.
  header.field_names = {"mode", "version", "mode"};
  auto shared = [](core::ParsedValue v) {
    return core::SharedValue(std::make_shared<const core::ParsedValue>(std::move(v)));
  };
  // This value must not appear: the native event for the same path replaces it.
  header.field_values.emplace("mode", shared(core::StringLiteral{"record", "", '"'}));
  // A record value goes through the same normalizing as an event's, so 1.50 is emitted as 1.5. Its
  // datatype is found under the bare field name, without the "ovra:" prefix.
  header.field_values.emplace("version", shared(core::NumberLiteral{"1.50"}));
  header.field_values.emplace("apart", shared(core::NumberLiteral{"7"}));
  header.field_datatypes.emplace("version", "decimal");
  PortableProjectionOptions options;
  options.header = header;
  options.include_header = true;
  auto projection = project_document(events, options);
  ASSERT_TRUE(projection.has_value());
  EXPECT_EQ(test::lines_of(projection->events),
            (std::vector<std::string>{
                "header:$.[\"ovra:mode\"] StringLiteral v=native",
                "header:$.[\"ovra:version\"] NumberLiteral dt=decimal v=1.5",
                "header:$.[\"ovra:apart\"] NumberLiteral v=7",
                "header:$.[\"ovra:extra\"] StringLiteral v=native",
                "$.a NumberLiteral v=1",
            }));
}

TEST(DocumentProjection, AnEmptyDocumentIsLosslessAndExact) {
  // With no events there is nothing to lose or leave unbound, so both flags hold with or without a
  // source. For a document with events, leaving out the source makes exact_provenance false.
  for (bool with_source : {false, true}) {
    const PortableProjection p = project(compile_ok(""), with_source, false);
    EXPECT_TRUE(p.events.empty());
    EXPECT_TRUE(p.notes.empty());
    EXPECT_TRUE(p.lossless);
    EXPECT_TRUE(p.exact_provenance);
  }
}

// Binding the source does more than swap one note for another: the omitted span is noted ahead of
// the reduction, against the native event, while the retained span is noted after it, against the
// projected event.
TEST(CompatibilityNotes, OneBodyEventWithAndWithoutItsSource) {
  const core::CompileResult compiled = compile_ok("a = 1");
  EXPECT_EQ(note_lines(project(compiled, false, false)),
            (std::vector<std::string>{"OXT_COMPAT_PROVENANCE_OMITTED span $.a $.a",
                                      "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.a $.a"}));
  EXPECT_EQ(note_lines(project(compiled, true, false)),
            (std::vector<std::string>{"OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.a $.a",
                                      "OXT_COMPAT_UTF8_BYTE_SPAN_RETAINED span - $.a"}));
  // A reference into a list crosses no node head.
  for (const std::string& line :
       note_lines(project(compile_ok("l = [1, 2]\nr = ~l[1]"), true, false))) {
    // The search is for part of the code, so a reference translation note on either binding would
    // fail the test.
    EXPECT_EQ(line.find("REFERENCE"), std::string::npos) << line;
  }
}

// The tag takes index 0 under the node, so the child at native $.n[0] moves to $.n[0][0], and the
// reference to it moves along. The first five notes follow the native events. The rest follow the
// projected ones, where the head and the attribute k appear without a source path because they
// have no native event.
TEST(CompatibilityNotes, NodesAndAttributesInTheirPasses) {
  const PortableProjection p = project(compile_ok("n = <t @{k = 1} (2)>\nr = ~n[0]"), true, false);
  EXPECT_EQ(note_lines(p), (std::vector<std::string>{
                               "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.n $.n",
                               "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.n[0] $.n[0][0]",
                               "OXT_COMPAT_PATH_TRANSLATED path $.n[0] $.n[0][0]",
                               "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED key,value $.r $.r",
                               "OXT_COMPAT_REFERENCE_TRANSLATED value.segments $.r $.r",
                               "OXT_COMPAT_UTF8_BYTE_SPAN_RETAINED span - $.n",
                               "OXT_COMPAT_UTF8_BYTE_SPAN_RETAINED span - $.n[0]",
                               "OXT_COMPAT_NODE_HEAD_SYNTHESIZED NodeHead - $.n[0]",
                               "OXT_COMPAT_UTF8_BYTE_SPAN_RETAINED span - $.n[0].@.k",
                               "OXT_COMPAT_ATTRIBUTE_FLATTENED attributes - $.n[0].@.k",
                               "OXT_COMPAT_PROVENANCE_RANGE_OMITTED span - $.n[0][0]",
                               "OXT_COMPAT_UTF8_BYTE_SPAN_RETAINED span - $.r",
                           }));
}

// Every note code with its field label, provenance word and message, gathered from projections
// that make each of them.
TEST(CompatibilityNotes, EveryCodeCarriesItsLabelWordAndMessage) {
  using Row = std::tuple<std::string, std::string, std::string, std::string>;
  // A set, because the same row arises for many events and only the distinct ones matter.
  std::set<Row> seen;
  const core::CompileResult nodes = compile_ok(fixture("nodes.ovra"));
  const core::CompileResult header = compile_ok(fixture("header.ovra"));
  // Each projection adds rows the others cannot: without a source come the omitted spans, with the
  // header included the projected header rows, and with it left out the excluded ones.
  for (const PortableProjection& p :
       {project(nodes, false, false), project(header, true, true), project(header, true, false)}) {
    for (const CompatibilityNote& n : p.notes) {
      // This message names the two paths of its own reference, so each reference would add another
      // row. Only the one at $.r is kept, whose target goes from $.n[1] to $.n[0][1].
      if (n.code == "OXT_COMPAT_REFERENCE_TRANSLATED" && n.source_path != "$.r") continue;
      seen.emplace(n.code, n.field, n.provenance, n.message);
    }
  }
  // Two codes appear twice because their label and message differ: header excluded and header
  // projected each have one row for an event inside a field and one for the record.
  const std::set<Row> expected = {
      {"OXT_COMPAT_PROVENANCE_OMITTED", "span", "omitted",
       "The local source span is omitted because it is not bound to an immutable portable "
       "origin."},
      {"OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED", "key,value", "transformed",
       "Implementation-specific navigation fields and AST representation are reduced to portable "
       "OXT fields."},
      {"OXT_COMPAT_PATH_TRANSLATED", "path", "transformed",
       "The source occurrence path is translated through the explicit portable node-head level."},
      {"OXT_COMPAT_HEADER_EXCLUDED", "event", "omitted",
       "The synthetic OVRA header event is excluded by the default body-only projection."},
      {"OXT_COMPAT_HEADER_PROJECTED", "path", "transformed",
       "The recognized synthetic OVRA header event is moved to the header address plane."},
      {"OXT_COMPAT_REFERENCE_TRANSLATED", "value.segments", "transformed",
       "The reference target is translated from $.n[1] to $.n[0][1]."},
      {"OXT_COMPAT_UTF8_BYTE_SPAN_RETAINED", "span", "retained",
       "The native UTF-8 byte range is retained against the exact source artifact."},
      {"OXT_COMPAT_PROVENANCE_RANGE_OMITTED", "span", "omitted",
       "The exact source is identified, but this occurrence has no independently retained source "
       "range."},
      {"OXT_COMPAT_HEADER_PROJECTED", "header", "transformed",
       "The recognized OVRA header field is emitted in the header address plane."},
      {"OXT_COMPAT_NODE_HEAD_SYNTHESIZED", "NodeHead", "synthesized",
       "The implicit implementation node tag is emitted as an explicit portable NodeHead event."},
      {"OXT_COMPAT_ATTRIBUTE_FLATTENED", "attributes", "transformed",
       "The nested implementation attribute entry is emitted as an ordinary flat OXT event."},
      {"OXT_COMPAT_DATATYPE_EXPANDED", "datatype", "transformed",
       "The combined datatype descriptor is expanded into datatype, generics, and clarifiers."},
      {"OXT_COMPAT_HEADER_EXCLUDED", "header", "omitted",
       "The separate OVRA header is excluded by the default body-only projection."},
  };
  // Equality works in both directions: a row that is no longer produced fails, and so does a new
  // or reworded one.
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace ovra::portable
