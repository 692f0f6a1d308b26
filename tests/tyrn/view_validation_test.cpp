// The events the validation sink keeps from binding views against the whole road's compiled
// events: field for field as the pass reads them, fed by the finished compile's views and by the
// one-pass walk (whose literals come as their texts), and the same pass result.
#include "tyrn/view_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compile.h"
#include "core/progressive/one_pass_json.h"
#include "tyrn/json_value.h"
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

void expect_same_events(std::span<const core::NativeEvent> kept,
                        std::span<const core::NativeEvent> compiled) {
  ASSERT_EQ(kept.size(), compiled.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(core::canonical_path_text(compiled[i].path()));
    const core::NativeEvent& a = kept[i];
    const core::NativeEvent& b = compiled[i];
    EXPECT_EQ(a.path(), b.path());
    EXPECT_EQ(a.key(), b.key());
    EXPECT_EQ(a.identity(), b.identity());
    EXPECT_EQ(a.datatype(), b.datatype());
    EXPECT_EQ(a.span(), b.span());
    EXPECT_EQ(a.source_plane(), b.source_plane());
    EXPECT_TRUE(a.attributes().empty() && b.attributes().empty());
    // The value as the pass reads it: every field, lists and tuples with their elements whole,
    // an object by its kind.
    EXPECT_EQ(tyrn_value_from_compiled_value(a.value()), tyrn_value_from_compiled_value(b.value()));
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
      expect_same_events(sink.events(), compiled.events);
      EXPECT_EQ(sink.validate(contract), expected);
    }
    {
      TakeAll next;
      ValidationViewSink sink(next, validation_event_limit(contract));
      const core::OnePassOutcome walked =
          core::compile_one_pass(source, core::default_compile_options(), {.views = &sink});
      ASSERT_EQ(walked.status, core::OnePassStatus::kWritten);
      expect_same_events(sink.events(), compiled.events);
      EXPECT_EQ(sink.validate(contract), expected);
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
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(sink.validate(contract), validate_compiled_events(compiled.events, contract));
}

}  // namespace
}  // namespace ovra::tyrn
