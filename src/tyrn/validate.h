// Validating a document against a schema contract: the events of a compiled document or of an
// OXT stream read from Runel text go through one validation pass, which returns the errors, the
// warnings and, for a document without errors, the guarantees.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/flatten/native_event.h"
#include "oxt/event.h"
#include "tyrn/records.h"
#include "tyrn/schema_contract.h"
#include "tyrn/view_node.h"

namespace ovra::tyrn {

struct TyrnValidationInput {
  std::vector<TyrnEvent> events;  // document order
  std::optional<SchemaContract> contract;
  TyrnValidationOptions options;
};

// The validation pass: limits, the schema-side checks, event indexing, the contract's
// well-formedness, rule growth (selectors, datatype rules), required fields, references, any_of,
// the node checks and closed-world coverage, in that order. Never fails: every problem is a
// finding.
TyrnValidationResult validate_with_contract(const std::vector<TyrnEvent>& events,
                                            const TyrnValidationOptions& options,
                                            const std::optional<SchemaContract>& contract);

// The events a pass reads at most under the limits of `contract` and `options` (0 when a
// policy object is malformed: the pass then stops before it reads any event).
std::uint64_t validation_event_limit(const std::optional<SchemaContract>& contract,
                                     const TyrnValidationOptions& options = {});
// The pass's result when it stops at its limits before reading any event, which only the events'
// count decides; nothing when the pass must read them.
std::optional<TyrnValidationResult> validation_stopped_at_limits(
    std::size_t event_count, const std::optional<SchemaContract>& contract,
    const TyrnValidationOptions& options = {});

// The compiled road.
TyrnValidationResult validate_events_entry(TyrnValidationInput input);
// validate_events_entry on tyrn_events_from_bindings(events), with the same result, but the
// events are read in place rather than converted (only non-empty attribute trees are).
TyrnValidationResult validate_compiled_events(std::span<const core::NativeEvent> events,
                                              const std::optional<SchemaContract>& contract,
                                              const TyrnValidationOptions& options = {});
// validate_compiled_events on the events the records stand for (see ViewNode). `texts`, when
// given, keeps the records' path texts alive: the guarantees then refer to them, not copies.
// `paths`, when it holds one text for each record, is the list of the records' path texts in
// their order, which the pass takes instead of gathering it from the records.
TyrnValidationResult validate_view_nodes(std::span<const ViewNode> nodes,
                                         const std::optional<SchemaContract>& contract,
                                         const TyrnValidationOptions& options = {},
                                         std::shared_ptr<const void> texts = {},
                                         std::vector<std::string_view> paths = {});
std::vector<TyrnEvent> tyrn_events_from_bindings(std::span<const core::NativeEvent> events);
TyrnEvent tyrn_event_from_binding(const core::NativeEvent& event);
TyrnValue tyrn_value_from_compiled_value(const core::ParsedValue& value);

// The Runel road: events built from the records, attribute records attached to their owners,
// containers given their child lists.
TyrnValidationResult validate_event_stream(std::span<const oxt::OxtRecord> records,
                                           std::optional<SchemaContract> contract,
                                           TyrnValidationOptions options);
// The events validate_event_stream hands to the pass.
std::vector<TyrnEvent> tyrn_events_from_records(std::span<const oxt::OxtRecord> records);
TyrnValue tyrn_value_from_record(const oxt::OxtRecord& record);
// Stores the record's attribute under the key chain, creating missing entries on the way.
void attach_attribute(TyrnAttributeMap& attributes, const std::vector<std::string>& chain,
                      const oxt::OxtRecord& record);

}  // namespace ovra::tyrn
