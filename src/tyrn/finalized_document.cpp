// The OVRA road of schema loading reads a finalized document. Finalization is its own layer;
// until this build links it, OVRA schema text cannot be read and says so.
#include "tyrn/schema_contract.h"

namespace ovra::tyrn {

std::expected<JsonValue, LoadPipelineError> finalized_document_to_json(
    const std::vector<core::NativeEvent>&) {
  return std::unexpected(LoadPipelineError::schema(
      load_message(LoadMessage::kFinalizeUnavailable, {kMemorySourceName})));
}

}  // namespace ovra::tyrn
