// The projection rules as the document projection applies them (no source, body only): paths
// through the node-head level, kinds and values, attribute flattening, reference targets and
// datatype expansion.
#include <gtest/gtest.h>

#include <filesystem>

#include "portable/portable_test_support.h"
#include "portable/projection_rules.h"

namespace ovra::portable {
namespace {

using test::compile_ok;

// Default options give neither source nor header, so the lines show no ranges and no header
// addresses. A failed projection is recorded and yields an empty list, which keeps the result from
// being dereferenced.
std::vector<std::string> body_lines(const std::string& source) {
  core::CompileResult compiled = compile_ok(source);
  auto projection = project_document(compiled.events, PortableProjectionOptions{});
  EXPECT_TRUE(projection.has_value());
  if (!projection) return {};
  return test::lines_of(projection->events);
}

std::string fixture(const char* name) {
  return test::read_file(std::filesystem::path(OVRA_TEST_DATA) / "portable" / name);
}

// Each node literal crossed adds one [0] for its head, and the child's native index follows it:
// native $.n[1][1] crosses two nodes and becomes $.n[0][1][0][1]. Attributes of a node hang on its
// head, in the order written, here b before a.
TEST(ProjectionRules, NodeLiteralsGetTheirHeadLevelAtEveryDepth) {
  EXPECT_EQ(body_lines(fixture("nodes.ovra")),
            (std::vector<std::string>{
                "$.n NodeLiteral",
                "$.n[0] NodeHead v=t",
                "$.n[0].@.b NumberLiteral v=1",
                "$.n[0].@.a NumberLiteral v=2",
                "$.n[0][0] NumberLiteral v=1",
                "$.n[0][1] NodeLiteral",
                "$.n[0][1][0] NodeHead v=u",
                "$.n[0][1][0][0] NumberLiteral v=3",
                "$.n[0][1][0][1] NumberLiteral v=4",
                "$.deep NodeLiteral",
                "$.deep[0] NodeHead v=a",
                "$.deep[0][0] NodeLiteral",
                "$.deep[0][0][0] NodeHead v=b",
                "$.deep[0][0][0][0] NodeLiteral",
                "$.deep[0][0][0][0][0] NodeHead v=c",
                "$.deep[0][0][0][0][0][0] NumberLiteral v=1",
                // References into nodes follow the head level.
                "$.r CloneReference v=$.n[0][1]",
                "$.s PointerReference v=$.n[0][1][0][1]",
                // Under a key holding a tab: the node is found, the target quoted canonically.
                "$.[\"n\\tx\"] NodeLiteral",
                "$.[\"n\\tx\"][0] NodeHead v=t",
                "$.[\"n\\tx\"][0][0] NumberLiteral v=1",
                "$.w CloneReference v=$.[\"n\\tx\"][0][0]",
            }));
}

// The three ways to a portable path agree: from scratch, through the kept prefixes of the event
// before, and as native path text (the same text while keys are plain).
TEST(ProjectionRules, PathsThroughTheNodeHeadLevelAgreeHoweverBuilt) {
  // The added binding puts a node inside nested lists. List levels add nothing to a path, so only
  // the step into the node gains a [0].
  const core::CompileResult compiled = compile_ok(fixture("nodes.ovra") + "l = [[1, <v (2)>]]\n");
  // The index is built from the complete event list before any path is asked for, since it tells
  // which paths hold node literals.
  const auto index =
      detail::NodeLiteralIndex::build(compiled.events, detail::NodeLiteralIndex::Plane::kAll);
  // One instance serves the whole loop, because it reuses prefixes from earlier events. Making it
  // anew for each event would leave that reuse untested.
  detail::NativePathBuilders builders(index);
  std::vector<std::string> texts;
  for (const core::NativeEvent& e : compiled.events) {
    const detail::NativeSteps steps = detail::event_path(e);
    const std::string scratch = detail::path_builder_from_native(steps, index).text;
    EXPECT_EQ(builders.builder_for(steps, detail::is_container(e.value())).text, scratch);
    // Quoted keys are left out of this comparison: a key holding a tab need not be spelled the
    // same in native path text as in the canonical form.
    if (scratch.find('"') == std::string::npos) {
      EXPECT_EQ(detail::portable_native_path_text(steps, index), scratch);
    }
    texts.push_back(scratch);
  }
  // The last event is the 2 inside the node, native $.l[0][1][0]: two list steps stay as they are,
  // then comes the head's [0], then the child's own index.
  EXPECT_EQ(texts.back(), "$.l[0][1][0][0]");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "$.n[0][1][0][1]"), texts.end());
}

// An attribute's value is expanded as fully as a binding's, directly after the value it belongs
// to. A node inside it gets its head level too, so the 3 lies at $.a.@.note[1][0][0], and the
// pointer at $.p must name that same path.
TEST(ProjectionRules, AttributesAreFlattenedInWrittenOrderWithTheirValues) {
  EXPECT_EQ(body_lines(fixture("attributes.ovra")),
            (std::vector<std::string>{
                "$.a NumberLiteral dt=int v=5",
                "$.a.@.note ListNode",
                "$.a.@.note[0] NumberLiteral v=1",
                "$.a.@.note[1] NodeLiteral",
                "$.a.@.note[1][0] NodeHead v=u",
                "$.a.@.note[1][0][0] NumberLiteral v=3",
                // A key holding a tab: canonical quoting in the event path and in the target.
                "$.a.@.[\"k\\tq\"] NumberLiteral v=2",
                "$.a.@.obj ObjectNode",
                "$.a.@.obj.x NumberLiteral v=1",
                "$.p PointerReference v=$.a.@.note[1][0][0]",
                "$.s PointerReference v=$.a.@.[\"k\\tq\"]",
                "$.[\"t\\tab\"] NumberLiteral v=1",
                "$.u CloneReference v=$.[\"t\\tab\"]",
                "$.l ListNode",
                // An element's head gives its identity, datatype and attributes.
                "$.l[0] NumberLiteral dt=int id=id v=7",
                "$.l[0].@.k NumberLiteral v=1",
                "$.l[1] NumberLiteral v=8",
            }));
}

// Lines without a value are containers (tuple, object, list), whose content follows as events of
// their own, as in $.o, $.o.y, $.o.y.z and $.o.y.z[0].
TEST(ProjectionRules, LiteralValuesAreNormalizedPerKind) {
  EXPECT_EQ(body_lines(fixture("literals.ovra")),
            (std::vector<std::string>{
                "$.h HexLiteral v=ffa0",
                "$.r RadixLiteral v=1_A.b",
                "$.d WTCDateTimeLiteral v=2020-01-01T00:00:00&local",
                "$.e DateTimeLiteral v=2020-01-01T00:00:00Z",
                "$.z NullLiteral v=none",
                "$.q NullLiteral v=why",
                "$.n NumberLiteral v=1000.5e3",
                "$.m NumberLiteral v=42",
                "$.t TupleLiteral",
                "$.t[0] NumberLiteral v=1",
                "$.t[1] StringLiteral v=s",
                "$.t[2] BooleanLiteral v=true",
                "$.o ObjectNode",
                "$.o.x NumberLiteral v=1",
                "$.o.y ObjectNode",
                "$.o.y.z ListNode",
                "$.o.y.z[0] NumberLiteral v=2",
                "$.sym SymbolicLiteral v=s|t",
                "$.enc EncodingLiteral v=SGVsbG8=",
                "$.sep SeparatorLiteral v=-",
                "$.tog ToggleLiteral v=on",
                "$.adr KivroAddressLiteral v=$.o.y",
            }));
}

TEST(ProjectionRules, ReferenceTargetsAndDatatypesOutsideCompiledInput) {
  // An empty index knows no node literals, so no head level is inserted and the index 2 below
  // stays [2].
  const detail::NodeLiteralIndex none;
  // No segments at all means the root itself.
  EXPECT_EQ(detail::translate_reference_target({}, none), "$");
  const std::vector<core::ReferenceSegment> quoted = {
      {core::ReferenceSegmentKind::kMember, "a b", 0},
      {core::ReferenceSegmentKind::kAttribute, "q\"\\", 0},
      {core::ReferenceSegmentKind::kIndex, "", 2}};
  // In a raw string the backslashes are characters of the expected text: the quote and the
  // backslash in the attribute key are each escaped by one, while "a b" is quoted only for its
  // space.
  EXPECT_EQ(detail::translate_reference_target(quoted, none), R"($.["a b"].@.["q\"\\"][2])");

  detail::DatatypeExpander expander;
  const oxt::OxtDatatype list = expander.expand("list<int>");
  EXPECT_EQ(list.name, "list");
  ASSERT_EQ(list.generics.size(), 1u);
  // Nested deeper than the default generic depth: the whole text is the name.
  const oxt::OxtDatatype deep = expander.expand("list<list<list<int>>>");
  EXPECT_EQ(deep.name, "list<list<list<int>>>");
  EXPECT_TRUE(deep.generics.empty());
  // Asked again after the text that was too deep, the same expander must give an equal answer, so
  // nothing kept from that call may leak into this one.
  EXPECT_EQ(expander.expand("list<int>"), list);
}

TEST(ProjectionRules, AttributeOrderTakesTheWrittenKeysFirstThenByteOrder) {
  core::AttributeMap map;
  // Inserted in an order that is not byte order, so the first expectation cannot pass by mere
  // insertion order. The entries are empty, since only the keys are compared.
  for (const char* key : {"c", "a", "b"}) map.insert(key, core::AttributeEntry{});
  auto keys = [&](std::vector<std::string> order) {
    std::string out;
    for (const core::AttributeMapItem* item : detail::ordered_attribute_keys(map, order)) {
      out += item->key;
    }
    return out;
  };
  EXPECT_EQ(keys({}), "abc");
  // "c" is taken first, "x" is skipped because the map has no such key, and the second "c" adds
  // nothing; the remaining "a" and "b" follow in byte order.
  EXPECT_EQ(keys({"c", "x", "c"}), "cab");
  EXPECT_EQ(keys({"b", "c", "a"}), "bca");
}

}  // namespace
}  // namespace ovra::portable
