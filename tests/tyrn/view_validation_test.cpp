// The records the validation sink keeps from binding views against the whole road's compiled
// events: field for field as the pass reads them, fed by the finished compile's views and by the
// one-pass walk (whose literals come as their texts), and the same pass result.
#include "tyrn/view_validation.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(tyrn_value_fields_from_compiled(*a.value),
              tyrn_value_fields_from_compiled(b.value()));
    const TyrnValue whole = tyrn_value_from_compiled_value(b.value());
    EXPECT_EQ(a.elements, whole.items.size());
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
        TakeAll next;
        ValidationViewSink sink(next, validation_event_limit(contract, options));
        ASSERT_EQ(core::feed_binding_views(compiled, sink), std::optional<bool>(true));
        const TyrnValidationResult expected =
            validate_compiled_events(compiled.events, contract, options);
        EXPECT_EQ(sink.validate(contract, options), expected);
      }
    }
  }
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
}

}  // namespace
}  // namespace ovra::tyrn
