// Reference checks in document order, with the set of paths defined so far.
#include "core/validate/reference_checks.h"

#include <absl/container/flat_hash_set.h>

#include <string>
#include <string_view>

#include "core/validate/validate_diagnostics.h"

namespace ovra::core {

namespace {

// Judges each reference by what precedes it in the list: definitions add their path to a set, and
// occurrences are tested against that set and the full path set. An occurrence gives at most one
// finding, from the first test it fails. The entries must therefore come in document order, or
// valid references would count as forward ones.
constexpr std::string_view kAttributeStep = ".@";

absl::string_view as_absl(std::string_view text) { return {text.data(), text.size()}; }

// The text that must already be defined for the occurrence to pass.
std::string_view required_definition(const ReferenceOccurrence& occurrence) {
  const std::string_view target = occurrence.target;
  if (target.find(kAttributeStep) == std::string_view::npos) return occurrence.target_base;
  // A value referring into one of its own attributes needs only itself defined.
  const std::string_view source = occurrence.source;
  // With source and base "$.a", the target "$.a.@x" needs only "$.a". From source "$.b" the same
  // target needs "$.a.@x" itself.
  if (source == occurrence.target_base && target.size() > source.size() &&
      target.starts_with(source) && target.substr(source.size()).starts_with(kAttributeStep)) {
    return occurrence.target_base;
  }
  return target;
}

std::optional<Diagnostic> check_occurrence(const ReferenceOccurrence& occurrence,
                                           const PathSet& path_set,
                                           const absl::flat_hash_set<absl::string_view>& defined,
                                           std::uint64_t max_attribute_depth) {
  const std::string_view source = occurrence.source;
  const std::string_view target = occurrence.target;
  // The limit is inclusive: with a maximum of 1, one step passes and two are reported.
  if (occurrence.attribute_steps > max_attribute_depth) {
    return validate_diagnostic(ValidateId::kAttributeDepthExceeded, {source});
  }
  if (target == source || target == occurrence.owner) {
    return validate_diagnostic(ValidateId::kSelfReference, {source});
  }
  // Written inside an attribute of its own target.
  if (source.find(kAttributeStep) == target.size() && source.starts_with(target)) {
    return validate_diagnostic(ValidateId::kSelfReference, {source});
  }
  // Tested before the forward check, which would otherwise report a target that exists nowhere as
  // one defined later.
  if (!path_set_contains(path_set, target)) {
    return validate_diagnostic(ValidateId::kMissingReferenceTarget, {target});
  }
  if (defined.contains(as_absl(required_definition(occurrence)))) return std::nullopt;
  return validate_diagnostic(ValidateId::kForwardReference, {source, target});
}

}  // namespace

void check_references(const ReferenceList& references, const PathSet& path_set,
                      std::uint64_t max_attribute_depth, DiagnosticList& errors) {
  // The keys view path texts held by the reference list, which must stay unchanged during the
  // loop.
  absl::flat_hash_set<absl::string_view> defined;
  defined.reserve(references.size());
  for (const ReferenceListEntry& entry : references) {
    if (const auto* definition = std::get_if<ReferenceDefinition>(&entry)) {
      defined.insert(as_absl(definition->path));
      continue;
    }
    const ReferenceOccurrence& occurrence = std::get<ReferenceOccurrence>(entry);
    if (std::optional<Diagnostic> finding =
            check_occurrence(occurrence, path_set, defined, max_attribute_depth)) {
      // Findings are all placed at the root path "$"; the span locates the reference and the
      // message arguments name the paths involved.
      finding->path.emplace(1, '$');
      finding->span = occurrence.span;
      errors.push_back(std::move(*finding));
    }
  }
}

}  // namespace ovra::core
