// Schema paths: reading, writing and splitting path texts, reference chains, and selector
// expansion over a node map (attribute spaces, quoted and control-character keys, failures).
#include "tyrn/schema_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tyrn/node_table.h"
#include "tyrn/resource_policy.h"

namespace ovra::tyrn {
namespace {

std::string segments_text(const std::vector<TyrnPathSegment>& segments) {
  std::string out;
  for (const TyrnPathSegment& s : segments) {
    out += s.kind + ":" + (s.key ? *s.key : s.index ? json_text(*s.index) : "?") + " ";
  }
  return out;
}

TEST(SchemaPath, SplitSegments) {
  struct Case {
    const char* path;
    const char* segments;  // nullptr: does not read
    const char* last;
  };
  const std::vector<Case> cases = {
      {"$.a[3].@.k", "member:a index:3 attribute:k ", "k"},
      {"$.a[+7]", "member:a index:7 ", "+7"},
      {"$.1a", "member:1a ", "1a"},
      {"$", "", ""},
      {"", "", ""},
      {R"($.["a b"].@.["x\"y"])", "member:a b attribute:x\"y ", "x\"y"},
      {R"($.["\u00e9"])", "member:é ", "é"},
      {"$[18446744073709551615]", "index:18446744073709551615 ", "18446744073709551615"},
      {"$[18446744073709551616]", nullptr, ""},
      {"$.a[]", nullptr, ""},
      {"$.a[-1]", nullptr, ""},
      {"$.a[x]", nullptr, ""},
      {"$.1a.@x", nullptr, ""},
      {"$.a!", nullptr, ""},
      {"$.[\"a\"", nullptr, ""},
      {"$.[\"a\nb\"]", nullptr, ""},  // a raw line feed is not a JSON string
  };
  for (const Case& c : cases) {
    auto split = split_path_segments(c.path);
    if (c.segments == nullptr) {
      EXPECT_FALSE(split) << c.path;
      continue;
    }
    ASSERT_TRUE(split) << c.path;
    EXPECT_EQ(segments_text(split->segments), c.segments) << c.path;
    EXPECT_EQ(split->last, c.last) << c.path;
  }
}

TEST(SchemaPath, WriteAndReadBack) {
  const std::vector<TyrnPathSegment> segments = {
      TyrnPathSegment::member("a"),       TyrnPathSegment::member("1a"),
      TyrnPathSegment::member("b\\c\"d"), TyrnPathSegment::position(4),
      TyrnPathSegment::attribute("lang"), TyrnPathSegment::attribute("x y"),
      TyrnPathSegment::member(""),
  };
  const std::string text = path_text_from_segments(segments);
  EXPECT_EQ(text, R"($.a.["1a"].["b\\c\"d"][4].@.lang.@.["x y"].[""])");
  auto back = split_path_segments(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->segments, segments);

  // Index segments: a number as its JSON text, a string as written, anything else as "?".
  EXPECT_EQ(path_text_from_segments({{"index", std::nullopt, JsonValue("x")},
                                     {"index", std::nullopt, std::nullopt},
                                     {"index", std::nullopt, JsonValue(true)},
                                     {"index", std::nullopt, JsonValue(std::int64_t{-1})},
                                     {"other", std::string("k"), std::nullopt}}),
            "$[x][?][?][-1]");
  // A line feed is written unescaped and does not read back.
  const std::string with_line_feed = path_text_from_segments({TyrnPathSegment::member("a\nb")});
  EXPECT_EQ(with_line_feed, "$.[\"a\nb\"]");
  EXPECT_FALSE(split_path_segments(with_line_feed));

  EXPECT_EQ(reference_target_text({TyrnReferenceMember{"a"}, TyrnReferenceIndex{2},
                                   TyrnReferenceAttribute{"attr", "k-1"}}),
            R"($.a[2].@.["k-1"])");
  EXPECT_EQ(format_attribute_path("$.a", "k"), "$.a.@.k");
}

TEST(SchemaPath, ParentAndAttributeSplits) {
  EXPECT_EQ(parent_path_text("$"), "$");
  EXPECT_EQ(parent_path_text(""), "$");
  EXPECT_EQ(parent_path_text("$.a"), "$");
  EXPECT_EQ(parent_path_text("$.a.@.k"), "$.a");
  EXPECT_EQ(parent_path_text("$.a[0][1]"), "$.a[0]");
  EXPECT_EQ(parent_path_text("$.a[x]"), "$.a");  // the index's content is not judged here
  EXPECT_EQ(parent_path_text("$.a!"), std::nullopt);

  using Split = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_attribute_path("$.a.@.k"), (Split{{"$.a", "k"}}));
  EXPECT_EQ(split_attribute_path("$.a.@.k.@.[\"x\"]"), (Split{{"$.a.@.k", "x"}}));
  EXPECT_EQ(split_attribute_path("$.a.@.k[0]"), std::nullopt);
  EXPECT_EQ(split_attribute_path("$.a"), std::nullopt);
  EXPECT_TRUE(is_plain_key("_a1"));
  EXPECT_FALSE(is_plain_key("1a"));
  EXPECT_FALSE(is_plain_key(""));
  EXPECT_FALSE(is_plain_key("a-b"));
}

TyrnNode value_node(std::string kind, std::string text = "") {
  TyrnNode node;
  node.kind = std::move(kind);
  node.text = std::move(text);
  return node;
}

TyrnNode reference_to(std::string key) {
  TyrnNode node = value_node("PointerReference");
  node.reference = std::vector<TyrnReferenceSegment>{TyrnReferenceMember{std::move(key)}};
  return node;
}

TEST(SchemaPath, ResolveReferenceChains) {
  // r0 -> r1 -> ... -> r63 -> v: 64 references ending at a value.
  NodeMap nodes;
  for (int i = 0; i < 64; ++i) {
    nodes["$.r" + std::to_string(i)] = reference_to(i == 63 ? "v" : "r" + std::to_string(i + 1));
  }
  nodes["$.v"] = value_node("NumberLiteral", "7");
  PathSet visited;
  bool exhausted = false;
  auto end = resolve_reference(nodes["$.r0"], nodes, visited, 64, exhausted);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->text, "7");
  EXPECT_FALSE(exhausted);
  EXPECT_TRUE(visited.empty());
  // One reference more than the budget.
  nodes["$.extra"] = reference_to("r0");
  EXPECT_FALSE(resolve_reference(nodes["$.extra"], nodes, visited, 64, exhausted));
  EXPECT_TRUE(exhausted);
  EXPECT_TRUE(visited.empty());

  // A cycle, a missing target, a reference without target, a plain value.
  nodes["$.a"] = reference_to("b");
  nodes["$.b"] = reference_to("a");
  exhausted = false;
  EXPECT_FALSE(resolve_reference(nodes["$.a"], nodes, visited, 64, exhausted));
  EXPECT_FALSE(exhausted);
  EXPECT_TRUE(visited.empty());
  EXPECT_FALSE(resolve_reference(reference_to("nowhere"), nodes, visited, 64, exhausted));
  EXPECT_FALSE(resolve_reference(value_node("CloneReference"), nodes, visited, 64, exhausted));
  EXPECT_EQ(resolve_reference(nodes["$.v"], nodes, visited, 64, exhausted), nodes["$.v"]);
  EXPECT_FALSE(resolve_reference(nodes["$.v"], nodes, visited, 0, exhausted));
  EXPECT_TRUE(exhausted);
}

TEST(SchemaPath, AttributeNodesAtEveryDepth) {
  TyrnAttributeNodes attributes;
  TyrnAttributeNode& lang = attributes["lang"];
  lang.kind = "StringLiteral";
  lang.text = "en";
  lang.attributes["note x"].kind = "NumberLiteral";
  NodeMap nodes;
  nodes["$.a.@.lang"] = value_node("Stale");
  add_attribute_nodes("$.a", attributes, nodes);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes["$.a.@.lang"].kind, "StringLiteral");
  EXPECT_EQ(nodes["$.a.@.lang"].attributes.size(), 1u);
  EXPECT_EQ(nodes[R"($.a.@.lang.@.["note x"])"].kind, "NumberLiteral");
  EXPECT_FALSE(nodes["$.a.@.lang"].span);
}

class SelectorExpansion : public ::testing::Test {
 protected:
  void SetUp() override {
    auto add = [this](std::string path, std::string kind, std::optional<std::string> datatype) {
      TyrnNode node = value_node(std::move(kind));
      node.datatype = std::move(datatype);
      nodes_[std::move(path)] = std::move(node);
    };
    add("$.items", "ListNode", "list");
    add("$.items[0]", "NumberLiteral", std::nullopt);
    add("$.items[1]", "StringLiteral", std::nullopt);
    add("$.user", "ObjectNode", std::nullopt);
    add("$.user.name", "StringLiteral", "Str<8>");
    add("$.user.name.@.lang", "StringLiteral", std::nullopt);
    add("$.[\"odd key\"]", "BooleanLiteral", std::nullopt);
    add("$.[\"line\nfeed\"]", "StringLiteral", std::nullopt);
    add("$.deep.x", "NumberLiteral", std::nullopt);  // "$.deep" has no node of its own
  }

  std::string expand(std::string_view selector) {
    std::vector<TyrnDiagnostic> errors;
    auto paths = build_canonical_paths(selector, nodes_, errors);
    if (!paths) {
      EXPECT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].code, "invalid_schema_policy");
      EXPECT_EQ(errors[0].path, std::string(selector));
      EXPECT_FALSE(errors[0].span);
      return "(failed)";
    }
    EXPECT_TRUE(errors.empty());
    std::string out;
    for (const std::string& path : *paths) out += (out.empty() ? "" : " ") + path;
    return out;
  }

  NodeMap nodes_;
};

TEST_F(SelectorExpansion, MatchesNodePaths) {
  EXPECT_EQ(expand("$.items.*"), "$.items[0] $.items[1]");
  EXPECT_EQ(expand("$.items[1]"), "$.items[1]");
  EXPECT_EQ(expand("$.user.name"), "$.user.name");
  EXPECT_EQ(expand("$.user.name#Str"), "$.user.name");
  EXPECT_EQ(expand("$.*%stringLiteral"), "");
  EXPECT_EQ(expand("$.user.*%StringLiteral"), "$.user.name");
  EXPECT_EQ(expand("$.user.name.@"), "$.user.name.@");  // an attribute-space node
  EXPECT_EQ(expand("$.user.name.@.lang"), "$.user.name.@.lang");
  EXPECT_EQ(expand("$.deep"), "$.deep");  // a prefix without a node of its own
  EXPECT_EQ(expand("$.[\"odd key\"]"), "$.[\"odd key\"]");
  EXPECT_EQ(expand("$.missing"), "");
  // A key holding a line feed is still in the namespace, under its own path text.
  EXPECT_EQ(expand("$.[\"line\\nfeed\"]"), "$.[\"line\nfeed\"]");
  EXPECT_EQ(expand("$.*"), "$.[\"line\nfeed\"] $.[\"odd key\"] $.deep $.items $.user");
}

TEST_F(SelectorExpansion, RefusedSelectors) {
  for (const char* selector : {"?.a", "$.user.^", "not an address", "$.a[", ""}) {
    EXPECT_EQ(expand(selector), "(failed)") << selector;
  }
}

TEST_F(SelectorExpansion, OneIndexServesEverySelector) {
  SelectorIndex index(nodes_);
  std::vector<TyrnDiagnostic> errors;
  EXPECT_EQ(index.expand("$.items[0]", errors)->size(), 1u);
  EXPECT_EQ(index.expand("$.user.*", errors)->size(), 1u);
  EXPECT_FALSE(index.expand("?", errors));
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(SelectorExpansion, ChildrenSelectorsAgreeWithTheNamespace) {
  // Paths that put the shortcut's walk to the test: a prefix that is a text prefix of a sibling
  // ("$.a", "$.a-b"), positions at the root and below, attribute spaces, quoted keys, a parent
  // that no node binds, a key holding the prefix's text.
  for (const char* path : {"$[0]", "$[2].x", "$.a", "$.a-b.c", "$.a.b", "$.a.b.c[4]", "$.a.@.x",
                           "$.@.top", "$.a[1]", R"($.["a.b"].c)", R"($.a.["q k"])", "$.ab.c",
                           "$.deep.x[3]", "$.items[10]"}) {
    nodes_[path] = value_node("NumberLiteral");
  }
  SelectorIndex index(nodes_);
  for (const char* selector : {"$.*", "$.a.*", "$.a.b.*", "$.a.b.c.*", "$.items.*", "$.user.*",
                               "$.user.name.*", "$.deep.*", "$.deep.x.*", "$.missing.*",
                               R"($.["odd key"].*)", R"($.["a.b"].*)", "$.a-b.*", "$.ab.*"}) {
    std::vector<TyrnDiagnostic> errors;
    std::vector<TyrnDiagnostic> through_errors;
    EXPECT_EQ(index.expand(selector, errors),
              index.expand_through_namespace(selector, through_errors))
        << selector;
    EXPECT_EQ(errors, through_errors) << selector;
  }
}

// Over a node table, the matches with node ids are expand's paths, in its order, and each id
// given is the table's node of that path. The paths include children that are cut from longer
// paths ("$.a" from "$.a[1]") and that come out of byte order ("$.a0" before "$.a").
TEST(SelectorTable, MatchesWithNodeIdsAgreeWithThePaths) {
  std::vector<TyrnEvent> events;
  for (const char* path : {"$[0]", "$[2].x", "$.a[1]", "$.a0", R"($.["a-b"].c)", "$.a.b",
                           "$.a.b.c[4]",
                           "$.a.@.x", R"($.["a.b"].c)", R"($.a.["q k"])", "$.ab", "$.ab.c",
                           "$.deep.x[3]", "$.items[10]", "$.items[9]", "$.items"}) {
    std::optional<SplitPath> split = split_path_segments(path);
    ASSERT_TRUE(split) << path;
    TyrnEvent event;
    event.segments = split->segments;
    event.value.kind = "NumberLiteral";
    event.value.text = "1";
    events.push_back(std::move(event));
  }
  std::vector<TyrnDiagnostic> table_errors;
  const NodeTable table(events, ResourcePolicy{}, table_errors);
  const SelectorIndex index(table);
  for (const char* selector : {"$.*", "$.a.*", "$.a.b.*", "$.items.*", "$.deep.*", "$.missing.*",
                               R"($.["a.b"].*)", "$.ab.*", "$.*%NumberLiteral", "?", "$.a"}) {
    std::vector<TyrnDiagnostic> errors;
    std::vector<TyrnDiagnostic> match_errors;
    const std::optional<PathSet> paths = index.expand(selector, errors);
    const std::optional<SelectorIndex::Matches> matches = index.expand_matches(selector, match_errors);
    EXPECT_EQ(errors, match_errors) << selector;
    ASSERT_EQ(paths.has_value(), matches.has_value()) << selector;
    if (!paths) continue;
    std::vector<std::string> from_matches;
    for (const SelectorIndex::Match& match : matches->matches) {
      from_matches.emplace_back(match.path);
      if (match.id != NodeTable::kAbsent) {
        EXPECT_EQ(table.find(match.path), match.id) << match.path;
      }
    }
    EXPECT_EQ(from_matches, std::vector<std::string>(paths->begin(), paths->end())) << selector;
  }
}

TEST(SelectorScale, WideAndDeepNodeMaps) {
  // 200000 siblings: the namespace is built through indexes, not a scan per child.
  NodeMap wide;
  for (int i = 0; i < 200000; ++i) wide["$.k" + std::to_string(i)] = value_node("NumberLiteral");
  std::vector<TyrnDiagnostic> errors;
  SelectorIndex index(wide);
  EXPECT_EQ(index.expand("$.*", errors)->size(), 200000u);
  EXPECT_EQ(index.expand("$.k199999", errors)->size(), 1u);
  // A path 3000 steps deep.
  NodeMap deep;
  std::string path = "$";
  for (int i = 0; i < 3000; ++i) path += ".a";
  deep[path] = value_node("NumberLiteral");
  auto all = SelectorIndex(deep).expand("$.**", errors);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3000u);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace ovra::tyrn
