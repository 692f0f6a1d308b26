// Datatype validation of a compile: every typed event, every attribute entry of the bindings,
// and in the typed modes every attribute entry without an annotation. A typed reference is
// tested against the value it stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/diagnostic.h"
#include "core/flatten/flatten.h"
#include "core/flatten/validation_flatten.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"
#include "core/validate/datatype_rules.h"
#include "core/validate/duplicate_keys.h"

namespace ovra::core {

// The target texts met while one value's reference chain is followed.
using ReferenceVisitedSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The outcome of resolving a value against an event list: the value itself when it is no
// reference, the value a typed reference stands for, the reference at which a cycle closes, or
// null when a reference cannot be resolved. Chains are followed in a loop, never by recursion.
const ParsedValue* resolve_reference_value(const ParsedValue& value,
                                           const std::vector<NativeEvent>& events,
                                           const PathPositionMap& targets,
                                           ReferenceVisitedSet& visited);
const ParsedValue* resolve_reference_value(const ParsedValue& value,
                                           const std::vector<ValidationEvent>& events,
                                           const PathPositionMap& targets,
                                           ReferenceVisitedSet& visited);

// The path texts of a flattening's events: read where they are held (the path-text list, or a
// list of views), or made from the events one at a time when none are held.
class EventPathTexts {
 public:
  // From anything that is a run of views (a span, a vector, an array).
  template <typename Texts>
  requires std::is_convertible_v<const Texts&, std::span<const std::string_view>>
  EventPathTexts(const Texts& texts)  // NOLINT: implicit, as the span it stands for
      : texts_(texts) {}
  // The held texts when there is one per event, else texts made from the events.
  explicit EventPathTexts(const FlattenOutput& output)
      : strings_(output.path_texts.size() == output.events.size() ? &output.path_texts : nullptr),
        events_(strings_ == nullptr ? &output.events : nullptr) {}

  std::size_t size() const {
    if (events_ != nullptr) return events_->size();
    return strings_ != nullptr ? strings_->size() : texts_.size();
  }
  // A made text stays valid until the next call.
  std::string_view operator[](std::size_t i) const {
    if (events_ != nullptr) return made_ = canonical_path_text((*events_)[i].path());
    return strings_ != nullptr ? std::string_view((*strings_)[i]) : texts_[i];
  }
  // Whether every text outlives the call that gave it (as a map of views needs).
  bool held() const { return events_ == nullptr; }

 private:
  std::span<const std::string_view> texts_;
  const std::vector<std::string>* strings_ = nullptr;
  const std::vector<NativeEvent>* events_ = nullptr;
  mutable std::string made_;
};

// The path text -> position map of the full road's events (built only when the document holds
// references). The texts must be held, and outlive the map.
PathPositionMap build_reference_target_map(EventPathTexts path_texts);

struct DatatypeLimits {
  std::uint64_t max_clarifier_values = 1;  // the override when present
  std::uint64_t max_generic_depth = 1;
};

DatatypeLimits datatype_limits_of(const CompileOptions& options);

// What a caller already knows of the attribute entries of the bindings: whether any entry
// holds a value, and whether any such entry names a datatype. Unknown reads as both.
struct AttributeValuesSeen {
  bool any = true;
  bool typed = true;
};

// Full road. The attribute entries are walked unless `seen` rules out every finding there.
// `typed_events`, when given, lists in order the positions of the events naming a datatype (the
// flattener's FlattenOutput::typed_events): the others are then not read.
void validate_bindings(const std::vector<NativeEvent>& events, EventPathTexts path_texts,
                       const PathPositionMap& reference_targets,
                       const std::vector<ParsedBinding>& bindings, CompileMode mode,
                       DatatypePolicy policy, DatatypeLimits limits, DiagnosticList& errors,
                       AttributeValuesSeen seen = {},
                       const std::vector<std::size_t>* typed_events = nullptr);

// Validation-only road: references resolve through the path index, and a mismatch names the
// value-kind name of the resolved value.
void validate_typed_bindings(const std::vector<ValidationEvent>& events,
                             const PathPositionMap& path_index,
                             const std::vector<ParsedBinding>& bindings, CompileMode mode,
                             DatatypePolicy policy, DatatypeLimits limits, DiagnosticList& errors);

// Per-binding checks for a compile that takes bindings one at a time: the attribute walk over
// `bindings` under the pass's mode (never kFromHeader).
void validate_binding_list(const std::vector<ParsedBinding>& bindings, CompileMode pass_mode,
                           DatatypePolicy policy, DatatypeLimits limits, DiagnosticList& errors);

// One event's datatype, without reference resolution; a typed reference passes (it is checked
// later with check_binding_datatype_text).
std::optional<Diagnostic> validate_binding_datatype(const NativeEvent& event,
                                                    std::string_view path_text,
                                                    CompileMode pass_mode, DatatypePolicy policy,
                                                    DatatypeLimits limits);

// A typed reference's datatype against the literal its target was classified as.
std::optional<Diagnostic> check_binding_datatype_text(std::string_view datatype_text,
                                                      const ClassifiedLiteral& literal,
                                                      std::string_view path_text, Span span,
                                                      CompileMode pass_mode, DatatypePolicy policy,
                                                      DatatypeLimits limits);

// The attribute walk: entries of every binding in source order, depth first, then the
// attributes found inside each binding's value. `path_text` is the owner's native path text.
void walk_binding_attributes(const std::vector<ParsedBinding>& bindings, std::string path_text,
                             CompileMode mode_in_effect, bool custom_allowed, DatatypeLimits limits,
                             DiagnosticList& errors);

}  // namespace ovra::core
