// compile_document: the one road from source text to a document graph.
#include <utility>
#include <variant>

#include "base/internal_fault.h"
#include "core/compile.h"
#include "document/document_build.h"

namespace ovra::document {

std::expected<SharedDocumentGraph, DocumentError> compile_document(std::string_view source,
                                                                   core::CompileOptions& options) {
  // The projection needs the header record and the attribute maps, whatever the caller passed.
  options.build_header_fields = true;
  options.carry_attributes = true;
  std::expected<core::CompileResult, core::CompilerError> compiled =
      core::compile_bytes(source, options);
  if (!compiled) {
    // Only text that is not UTF-8 fails here; it is the fault the projection reports for it.
    if (!std::holds_alternative<core::InvalidUtf8>(compiled.error())) {
      base::internal_fault("a fresh compiler accepts its first chunk");
    }
    return std::unexpected(Projection{"Portable source provenance requires a valid UTF-8 artifact.",
                                      "OXT_SOURCE_INVALID_UTF8"});
  }
  core::CompileResult& result = *compiled;
  if (!result.errors.empty()) return std::unexpected(Compilation{std::move(result.errors)});

  portable::PortableProjectionOptions projection_options;
  projection_options.header = std::move(result.header_fields);
  projection_options.source = result.source;
  projection_options.include_header = true;
  auto projection = portable::project_document(result.events, projection_options);
  if (!projection) {
    return std::unexpected(
        Projection{std::move(projection.error().message), std::move(projection.error().code)});
  }
  // The events and their parsed trees are done with before the graph is built.
  result.events.clear();
  result.event_lookups.clear();
  return build_document(std::move(result.source), projection->events);
}

}  // namespace ovra::document
