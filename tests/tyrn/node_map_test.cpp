// Event indexing (nodes, item nodes, attribute nodes, duplicates, malformed indexes, limits),
// the trailing-separator check, and the guarantees built from the node map.
#include "tyrn/node_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tyrn/guarantees.h"
#include "tyrn/node_table.h"
#include "tyrn/schema_path.h"
#include "validate_support.h"

namespace ovra::tyrn {
namespace {

using testing::value;

// Builds events and nodes by hand and checks what the index, the separator check and the guarantee
// collector make of them. event() gives an event a one-unit span starting at `at`, and findings()
// prints that start, so one string comparison covers the code, path, source event and order of the
// diagnostics. The index tests pass events through index_events or a NodeTable, while the
// guarantee tests skip indexing and fill a NodeMap directly. For ordering, sort_by_path_text is
// first held against std::sort and then serves as the reference for the order a whole NodeTable
// reports.
TyrnEvent event(std::vector<TyrnPathSegment> segments, TyrnValue v, std::uint64_t at = 0) {
  TyrnEvent e;
  e.segments = std::move(segments);
  e.value = std::move(v);
  e.span = TyrnSpan{at, at + 1};
  return e;
}

// Joins the diagnostics in list order as "code@path:start ". A missing path prints as "-" and a
// missing span drops the ":start" part. Entries end in a blank, so expected strings need their
// trailing blank, and an empty list gives "".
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
  // Item 0 has text and item 1 has a JSON value but no text. Item 1 shares its path with a
  // separate event below, so item 0 is the one whose fields are read back.
  list.items = {value("NumberLiteral", "1"), value("StringLiteral", std::nullopt, JsonValue("x"))};
  TyrnEvent with_attribute = event({S::member("a")}, value("StringLiteral", "v"), 20);
  with_attribute.identity = "id";
  with_attribute.datatype = "str";
  TyrnAttribute lang;
  lang.value = value("StringLiteral", "en");
  // A second level of attribute, made from a kind alone. Its node must read as the empty text ""
  // further down, not as absent text.
  lang.attributes["script"].value = value("StringLiteral");
  with_attribute.attributes["lang"] = lang;
  TyrnValue object = value("ObjectNode");
  // Entries are bare keys. They add 3 to the child count of "$.o" but no paths of their own, which
  // is why "$.o.p" is missing from the expected path list.
  object.entries = {JsonValue("p"), JsonValue("q"), JsonValue("r")};

  // The event for "$.l[1]" stands before the list that also has an item 1. The indexer therefore
  // meets the path as an event first and must not overwrite it when it expands the list later.
  const std::vector<TyrnEvent> events = {
      event({S::member("l"), S::position(1)}, value("BooleanLiteral", "true"), 5),
      event({S::member("l")}, list, 10),
      with_attribute,
      event({S::member("a")}, value("NumberLiteral", "9"), 30),  // duplicate path
      event({S::member("o")}, object, 40),
  };
  std::vector<TyrnDiagnostic> errors;
  NodeIndex index = index_events(events, ResourcePolicy{}, errors);
  // Only the second "$.a" event, at 30, is reported. The meeting of a list item and a separate
  // event at "$.l[1]" is no duplicate.
  EXPECT_EQ(findings(errors), "duplicate_binding@$.a:30 ");

  std::vector<std::string> paths(index.all_paths.begin(), index.all_paths.end());
  // Paths come out in byte order: "." (0x2E) sorts before "[" (0x5B), and a path sorts before its
  // own extensions. An attribute adds ".@." and its name to the owner's path, once per level, and
  // the repeated "$.a" adds no second entry.
  EXPECT_EQ(paths, (std::vector<std::string>{"$.a", "$.a.@.lang", "$.a.@.lang.@.script", "$.l",
                                             "$.l[0]", "$.l[1]", "$.o"}));
  // The separate event wins over the item, whatever the order.
  EXPECT_EQ(index.nodes["$.l[1]"].kind, "BooleanLiteral");
  // Item nodes: the item's fields and the owner's span, nothing else.
  const TyrnNode& item = index.nodes["$.l[0]"];
  EXPECT_EQ(item.text, "1");
  // The list event starts at 10, and event() ends a span one past its start, so the item inherits
  // {10, 11}.
  EXPECT_EQ(item.span, (TyrnSpan{10, 11}));
  EXPECT_FALSE(item.datatype || item.identity);
  // The first of two events at one path is the node.
  const TyrnNode& a = index.nodes["$.a"];
  EXPECT_EQ(a.text, "v");
  EXPECT_EQ(a.identity, "id");
  EXPECT_EQ(a.attributes.at("lang").text, "en");
  EXPECT_EQ(a.attributes.at("lang").attributes.at("script").text, "");
  // Attribute nodes carry no span, unlike item nodes, although the owning event has one at 20.
  EXPECT_FALSE(index.nodes["$.a.@.lang"].span);
  // Counts come from the container's own value: two items for "$.l", not three, though a separate
  // event also names a child. "$.a" has attributes but no entry here, so attributes are not
  // counted as children.
  EXPECT_EQ(index.child_counts, (ChildCountMap{{"$.l", 2}, {"$.o", 3}}));
}

TEST(IndexEvents, MalformedIndexesAndLimits) {
  // Builds "$.x", then the given index, then an index segment with no value at all, which is
  // printed as [?]. The last segment is bad in every event, so each event offers two chances for a
  // finding.
  auto bad_index = [](std::optional<JsonValue> index) {
    return event({S::member("x"), S{"index", std::nullopt, std::move(index)},
                  S{"index", std::nullopt, std::nullopt}},
                 value("NumberLiteral", "1"));
  };
  // Only an integer value of zero or more would pass as an index. 1.0 fails for being a double
  // despite its whole value, and the string "1" fails although it prints as [1], just like a good
  // index.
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
  // "$.abc" has 5 characters and breaks the limit of 4, while "$.b" has 3 and passes. Both lists
  // hold two items against a limit of one child, so the expected findings are two for the first
  // event and one for the second. Item paths such as "$.b[0]", 6 characters long, add none of
  // their own.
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
  // Puts the same text into the literal's text and its JSON value, and starts the span at 3, which
  // is the ":3" in the expected finding.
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
  // The datatype must begin exactly with "sep[", so a leading blank or a capital S turns the check
  // off, while trailing blanks do no harm. The brackets are read as a JSON array: [,] is not JSON
  // and yields no separators, and the number 3 beside "é" is passed over. "a;b;" ends with ";",
  // the second listed separator, and is reported; "a;b" merely contains one and is not.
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
    // The mode picks the output list: "warn" fills warnings and must leave errors empty, and
    // "error" below does the reverse.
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
  // Modes are compared by exact spelling, so a capital letter or an extra "s" does not select
  // "error". The list is cleared first because the run above left two findings in it.
  for (const char* off : {"", "Warn", "errors"}) {
    errors.clear();
    check_trailing_separators(two, off, errors, warnings);
    EXPECT_TRUE(errors.empty());
  }
}

TEST(Guarantees, FactsPerKind) {
  NodeMap nodes;
  // Makes a node from the three fields this test varies. Text and JSON are separate optionals, so
  // the cases can show which facts follow from either one or from the kind alone.
  auto node = [](std::string kind, std::optional<std::string> text, std::optional<JsonValue> json) {
    TyrnNode n;
    n.kind = std::move(kind);
    n.text = std::move(text);
    n.json = std::move(json);
    return n;
  };
  nodes["$.i"] = node("NumberLiteral", "7", JsonValue("7"));
  // The value is a whole number far beyond any machine integer, and it still counts as
  // integer-representable. The fact is about the written decimal, not about fitting a type.
  nodes["$.big"] = node("NumberLiteral", "1e1000000", JsonValue("1e1000000"));
  nodes["$.frac"] = node("NumberLiteral", "1.5", JsonValue("1.5"));
  // With no JSON value the decision falls to the text: digit separators are accepted and a zero
  // fraction still makes a whole number, so 1_500.0 counts as 1500.
  nodes["$.whole"] = node("NumberLiteral", "1_500.0", std::nullopt);
  nodes["$.u"] = node("NumberLiteral", std::nullopt, JsonValue(std::uint64_t{3}));
  nodes["$.d"] = node("NumberLiteral", std::nullopt, JsonValue(2.25));
  // The kind alone is enough here: an IntegerLiteral with neither text nor JSON gets the integer
  // facts. A FloatLiteral such as the next one stays float-only even when its value, 2.0, is
  // whole.
  nodes["$.n"] = node("IntegerLiteral", std::nullopt, std::nullopt);
  nodes["$.f"] = node("FloatLiteral", "2.0", std::nullopt);
  nodes["$.s"] = node("StringLiteral", "a", JsonValue("a"));
  nodes["$.empty"] = node("StringLiteral", "", JsonValue(""));
  nodes["$.b"] = node("BooleanLiteral", "true", JsonValue(true));
  nodes["$.o"] = node("ObjectNode", std::nullopt, std::nullopt);
  PathSet all;
  for (const auto& [path, n] : nodes) all.insert(path);
  // A path without a node is allowed in the set. It gets no guarantees and causes no error.
  all.insert("$.no_node");

  std::vector<TyrnDiagnostic> warnings;
  push_diagnostic(warnings, "trailing_separator_delimiter", "$.x");
  // Warnings are passed through and do not make the result fail, so guarantees are still built.
  TyrnValidationResult ok = collect_value_facts({}, warnings, all, nodes);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.warnings.size(), 1u);
  using F = std::vector<std::string>;
  const F integer = {"present", "integer-representable", "float-representable"};
  const F number = {"present", "float-representable"};
  // A path with no fact beyond presence is left out entirely, without even "present". That is why
  // the empty string, the boolean, the object and the path without a node are missing from the
  // map.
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
  // The nodes are the same as before, but a single error empties the guarantees, so callers get no
  // facts about a document that failed.
  TyrnValidationResult failed = collect_value_facts(errors, {}, all, nodes);
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.guarantees.empty());
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0],
            (TyrnDiagnostic{std::nullopt, "invalid_schema_policy", "schema_validation", "$"}));
}

// A number's JSON text is integer-representable exactly when it reads as an integral exact
// decimal: plain fractions, zero fractions, exponents, leading zeros and stray characters.
TEST(Guarantees, NumberTextsThatAreIntegers) {
  // Worked cases: 1.5e1 is 15 and whole, 1.25e1 is 12.5 and 5e-1 is 0.5, so neither is. "01", ".5"
  // and "1." are refused for their form, whatever their value.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"12", true},    {"-7", true},      {"1.5", false},  {"-0.25", false}, {"+0.001", false},
      {"1.0", true},   {"-3.000", true},  {"0.0", true},   {"00.5", false},  {"01", false},
      {"1.5e1", true}, {"1.25e1", false}, {"5e-1", false}, {"1_0.5", false}, {"1.5x", false},
      {".5", false},   {"1.", false},
  };
  for (const auto& [text, integer] : cases) {
    // The expectation below prints only fact sets, so the trace is what names the failing text.
    SCOPED_TRACE(text);
    // A text refused as an integer still yields the float fact, even a malformed one such as
    // "1.5x".
    EXPECT_EQ(fact_set_of(FactKind::kNumber, nullptr, text, std::nullopt),
              integer ? FactSet::kIntegerAndFloat : FactSet::kFloat);
  }
}

// The radix order of the node table against a plain sort: prefixes of each other, texts that
// differ only past 8, 16 or more bytes, zero bytes, and ranges large enough to be bucketed.
TEST(NodeTable, PathOrderIsByteOrder) {
  // Strings holding a zero byte are given an explicit length, because the constructor taking a C
  // string would stop at the zero. "$.record_1234567" is exactly 16 bytes, so its extensions
  // differ only after two full 8-byte blocks.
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
    // 7919 shares no factor with 1000, so the 300 values are distinct and jump about: 0, 919, 838
    // and so on. Their lengths vary from one to three digits, which mixes short and long siblings.
    const std::string n = std::to_string((i * 7919) % 1000);
    owned.push_back("$.record_" + n);
    owned.push_back("$.record_" + n + ".tags[" + std::to_string(i % 12) + "]");
    owned.push_back("$.same_long_prefix_of_thirty_bytes_" + n);
  }
  // std::string compares characters as unsigned bytes and goes on past zero bytes, which makes
  // this plain sort a valid reference for byte order.
  std::sort(owned.begin(), owned.end());
  owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
  std::vector<std::string> shuffled = owned;
  std::reverse(shuffled.begin(), shuffled.end());
  // Turning the reversed list by 37 places leaves input that is neither ascending nor simply
  // descending.
  std::rotate(shuffled.begin(), shuffled.begin() + 37, shuffled.end());
  // These views point into `shuffled`, which must stay unchanged until the ids have been read
  // back.
  std::vector<std::string_view> texts(shuffled.begin(), shuffled.end());
  std::vector<std::uint32_t> ids(texts.size());
  for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  // Only the ids are permuted. The texts stay in place, so an id remains a valid index into them
  // afterwards.
  sort_by_path_text(ids, texts);
  std::vector<std::string> sorted;
  for (std::uint32_t id : ids) sorted.emplace_back(texts[id]);
  EXPECT_EQ(sorted, owned);
}

// Sibling keys that extend each other ("$.a", "$.a0", "$.aB", "$.a_": their descendants may sort
// past a longer sibling, "$.a[0]" past "$.aB" but not "$.a.b" past "$.a0"), positions 9/10/100,
// quoted keys (one holding "]" and an escaped quote), attributes, unicode and zero bytes.
std::vector<std::string> tricky_paths() {
  std::vector<std::string> paths = {"$",
                                    "$.a",
                                    "$.a.b",
                                    "$.a.b[0]",
                                    "$.a.@.x",
                                    "$.a.@.x.@.y",
                                    "$.a.@.xy",
                                    "$.a[0]",
                                    "$.a[1]",
                                    "$.a[9]",
                                    "$.a[10]",
                                    "$.a[100]",
                                    "$.a[10].c",
                                    "$.a0",
                                    "$.a0[0]",
                                    "$.aB",
                                    "$.aB.c",
                                    "$.aZ[3]",
                                    "$.a_",
                                    "$.a_[1]",
                                    "$.ab",
                                    "$.ab[2]",
                                    "$.abc.d",
                                    "$.b[0][1]",
                                    "$.b[0]",
                                    "$.b",
                                    "$.[\"a b\"]",
                                    "$.[\"a b\"].c",
                                    "$.[\"a\"]",
                                    "$.[\"a\\\"]x\"]",
                                    "$.[\"a\\\"]x\"][0]",
                                    "$.[\"\"]",
                                    "$.[\"\xC3\xA9\"]",
                                    "$.[\"\xC3\xA9\xC3\xA9\"][1]",
                                    "$.[\"\xE6\x97\xA5\xE6\x9C\xAC\"]",
                                    std::string("$.[\"a\0\"]", 8),
                                    "$.c[5]",
                                    "$.c[50]",
                                    "$.c[5].d",
                                    "$.c[5].@.e"};
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string((i * 7919) % 400);
    paths.push_back("$.r_" + n);
    paths.push_back("$.r_" + n + "[" + std::to_string(i % 12) + "]");
    paths.push_back("$.r_" + n + ".name");
  }
  // Callers depend on a sorted list without repeats: PathTreeOrderIsByteOrder takes this result as
  // its expected order as it stands.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// The tree-read order against the full byte-order sort, with each node's parent the nearest
// enclosing path, the root for every path, or none at all (every sibling check then decides).
TEST(NodeTable, PathTreeOrderIsByteOrder) {
  const std::vector<std::string> expected = tricky_paths();
  std::vector<std::string> shuffled = expected;
  std::reverse(shuffled.begin(), shuffled.end());
  std::rotate(shuffled.begin(), shuffled.begin() + 41, shuffled.end());
  const std::vector<std::string_view> texts(shuffled.begin(), shuffled.end());
  // The next character decides: "$.a" encloses "$.a.b" and "$.a[0]" but not "$.ab" or "$.a0". The
  // size test comes first so that inner[outer.size()] is in range.
  auto encloses = [](std::string_view outer, std::string_view inner) {
    return inner.size() > outer.size() && inner.starts_with(outer) &&
           (inner[outer.size()] == '.' || inner[outer.size()] == '[');
  };
  const std::uint32_t root = static_cast<std::uint32_t>(
      std::find(texts.begin(), texts.end(), "$") - texts.begin());
  enum class Parents { kNearest, kRoot, kNone };
  for (Parents kind : {Parents::kNearest, Parents::kRoot, Parents::kNone}) {
    std::vector<std::uint32_t> parents(texts.size(), NodeTable::kAbsent);
    for (std::uint32_t id = 0; id < texts.size(); ++id) {
      // The root keeps kAbsent, as it must not become its own parent.
      if (kind == Parents::kRoot && id != root) parents[id] = root;
      if (kind != Parents::kNearest) continue;
      for (std::uint32_t other = 0; other < texts.size(); ++other) {
        const std::uint32_t best = parents[id];
        // The longest enclosing path wins: "$.a.b[0]" lies within "$", "$.a" and "$.a.b", and ends
        // up under "$.a.b". "$.abc.d" goes straight under "$", because "$.abc" is not in the list.
        // kAbsent is tested first, since it is no index into texts.
        if (encloses(texts[other], texts[id]) &&
            (best == NodeTable::kAbsent || texts[other].size() > texts[best].size())) {
          parents[id] = other;
        }
      }
    }
    std::vector<std::string> sorted;
    for (std::uint32_t id : path_tree_order(texts, parents)) sorted.emplace_back(texts[id]);
    EXPECT_EQ(sorted, expected) << static_cast<int>(kind);
  }
}

// The table's order over events of those paths (in document order and reversed), with list
// items, attributes and a string index holding "]" ("$.s[a]b]" extends "$.s[a]").
TEST(NodeTable, TableOrderIsByteOrder) {
  std::vector<TyrnEvent> events;
  for (const std::string& path : tricky_paths()) {
    std::optional<SplitPath> split = split_path_segments(path);
    if (!split && path.find('\0') != std::string::npos) {
      // The splitter cannot read this path back, so its segment is made by hand. The explicit
      // length keeps the zero byte in the key.
      split = SplitPath{{S::member(std::string("a\0", 2))}, ""};  // no JSON string reads it
    }
    ASSERT_TRUE(split) << path;
    TyrnValue v = value("StringLiteral", "v");
    if (path == "$.a" || path == "$.ab" || path == "$.r_7") {
      // Twelve items produce positions 10 and 11, which sort before 2 in byte order. Some item
      // paths, such as "$.a[9]", also have an event of their own, so expansion and separate events
      // meet in one table.
      v = value("ListNode");
      for (int i = 0; i < 12; ++i) v.items.push_back(value("NumberLiteral", std::to_string(i)));
    }
    TyrnEvent e = event(split->segments, std::move(v));
    if (path == "$.aB") e.attributes["k"].attributes["k0"].value = value("StringLiteral");
    events.push_back(std::move(e));
  }
  events.push_back(event({S::member("s"), S{"index", std::nullopt, JsonValue("a")}},
                         value("ListNode")));
  events.push_back(event({S::member("s"), S{"index", std::nullopt, JsonValue("a]b")}},
                         value("StringLiteral", "w")));
  events.back().attributes["q"].value = value("StringLiteral");
  // The second pass turns the events around, so children now come before the containers that
  // enclose them, and ids no longer follow the sorted order of the paths.
  for (bool reversed : {false, true}) {
    if (reversed) std::reverse(events.begin(), events.end());
    std::vector<TyrnDiagnostic> errors;
    const NodeTable table(events, ResourcePolicy{}, errors);
    std::vector<std::string_view> texts;
    for (std::uint32_t id = 0; id < table.size(); ++id) texts.push_back(table.path(id));
    std::vector<std::uint32_t> full(table.size());
    for (std::uint32_t id = 0; id < full.size(); ++id) full[id] = id;
    // Both sides are lists of ids, so the comparison is exact only because a path has one id in
    // the table; equal paths could otherwise come out in either order.
    sort_by_path_text(full, texts);
    EXPECT_EQ(table.sorted(), full) << reversed;
    // Both orders would agree even if the nested attribute were left out of the table, so its
    // presence is checked separately.
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), "$.aB.@.k.@.k0") != texts.end());
  }
}


// Enough events for the index to file them a stretch of slots at a time, every seventh
// repeating an earlier path: node ids follow the first events of the paths, each repeat is
// reported in event order, and every path and event reads back its node.
TEST(NodeTable, ManyEventsWithRepeatedPaths) {
  std::vector<TyrnEvent> events;
  std::vector<std::string> keys;
  for (int e = 0; e < 30000; ++e) {
    const std::string key = e % 7 == 6 ? keys[static_cast<std::size_t>(e) * 31 % keys.size()]
                                       : "k" + std::to_string(e);
    // Keys are recorded for repeats too, so keys[e] is the key of event e in the checking loop.
    keys.push_back(key);
    events.push_back(event({S::member(key)}, value("NumberLiteral", "1"), e));
  }
  std::vector<TyrnDiagnostic> errors;
  const NodeTable table(events, ResourcePolicy{}, errors);
  std::map<std::string, std::uint32_t> ids;
  std::string expected_findings;
  for (std::size_t e = 0; e < events.size(); ++e) {
    const std::string path = "$." + keys[e];
    // The current size is offered as the id. A new path takes the next number without gaps, and a
    // repeat leaves the stored id alone, which mirrors how the table should number its nodes. Of
    // the 30000 events 4285 are repeats, leaving 25715 nodes.
    const auto [at, added] = ids.try_emplace(path, static_cast<std::uint32_t>(ids.size()));
    // The event was given e as its span start, so the finding must point at the repeat and not at
    // the first event of that path.
    if (!added) expected_findings += "duplicate_binding@" + path + ":" + std::to_string(e) + " ";
    EXPECT_EQ(table.event_path(e), path);
  }
  EXPECT_EQ(findings(errors), expected_findings);
  ASSERT_EQ(table.size(), ids.size());
  for (const auto& [path, id] : ids) {
    // find and path must undo each other: the text leads to the id and the id back to the text.
    EXPECT_EQ(table.find(path), id) << path;
    EXPECT_EQ(table.path(id), path);
  }
  // Event 6 is the first repeat, so the key "k6" was never made and the lookup must report it as
  // absent.
  EXPECT_EQ(table.find("$.k6"), NodeTable::kAbsent);
}

}  // namespace
}  // namespace ovra::tyrn
