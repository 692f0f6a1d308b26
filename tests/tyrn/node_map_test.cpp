// Event indexing (nodes, item nodes, attribute nodes, duplicates, malformed indexes, limits),
// the trailing-separator check, and the guarantees built from the node map.
#include "tyrn/node_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tyrn/guarantees.h"
#include "tyrn/node_table.h"
#include "validate_support.h"

namespace ovra::tyrn {
namespace {

using testing::value;

TyrnEvent event(std::vector<TyrnPathSegment> segments, TyrnValue v, std::uint64_t at = 0) {
  TyrnEvent e;
  e.segments = std::move(segments);
  e.value = std::move(v);
  e.span = TyrnSpan{at, at + 1};
  return e;
}

std::string findings(const std::vector<TyrnDiagnostic>& list) {
  std::string out;
  for (const TyrnDiagnostic& d : list) {
    out += d.code + "@" + d.path.value_or("-") +
           (d.span ? ":" + std::to_string(d.span->start) : "") + " ";
  }
  return out;
}

using S = TyrnPathSegment;

TEST(IndexEvents, NodesItemsAttributesAndDuplicates) {
  TyrnValue list = value("ListNode");
  list.items = {value("NumberLiteral", "1"), value("StringLiteral", std::nullopt, JsonValue("x"))};
  TyrnEvent with_attribute = event({S::member("a")}, value("StringLiteral", "v"), 20);
  with_attribute.identity = "id";
  with_attribute.datatype = "str";
  TyrnAttribute lang;
  lang.value = value("StringLiteral", "en");
  lang.attributes["script"].value = value("StringLiteral");
  with_attribute.attributes["lang"] = lang;
  TyrnValue object = value("ObjectNode");
  object.entries = {JsonValue("p"), JsonValue("q"), JsonValue("r")};

  const std::vector<TyrnEvent> events = {
      event({S::member("l"), S::position(1)}, value("BooleanLiteral", "true"), 5),
      event({S::member("l")}, list, 10),
      with_attribute,
      event({S::member("a")}, value("NumberLiteral", "9"), 30),  // duplicate path
      event({S::member("o")}, object, 40),
  };
  std::vector<TyrnDiagnostic> errors;
  NodeIndex index = index_events(events, ResourcePolicy{}, errors);
  EXPECT_EQ(findings(errors), "duplicate_binding@$.a:30 ");

  std::vector<std::string> paths(index.all_paths.begin(), index.all_paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"$.a", "$.a.@.lang", "$.a.@.lang.@.script", "$.l",
                                             "$.l[0]", "$.l[1]", "$.o"}));
  // The separate event wins over the item, whatever the order.
  EXPECT_EQ(index.nodes["$.l[1]"].kind, "BooleanLiteral");
  // Item nodes: the item's fields and the owner's span, nothing else.
  const TyrnNode& item = index.nodes["$.l[0]"];
  EXPECT_EQ(item.text, "1");
  EXPECT_EQ(item.span, (TyrnSpan{10, 11}));
  EXPECT_FALSE(item.datatype || item.identity);
  // The first of two events at one path is the node.
  const TyrnNode& a = index.nodes["$.a"];
  EXPECT_EQ(a.text, "v");
  EXPECT_EQ(a.identity, "id");
  EXPECT_EQ(a.attributes.at("lang").text, "en");
  EXPECT_EQ(a.attributes.at("lang").attributes.at("script").text, "");
  EXPECT_FALSE(index.nodes["$.a.@.lang"].span);
  EXPECT_EQ(index.child_counts, (ChildCountMap{{"$.l", 2}, {"$.o", 3}}));
}

TEST(IndexEvents, MalformedIndexesAndLimits) {
  auto bad_index = [](std::optional<JsonValue> index) {
    return event({S::member("x"), S{"index", std::nullopt, std::move(index)},
                  S{"index", std::nullopt, std::nullopt}},
                 value("NumberLiteral", "1"));
  };
  std::vector<TyrnEvent> events = {bad_index(JsonValue(std::int64_t{-1})),
                                   bad_index(JsonValue(1.5)), bad_index(JsonValue("1")),
                                   bad_index(JsonValue(1.0))};
  std::vector<TyrnDiagnostic> errors;
  index_events(events, ResourcePolicy{}, errors);
  // One finding per event, though each has two bad segments; -1, 1.5, "1" and 1.0 all count.
  EXPECT_EQ(findings(errors),
            "invalid_index_format@$.x[-1][?]:0 invalid_index_format@$.x[1.5][?]:0 "
            "invalid_index_format@$.x[1][?]:0 invalid_index_format@$.x[1.0][?]:0 ");

  ResourcePolicy limits;
  limits.max_path_length = 4;
  limits.max_container_children_default = 1;
  TyrnValue list = value("TupleLiteral");
  list.items = {value("A"), value("B")};
  errors.clear();
  NodeIndex index = index_events(
      {event({S::member("abc")}, list, 7), event({S::member("b")}, list)}, limits, errors);
  EXPECT_EQ(findings(errors),
            "invalid_schema_policy@$.abc:7 invalid_schema_policy@$.abc:7 "
            "invalid_schema_policy@$.b:0 ");
  EXPECT_TRUE(index.nodes.contains("$.abc[1]"));  // still indexed, items included
}

TEST(TrailingSeparators, SeverityAndDatatype) {
  auto separated = [](std::string text, std::optional<std::string> datatype) {
    TyrnEvent e = event({S::member("s")}, value("SeparatorLiteral", text, JsonValue(text)), 3);
    e.datatype = std::move(datatype);
    return e;
  };
  struct Case {
    std::string text;
    std::optional<std::string> datatype;
    bool finding;
  };
  const std::vector<Case> cases = {
      {"a;b;", R"(sep[",", ";"])", true},
      {"a;b", R"(sep[",", ";"])", false},
      {"a,", R"(sep[","]  )", true},
      {"a,", R"( sep[","])", false},
      {"a,", "sep[,]", false},
      {"a,", R"(Sep[","])", false},
      {"a,", std::nullopt, false},
      {"", R"(sep[","])", false},
      {"aé", R"(sep["é", "ab", 3])", true},
      {"a,", R"(sep["ab"])", false},
      {"a,", "sep[]", false},
  };
  for (const Case& c : cases) {
    std::vector<TyrnDiagnostic> errors, warnings;
    check_trailing_separators({separated(c.text, c.datatype)}, "warn", errors, warnings);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(findings(warnings), c.finding ? "trailing_separator_delimiter@$.s:3 " : "")
        << c.text << " " << c.datatype.value_or("-");
  }
  const std::vector<TyrnEvent> two = {separated("a,", R"(sep[","])"),
                                      separated("a,", R"(sep[","])")};
  std::vector<TyrnDiagnostic> errors, warnings;
  check_trailing_separators(two, "error", errors, warnings);
  EXPECT_EQ(errors.size(), 2u);  // duplicates are walked too
  for (const char* off : {"", "Warn", "errors"}) {
    errors.clear();
    check_trailing_separators(two, off, errors, warnings);
    EXPECT_TRUE(errors.empty());
  }
}

TEST(Guarantees, FactsPerKind) {
  NodeMap nodes;
  auto node = [](std::string kind, std::optional<std::string> text, std::optional<JsonValue> json) {
    TyrnNode n;
    n.kind = std::move(kind);
    n.text = std::move(text);
    n.json = std::move(json);
    return n;
  };
  nodes["$.i"] = node("NumberLiteral", "7", JsonValue("7"));
  nodes["$.big"] = node("NumberLiteral", "1e1000000", JsonValue("1e1000000"));
  nodes["$.frac"] = node("NumberLiteral", "1.5", JsonValue("1.5"));
  nodes["$.whole"] = node("NumberLiteral", "1_500.0", std::nullopt);
  nodes["$.u"] = node("NumberLiteral", std::nullopt, JsonValue(std::uint64_t{3}));
  nodes["$.d"] = node("NumberLiteral", std::nullopt, JsonValue(2.25));
  nodes["$.n"] = node("IntegerLiteral", std::nullopt, std::nullopt);
  nodes["$.f"] = node("FloatLiteral", "2.0", std::nullopt);
  nodes["$.s"] = node("StringLiteral", "a", JsonValue("a"));
  nodes["$.empty"] = node("StringLiteral", "", JsonValue(""));
  nodes["$.b"] = node("BooleanLiteral", "true", JsonValue(true));
  nodes["$.o"] = node("ObjectNode", std::nullopt, std::nullopt);
  PathSet all;
  for (const auto& [path, n] : nodes) all.insert(path);
  all.insert("$.no_node");

  std::vector<TyrnDiagnostic> warnings;
  push_diagnostic(warnings, "trailing_separator_delimiter", "$.x");
  TyrnValidationResult ok = collect_value_facts({}, warnings, all, nodes);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.warnings.size(), 1u);
  using F = std::vector<std::string>;
  const F integer = {"present", "integer-representable", "float-representable"};
  const F number = {"present", "float-representable"};
  EXPECT_EQ(ok.guarantees, (TyrnGuarantees{{"$.big", integer},
                                           {"$.d", number},
                                           {"$.f", number},
                                           {"$.frac", number},
                                           {"$.i", integer},
                                           {"$.n", integer},
                                           {"$.s", {"present", "non-empty-string"}},
                                           {"$.u", integer},
                                           {"$.whole", integer}}));

  std::vector<TyrnDiagnostic> errors;
  push_policy_diagnostic(errors, "$");
  TyrnValidationResult failed = collect_value_facts(errors, {}, all, nodes);
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.guarantees.empty());
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0],
            (TyrnDiagnostic{std::nullopt, "invalid_schema_policy", "schema_validation", "$"}));
}

// The radix order of the node table against a plain sort: prefixes of each other, texts that
// differ only past 8, 16 or more bytes, zero bytes, and ranges large enough to be bucketed.
TEST(NodeTable, PathOrderIsByteOrder) {
  std::vector<std::string> owned = {"$",
                                    "$.a",
                                    "$.a.b",
                                    "$.a0",
                                    "$.a[0]",
                                    "$.ab",
                                    "$.a[10]",
                                    "$.a[2]",
                                    std::string("$.a\0b", 5),
                                    std::string("$.a\0", 4),
                                    "$.record_1234567.name",
                                    "$.record_1234567.note",
                                    "$.record_1234567",
                                    "$.record_12345678"};
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string((i * 7919) % 1000);
    owned.push_back("$.record_" + n);
    owned.push_back("$.record_" + n + ".tags[" + std::to_string(i % 12) + "]");
    owned.push_back("$.same_long_prefix_of_thirty_bytes_" + n);
  }
  std::sort(owned.begin(), owned.end());
  owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
  std::vector<std::string> shuffled = owned;
  std::reverse(shuffled.begin(), shuffled.end());
  std::rotate(shuffled.begin(), shuffled.begin() + 37, shuffled.end());
  std::vector<std::string_view> texts(shuffled.begin(), shuffled.end());
  std::vector<std::uint32_t> ids(texts.size());
  for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  sort_by_path_text(ids, texts);
  std::vector<std::string> sorted;
  for (std::uint32_t id : ids) sorted.emplace_back(texts[id]);
  EXPECT_EQ(sorted, owned);
}

}  // namespace
}  // namespace ovra::tyrn
