// Schema validation on arbitrary input: the text before the first "\n---\n" is a contract (JSON
// or OVRA), the rest an OVRA document. A document that compiles is validated as compiled events
// and, through its Runel text, as an OXT stream: neither road may crash, ok must mean no errors,
// guarantees come only without errors, and every finding is a schema-validation finding. The
// compiled events validated in place give what their converted form gives, and every selector
// of the contract expands the same with and without the children shortcut, and with node ids.
// The records kept from the compile's binding views and from the one-pass walk (the one-pass
// load's validation) give the same results too, and the node table's order of paths is their full
// byte-order sort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"
#include "core/progressive/binding_view.h"
#include "core/progressive/one_pass_json.h"
#include "oxt/runel.h"
#include "portable/runel_projection.h"
#include "tyrn/node_table.h"
#include "tyrn/schema_contract.h"
#include "tyrn/schema_path.h"
#include "tyrn/validate.h"
#include "tyrn/view_validation.h"

namespace {

// Takes every shape and keeps nothing: the validation sink's next in line.
class AnyViews final : public ovra::core::BindingViewSink {
 public:
  bool binding(std::span<const ovra::core::ViewEvent>) override { return true; }
  bool finish(const std::optional<ovra::core::HeaderFields>&) override { return true; }
  std::uint8_t shapes() const override { return 0xFF; }
};

// Views-fed validation against the in-place pass, where the sink takes the document's shapes:
// fed by the compile's views (literals with their values) and by the one-pass walk (literals as
// their texts).
void check_views(const std::string& document, const ovra::core::CompileResult& compiled,
                 const ovra::tyrn::SchemaContract& contract,
                 const ovra::tyrn::TyrnValidationOptions& options) {
  AnyViews next;
  const std::optional<ovra::tyrn::SchemaContract> held(contract);
  const ovra::tyrn::TyrnValidationResult expected =
      ovra::tyrn::validate_compiled_events(compiled.events, contract, options);
  ovra::tyrn::ValidationViewSink views(next, ovra::tyrn::validation_event_limit(held, options));
  if (ovra::core::feed_binding_views(compiled, views) == std::optional<bool>(true) &&
      views.validate(held, options) != expected) {
    std::abort();
  }
  ovra::tyrn::ValidationViewSink walked(next, ovra::tyrn::validation_event_limit(held, options));
  if (ovra::core::compile_one_pass(document, {}, {.views = &walked}).status ==
          ovra::core::OnePassStatus::kWritten &&
      walked.validate(held, options) != expected) {
    std::abort();
  }
}

void check(const ovra::tyrn::TyrnValidationResult& result) {
  if (result.ok != result.errors.empty()) std::abort();
  if (!result.errors.empty() && !result.guarantees.empty()) std::abort();
  for (const auto* list : {&result.errors, &result.warnings}) {
    for (const ovra::tyrn::TyrnDiagnostic& d : *list) {
      if (d.phase != "schema_validation" || d.code.empty()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find("\n---\n");
  const std::string_view contract_text = input.substr(0, std::min(split, input.size()));
  const std::string document(split == std::string_view::npos ? std::string_view()
                                                              : input.substr(split + 5));
  auto contract = ovra::tyrn::load_schema_contract_text(contract_text);
  if (!contract) return 0;
  ovra::core::CompileResult compiled = ovra::core::compile(document, {});
  if (!compiled.errors.empty()) return 0;

  ovra::tyrn::TyrnValidationInput entry;
  entry.events = ovra::tyrn::tyrn_events_from_bindings(compiled.events);
  entry.contract = *contract;
  const ovra::tyrn::TyrnValidationResult converted =
      ovra::tyrn::validate_events_entry(std::move(entry));
  check(converted);
  // The entry that reads the compile's events in place must agree with the converted events,
  // with the default limits and with limits low enough to be met by small inputs.
  if (ovra::tyrn::validate_compiled_events(compiled.events, *contract) != converted) std::abort();
  ovra::tyrn::TyrnValidationOptions tight;
  tight.trailing_separator_severity = "warn";
  tight.resource_policy = *ovra::tyrn::parse_json(
      R"({"max_string_length_default":4,"max_container_children_default":2,"max_path_length":8})");
  if (ovra::tyrn::validate_compiled_events(compiled.events, *contract, tight) !=
      ovra::tyrn::validate_with_contract(ovra::tyrn::tyrn_events_from_bindings(compiled.events),
                                         tight, *contract)) {
    std::abort();
  }

  check_views(document, compiled, *contract, {});
  check_views(document, compiled, *contract, tight);
  ovra::tyrn::TyrnValidationOptions few;
  few.resource_policy = *ovra::tyrn::parse_json(R"({"max_events":3})");
  check_views(document, compiled, *contract, few);

  {
    std::vector<ovra::tyrn::TyrnDiagnostic> table_errors;
    const ovra::tyrn::NodeTable table(compiled.events, ovra::tyrn::ResourcePolicy{}, table_errors);
    // The order read from the tree of paths is the full byte-order sort of the paths.
    std::vector<std::string_view> texts;
    for (std::uint32_t id = 0; id < table.size(); ++id) texts.push_back(table.path(id));
    std::vector<std::uint32_t> full(table.size());
    for (std::uint32_t id = 0; id < full.size(); ++id) full[id] = id;
    ovra::tyrn::sort_by_path_text(full, texts);
    if (full != table.sorted()) std::abort();
    const ovra::tyrn::SelectorIndex selectors(table);
    for (const ovra::tyrn::SchemaRule& rule : contract->rules) {
      if (!rule.selector) continue;
      std::vector<ovra::tyrn::TyrnDiagnostic> errors;
      std::vector<ovra::tyrn::TyrnDiagnostic> through_errors;
      const std::optional<ovra::tyrn::PathSet> paths = selectors.expand(*rule.selector, errors);
      if (paths != selectors.expand_through_namespace(*rule.selector, through_errors) ||
          errors != through_errors) {
        std::abort();
      }
      // The matches with node ids give the same paths, and the ids their nodes.
      std::vector<ovra::tyrn::TyrnDiagnostic> match_errors;
      const auto matches = selectors.expand_matches(*rule.selector, match_errors);
      if (matches.has_value() != paths.has_value() || match_errors != errors) std::abort();
      if (!matches) continue;
      if (matches->matches.size() != paths->size()) std::abort();
      auto path = paths->begin();
      for (const ovra::tyrn::SelectorIndex::Match& match : matches->matches) {
        if (match.path != *path++) std::abort();
        if (match.id != ovra::tyrn::NodeTable::kAbsent && table.find(match.path) != match.id) {
          std::abort();
        }
      }
    }
  }

  ovra::portable::RunelProjectionOptions options;
  options.source = compiled.source;
  const auto text = ovra::portable::encode_native_events_runel(compiled.events, options);
  if (!text) return 0;
  const auto stream = ovra::oxt::read_runel_stream(*text, ovra::oxt::default_oxt_limits());
  if (!stream) return 0;
  check(ovra::tyrn::validate_event_stream(stream->records, std::move(*contract), {}));
  return 0;
}
