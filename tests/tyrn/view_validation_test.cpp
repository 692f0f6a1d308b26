// The records the validation sink keeps from binding views against the whole road's compiled
// events: field for field as the pass reads them, fed by the finished compile's views and by the
// one-pass walk (whose literals come as their texts), and the same pass result.
#include "tyrn/view_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/compile.h"
#include "core/progressive/one_pass_json.h"
#include "tyrn/compiled_value.h"
#include "tyrn/json_value.h"
#include "tyrn/node_table.h"
#include "tyrn/validate.h"

namespace ovra::tyrn {
namespace {

// Takes every shape and form the sink may hand on.
class TakeAll final : public core::BindingViewSink {
 public:
  bool binding(std::span<const core::ViewEvent>) override { return true; }
  bool finish(const std::optional<core::HeaderFields>&) override { return true; }
  std::uint8_t shapes() const override {
    return core::kViewAttributes | core::kViewTypedItems | core::kViewNodes |
           core::kViewReferences | core::kViewLiteralTexts;
  }
};

// The records as the pass reads them against the whole road's events: path texts as the pass
// writes them, annotations, spans and values (a container by its kind and element count, its
// parts being records of their own).
void expect_same_events(std::span<const ViewNode> kept,
                        std::span<const core::NativeEvent> compiled) {
  ASSERT_EQ(kept.size(), compiled.size());
  std::vector<TyrnDiagnostic> errors;
  const NodeTable table(compiled, ResourcePolicy{}, errors);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(core::canonical_path_text(compiled[i].path()));
    const ViewNode& a = kept[i];
    const core::NativeEvent& b = compiled[i];
    EXPECT_EQ(a.path, table.event_path(i));
    if (a.parent != ViewNode::kNoParent) {
      ASSERT_LT(a.parent, i);
      EXPECT_TRUE(a.path.starts_with(kept[a.parent].path));
    }
    EXPECT_EQ(a.identity(), b.identity());
    EXPECT_EQ(a.datatype(), b.datatype());
    EXPECT_EQ(a.span, (TyrnSpan{b.span().start.offset, b.span().end.offset}));
    EXPECT_EQ(b.source_plane(), core::SourcePlane::kBody);
    EXPECT_TRUE(b.attributes().empty());
    EXPECT_EQ(a.kind, without_type(b.value()).kind());
    EXPECT_EQ(tyrn_value_fields_from_compiled(a.value() != nullptr
                                                  ? *a.value()
                                                  : core::literal_text_value(a.kind, a.literal())),
              tyrn_value_fields_from_compiled(b.value()));
    // A list's or tuple's elements are the records right below it.
    const TyrnValue whole = tyrn_value_from_compiled_value(b.value());
    const auto below =
        std::count_if(kept.begin(), kept.end(), [i](const ViewNode& n) { return n.parent == i; });
    if (a.kind == core::ValueKind::kListNode || a.kind == core::ValueKind::kTupleLiteral) {
      EXPECT_EQ(static_cast<std::size_t>(below), whole.items.size());
    }
  }
}

SchemaContract contract_of(std::string_view text) {
  ContractResult loaded = load_schema_contract_text(std::string(text));
  if (!loaded) ADD_FAILURE() << load_error_text(loaded.error());
  return loaded ? std::move(*loaded) : SchemaContract{};
}

TEST(ValidationViewSink, KeepsTheWholeRoadsEvents) {
  const std::vector<std::string> sources = {
      "a = 1\n",
      "name = \"inventory\"\nneg = -4.50\nbig = 1e400\nhex = #7F\nradix = %-1_0.5\nenc = &aGk=\n"
      "day = 2024-01-15\nat = 2024-01-02T10:30:00Z\nclock = 12:30:00\nflag = yes\nb = false\n"
      "nothing = !none\nword = \"quote\\\"d \\u00e9\"\nempty = \"\"\n",
      "list = [1, [2, [3, []], 4], {a = \"x\", b = [5]}, (6, \"y\")]\n",
      "tuple = (1, (2, 3), [4])\nempty = []\nnone = {}\n",
      "obj = {a = 1, b = {c = [true, {d = 2}]}, e = ()}\n",
      "svc \\s1\\ = {name = \"a\", port : int = 70000, ids \\x\\ = [1]}\nport : uint8 = 7\n",
      "\"quoted key\" = {\"x y\" = 1, z = [\"a\", \"b\"]}\n",
  };
  const SchemaContract contract = contract_of(R"({"schema_id":"t","schema_version":"1","rules":[
      {"path":"$.list[1][1][0]","constraints":{"max_value":"2"}},
      {"path":"$.obj.b.c[1]","constraints":{"type":"NumberLiteral"}},
      {"path":"$.svc.port","constraints":{"max_value":"65535"}},
      {"path":"$.name","constraints":{"min_length":10,"pattern":"[a-z]+"}},
      {"path":"$.tuple","constraints":{"length_exact":2}}],"world":"closed"})");
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    const core::CompileResult compiled = core::compile(source, core::default_compile_options());
    ASSERT_TRUE(compiled.errors.empty());
    const TyrnValidationResult expected = validate_compiled_events(compiled.events, contract);
    {
      TakeAll next;
      ValidationViewSink sink(next, validation_event_limit(contract));
      ASSERT_EQ(core::feed_binding_views(compiled, sink), std::optional<bool>(true));
      expect_same_events(sink.nodes(), compiled.events);
      EXPECT_EQ(sink.validate(contract), expected);
    }
    {
      TakeAll next;
      ValidationViewSink sink(next, validation_event_limit(contract));
      const core::OnePassOutcome walked =
          core::compile_one_pass(source, core::default_compile_options(), {.views = &sink});
      ASSERT_EQ(walked.status, core::OnePassStatus::kWritten);
      expect_same_events(sink.nodes(), compiled.events);
      EXPECT_EQ(sink.validate(contract), expected);
    }
  }
}

// The pass over the records against the whole road's pass, on contracts and limits that reach
// every step: selectors, datatype rules, required fields, closed-world coverage, the string,
// children and path limits, and guarantees in the byte order of paths that the document order
// does not give ("b" before "a", "[10]" before "[2]", "a" with "a_b" and "a[0]").
TEST(ValidationViewSink, GivesTheWholeRoadsPass) {
  const std::vector<std::string> sources = {
      "b = 1\na = {z = \"long text here\", a_b = 2, a = [1, 2, 3], \"q k\" = 4.5}\n"
      "list = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]\n",
      "a = [[\"x\", \"yy\"], [], (1, \"z\")]\na_b = {c = {d = {e = 1}}}\naB = 2\n",
      "n : float64 = -1.5\nm : float64 = 3\ns : string = \"\"\nid \\k\\ = {v = 2}\n",
      "port = 70000\nname = \"Inventory 7\"\ntags = [\"a\", \"b\", \"c\"]\n",
      // Numbers spelled other than canonically (integer-representable or not), and literal
      // kinds with and without facts or a measured length.
      "n = [1_000, +5, 2.50, 1E3, 7.0, -0.0, 1.5e-3, 0, 10]\nh = #7F\nd = 2024-01-15\n"
      "t = yes\nz = !none\ne = \"\"\nw = \"long words\"\n",
  };
  const std::vector<std::string> contracts = {
      R"({"schema_id":"t","schema_version":"1","rules":[]})",
      R"({"schema_id":"t","schema_version":"1","rules":[
          {"selector":"$.*","constraints":{"type":"ObjectNode"}},
          {"selector":"$.a.*%StringLiteral","constraints":{"max_length":3}},
          {"path":"$.missing","constraints":{"required":true}},
          {"path":"$.port","constraints":{"max_value":"65535"}},
          {"path":"$.tags","constraints":{"max_children":2}},
          {"path":"$.name","constraints":{"pattern":"[a-z]+"}}],
          "datatype_rules":{"float64":{"min_value":"0"}},"world":"closed"})",
  };
  std::vector<TyrnValidationOptions> limits(2);
  limits[1].trailing_separator_severity = "warn";
  limits[1].resource_policy = *parse_json(
      R"({"max_string_length_default":4,"max_container_children_default":2,"max_path_length":8})");
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    const core::CompileResult compiled = core::compile(source, core::default_compile_options());
    ASSERT_TRUE(compiled.errors.empty()) << compiled.errors.front().message;
    for (const std::string& text : contracts) {
      const std::optional<SchemaContract> contract = contract_of(text);
      for (const TyrnValidationOptions& options : limits) {
        const TyrnValidationResult expected =
            validate_compiled_events(compiled.events, contract, options);
        // Fed by the compile's views (literals with their values) and by the one-pass walk
        // (literals as their texts).
        TakeAll next;
        ValidationViewSink fed(next, validation_event_limit(contract, options));
        ASSERT_EQ(core::feed_binding_views(compiled, fed), std::optional<bool>(true));
        EXPECT_EQ(fed.validate(contract, options), expected);
        ValidationViewSink walked(next, validation_event_limit(contract, options));
        ASSERT_EQ(
            core::compile_one_pass(source, core::default_compile_options(), {.views = &walked})
                .status,
            core::OnePassStatus::kWritten);
        EXPECT_EQ(walked.validate(contract, options), expected);
        // The list of path texts handed to a pass, and the records' own read by the next.
        EXPECT_EQ(walked.validate_taking_paths(contract, options), expected);
        EXPECT_EQ(walked.validate(contract, options), expected);
      }
    }
  }
}

// A document of some 20k events, enough for the table to order its paths apart from assigning
// its nodes: the pass over its records against the whole road's, guarantees and findings.
TEST(ValidationViewSink, LargeDocumentGivesTheWholeRoadsPass) {
  std::string source;
  for (int i = 0; i < 3300; ++i) {
    const std::string n = std::to_string((i * 7919) % 10000);
    source += "r_" + n + " = {a = " + n + ", b = \"x" + n + "\", c = [1, 2.5], d = {}}\n";
  }
  const core::CompileResult compiled = core::compile(source, core::default_compile_options());
  ASSERT_TRUE(compiled.errors.empty());
  ASSERT_GT(compiled.events.size(), std::size_t{1} << 14);
  const SchemaContract contract = contract_of(R"({"schema_id":"t","schema_version":"1","rules":[
      {"path":"$.r_0.a","constraints":{"max_value":"-1"}},
      {"selector":"$.*","constraints":{"min_children":5}}]})");
  for (const SchemaContract& rules : {contract_of(R"({"schema_id":"t","schema_version":"1",
                                                       "rules":[]})"),
                                      contract}) {
    TyrnValidationOptions options;
    options.resource_policy = *parse_json(R"({"max_events":100000})");
    TakeAll next;
    ValidationViewSink sink(next, validation_event_limit(rules, options));
    ASSERT_EQ(
        core::compile_one_pass(source, core::default_compile_options(), {.views = &sink}).status,
        core::OnePassStatus::kWritten);
    const TyrnValidationResult expected = validate_compiled_events(compiled.events, rules, options);
    EXPECT_EQ(sink.validate(rules, options), expected);
    EXPECT_EQ(sink.validate_taking_paths(rules, options), expected);
  }
}

// Records repeating a path (which no compile that succeeds hands on) against the same events
// by hand: the repeats' findings, and the nodes and counts taken from each path's first record.
// Also among enough records for the table to take them as repeating none while it files them,
// with repeats before and after the rest.
TEST(ValidationViewSink, RecordsRepeatingAPathGiveTheEventsPass) {
  struct Made {
    std::string path;
    core::ValueKind kind;
    std::string_view literal;
    std::uint32_t parent;
  };
  constexpr std::uint32_t kTop = ViewNode::kNoParent;
  for (const std::size_t filler : {0, 20000}) {
    SCOPED_TRACE(filler);
    std::vector<Made> made = {
        {"$.o", core::ValueKind::kObjectNode, "", kTop},
        {"$.o.m", core::ValueKind::kNumberLiteral, "1", 0},
        {"$.o.m", core::ValueKind::kNumberLiteral, "2.5", 0},
        {"$.o.n", core::ValueKind::kStringLiteral, "x", 0},
        {"$.p", core::ValueKind::kNumberLiteral, "7", kTop},
        {"$.l" + std::string(5000, 'x'), core::ValueKind::kNumberLiteral, "4", kTop},  // too long
    };
    for (std::size_t i = 0; i < filler; ++i) {
      made.push_back({"$.f_" + std::to_string(i), core::ValueKind::kNumberLiteral, "3", kTop});
    }
    made.push_back({"$.o", core::ValueKind::kStringLiteral, "y", kTop});
    std::vector<ViewNode> records;
    std::vector<std::string> texts;  // each record's path and literal texts
    texts.reserve(made.size());
    std::vector<TyrnEvent> events;
    for (std::size_t i = 0; i < made.size(); ++i) {
      const std::string& text = texts.emplace_back(made[i].path + std::string(made[i].literal));
      ViewNode& node = records.emplace_back();
      node.path = std::string_view(text).substr(0, made[i].path.size());
      node.literal_size = static_cast<std::uint32_t>(made[i].literal.size());
      node.kind = made[i].kind;
      node.parent = made[i].parent;
      node.span = TyrnSpan{10 * i, 10 * i + 5};
      TyrnEvent& event = events.emplace_back();
      for (std::string_view rest = std::string_view(made[i].path).substr(2); !rest.empty();) {
        const std::size_t dot = std::min(rest.find('.'), rest.size());
        event.segments.push_back(TyrnPathSegment::member(std::string(rest.substr(0, dot))));
        rest.remove_prefix(std::min(dot + 1, rest.size()));
      }
      event.key = event.segments.back().key.value_or("");
      event.value =
          node.value() != nullptr
              ? tyrn_value_from_compiled_value(*node.value())
              : tyrn_value_from_compiled_value(core::literal_text_value(node.kind, node.literal()));
      event.span = node.span;
    }
    const SchemaContract contract = contract_of(R"({"schema_id":"t","schema_version":"1","rules":[
      {"path":"$.o","constraints":{"max_children":1,"type":"ObjectNode"}},
      {"path":"$.o.m","constraints":{"max_value":"0"}},
      {"path":"$.p","constraints":{"max_value":"5"}}],"world":"closed"})");
    const TyrnValidationResult expected = validate_with_contract(events, {}, contract);
    EXPECT_FALSE(expected.errors.empty());
    EXPECT_EQ(validate_view_nodes(records, contract), expected);
    // The same with the list of the records' path texts handed over; one that misses a record
    // is no such list, and the texts are read from the records.
    std::vector<std::string_view> paths;
    for (const ViewNode& node : records) paths.push_back(node.path);
    EXPECT_EQ(validate_view_nodes(records, contract, {}, {}, paths), expected);
    paths.pop_back();
    EXPECT_EQ(validate_view_nodes(records, contract, {}, {}, paths), expected);
  }
}

// The guarantees refer to the sink's path texts rather than copying them: they, and a copy of
// the result, stay whole once the sink and the first result are gone.
TEST(ValidationViewSink, GuaranteesOutliveTheSink) {
  const std::string source = "a = {b = 1, \"c d\" = \"x\"}\nlist = [1.5, 2]\n";
  const SchemaContract contract =
      contract_of(R"({"schema_id":"t","schema_version":"1","rules":[]})");
  const core::CompileResult compiled = core::compile(source, core::default_compile_options());
  std::optional<TyrnValidationResult> first;
  {
    TakeAll next;
    ValidationViewSink sink(next, validation_event_limit(contract));
    ASSERT_EQ(
        core::compile_one_pass(source, core::default_compile_options(), {.views = &sink}).status,
        core::OnePassStatus::kWritten);
    first = sink.validate(contract);
  }
  const TyrnValidationResult copy = *first;
  first.reset();
  EXPECT_EQ(copy, validate_compiled_events(compiled.events, contract));
  EXPECT_EQ(copy.guarantees.size(), 4u);
  EXPECT_EQ(copy.guarantees.at("$.a.[\"c d\"]"),
            (TyrnGuarantees::Facts{"present", "non-empty-string"}));
  EXPECT_EQ(copy.guarantees.at("$.list[0]"),
            (TyrnGuarantees::Facts{"present", "float-representable"}));
}

TEST(ValidationViewSink, PastTheLimitOnlyCounts) {
  SchemaContract contract = contract_of(R"({"schema_id":"t","schema_version":"1","rules":[]})");
  contract.resource_policy = *parse_json(R"({"max_events":3})");
  const std::string source = "a = [1, 2]\nb = 3\n";
  const core::CompileResult compiled = core::compile(source, core::default_compile_options());
  TakeAll next;
  ValidationViewSink sink(next, validation_event_limit(contract));
  ASSERT_EQ(core::feed_binding_views(compiled, sink), std::optional<bool>(true));
  EXPECT_TRUE(sink.nodes().empty());
  EXPECT_EQ(sink.validate(contract), validate_compiled_events(compiled.events, contract));
  EXPECT_EQ(sink.validate_taking_paths(contract),
            validate_compiled_events(compiled.events, contract));
}

}  // namespace
}  // namespace ovra::tyrn
