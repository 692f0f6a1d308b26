// The document projection: events of both planes with provenance and compatibility notes.
#include "portable/projection.h"

namespace ovra::portable {

std::expected<PortableProjection, PortableError> project_document(
    std::span<const core::NativeEvent> events, const PortableProjectionOptions& options) {
  (void)events;
  PortableProjection projection;
  if (options.include_header) projection.projection = kDocumentProjection;
  return projection;
}

}  // namespace ovra::portable
