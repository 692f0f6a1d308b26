// Datatype descriptors (name, generic arguments, clarifiers) read from a finished datatype text,
// and the clarifier rules of the general-purpose profile over them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/flatten/validation_flatten.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

struct DescriptorClarifier {
  enum class Kind : std::uint8_t { kQuoted, kNumeric, kBare };
  Kind kind = Kind::kBare;
  std::string text;  // kNumeric only: the trimmed text
};

struct DatatypeDescriptor {
  std::string name;
  std::vector<DatatypeDescriptor> generic_arguments;
  std::optional<std::vector<DescriptorClarifier>> clarifiers;  // absent without "[...]"
};

// Nothing for a text that is not a descriptor (it is then left untested). Generic arguments
// nested deeper than kMaxDescriptorDepth are not read either.
std::optional<DatatypeDescriptor> parse_datatype_descriptor(std::string_view text);
inline constexpr std::size_t kMaxDescriptorDepth = 256;

// Appends the profile findings of `descriptor` and then of its generic arguments, depth first.
// `separator_or_radix` says the event's literal is a separator or radix literal.
void check_profile_datatype(const DatatypeDescriptor& descriptor, std::string_view path_text,
                            Span span, DiagnosticList& errors, bool separator_or_radix);

// The index of the first character at or after `index` that is not Unicode white space.
std::size_t skip_whitespace(std::string_view text, std::size_t index);

struct GroupClose {
  bool closed = false;
  std::size_t index = 0;  // of the closing character when closed
};

// Whether the group opened at `open_index` closes, skipping quoted runs.
GroupClose find_group_close(std::string_view text, std::size_t open_index, char open, char close);

// The profile rules run when the options name the profile, or else when a header binding
// `ovra:profile` holds it as a string.
bool profile_datatype_rules_apply(const CompileOptions& options,
                                  const std::vector<ParsedBinding>& bindings);

// The profile rules over a list of events (typed ones only), with their path texts.
template <typename Events, typename PathOf>
void check_profile_datatypes(const Events& events, PathOf path_of, DiagnosticList& errors);

// The literal flag of check_profile_datatype for a value.
bool is_separator_or_radix(const ParsedValue& value);

template <typename Events, typename PathOf>
void check_profile_datatypes(const Events& events, PathOf path_of, DiagnosticList& errors) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& event = events[i];
    const std::optional<std::string>& datatype = event_datatype(event);
    if (!datatype) continue;
    std::optional<DatatypeDescriptor> descriptor = parse_datatype_descriptor(*datatype);
    if (!descriptor) continue;
    check_profile_datatype(*descriptor, path_of(i), event_span(event), errors,
                           is_separator_or_radix(event_value(event)));
  }
}

}  // namespace ovra::core
