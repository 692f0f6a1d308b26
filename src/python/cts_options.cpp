// CTS option building. Keyword limits are taken as passed: they replace the file's values and
// are not held against the ceilings (the engine guards its own depth whatever they say).
#include "python/cts_options.h"

#include "core/diagnostic.h"
#include "core/limits_file.h"
#include "python/messages.h"

namespace ovra::python {
namespace {

// Both ways a limits file can fail, the list of load issues and the single resolve error, pass
// through this template, so their lines share one shape.
std::string issue_line(const core::LimitsIssue& issue) {
  return core::fill_message(messages::kLimitsIssueLine, {issue.code, issue.path, issue.message});
}

// Overwrites the defaults with the resolved file limits and leaves mode and datatype policy alone.
// It has to run before the keyword limits are applied, or the file would win over them.
void apply_limits(core::CompileOptions& options, const core::EffectiveLimits& limits) {
  options.max_input_bytes = limits.max_input_bytes;
  options.max_events = limits.max_events;
  // The file's clarifier and nesting limits travel as overrides; the plain fields keep their
  // defaults.
  options.max_clarifier_values_override = limits.max_clarifier_values;
  options.max_value_nesting_depth_override = limits.max_value_nesting_depth;
  options.max_attribute_depth = limits.max_attribute_depth;
  options.max_generic_depth = limits.max_generic_depth;
  options.max_generic_arguments = limits.max_generic_arguments;
  options.max_datatype_components = limits.max_datatype_components;
  options.max_path_depth = limits.max_path_depth;
  options.max_string_codepoints = limits.max_string_codepoints;
  options.max_key_segment_codepoints = limits.max_key_segment_codepoints;
  options.max_list_items = limits.max_list_items;
  options.max_tuple_items = limits.max_tuple_items;
  options.max_path_characters = limits.max_path_characters;
  options.max_numeric_literal_characters = limits.max_numeric_literal_characters;
  options.max_structured_comment_characters = limits.max_structured_comment_characters;
}

}  // namespace

std::expected<core::CompileOptions, std::string> build_cts_options(const CtsOptionRecord& record) {
  core::CompileOptions options = core::default_compile_options();

  // Without a limits source the default options stand, changed only by the keyword limits at the
  // end.
  if (record.limits_source) {
    auto file = core::load_limits_file(*record.limits_source);
    if (!file) {
      // Every load issue is reported, one to a line, with the newline put before all but the
      // first: two issues give two lines and no trailing newline.
      std::string text;
      for (const core::LimitsIssue& issue : file.error()) {
        if (!text.empty()) text.push_back('\n');
        text.append(issue_line(issue));
      }
      return std::unexpected(std::move(text));
    }
    // A file that loaded can still fail here, this time with a single issue.
    auto limits = core::resolve_effective_limits(*file);
    if (!limits) return std::unexpected(issue_line(limits.error()));
    apply_limits(options, *limits);
  }

  // An omitted mode is the only way to get kFromHeader; a text must match one of the two names
  // exactly, case included.
  if (!record.mode) {
    options.mode = core::CompileMode::kFromHeader;
  } else if (*record.mode == "strict") {
    options.mode = core::CompileMode::kStrict;
  } else if (*record.mode == "transport") {
    options.mode = core::CompileMode::kTransport;
  } else {
    return std::unexpected(core::fill_message(messages::kUnsupportedCtsMode, {*record.mode}));
  }

  const std::optional<std::string>& policy = record.datatype_policy;
  // With rich set, the policy text is compared with "reserved_only" alone, which contradicts it.
  // Any other text, or none, ends in kAllowCustom without reaching the unsupported-policy error
  // below.
  if (record.rich) {
    if (policy && *policy == "reserved_only") {
      return std::unexpected(std::string(messages::kRichReservedOnly));
    }
    options.datatype_policy = core::DatatypePolicy::kAllowCustom;
  } else if (!policy) {
    options.datatype_policy = core::DatatypePolicy::kDefault;
  } else if (*policy == "allow_custom") {
    options.datatype_policy = core::DatatypePolicy::kAllowCustom;
  } else if (*policy == "reserved_only") {
    options.datatype_policy = core::DatatypePolicy::kReservedOnly;
  } else {
    return std::unexpected(core::fill_message(messages::kUnsupportedCtsPolicy, {*policy}));
  }

  // These tests ask whether a keyword was passed, not whether it is non-zero, so a passed 0 also
  // replaces the earlier value. With 1000 from the file, a keyword of 50 gives 50, and an omitted
  // one leaves 1000.
  if (record.max_events) options.max_events = record.max_events;
  // Lands in the same override field that apply_limits fills from the file's clarifier limit.
  if (record.max_separator_depth)
    options.max_clarifier_values_override = record.max_separator_depth;
  if (record.max_attribute_depth) options.max_attribute_depth = *record.max_attribute_depth;
  if (record.max_generic_depth) options.max_generic_depth = *record.max_generic_depth;
  return options;
}

}  // namespace ovra::python
