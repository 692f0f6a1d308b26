// Hand-made portable events for the document graph tests.
#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/document_build.h"
#include "portable/projection.h"

namespace ovra::document {

// Failures show the error's message.
inline void PrintTo(const DocumentError& error, std::ostream* out) {
  *out << "DocumentError#" << error.index() << " " << format_document_error(error);
}

}  // namespace ovra::document

namespace ovra::document::testing {

// An event at `path` in the body plane (or the header plane); `kind` is one of the 24 kind names.
inline portable::PortableEvent event_at(bool in_header, std::string path, std::string_view kind,
                                        std::optional<std::string> value) {
  portable::PortableEvent event;
  (in_header ? event.header : event.path) = std::move(path);
  event.kind = kind;
  event.value = std::move(value);
  return event;
}

inline portable::PortableEvent body(std::string path, std::string_view kind = "StringLiteral",
                                    std::optional<std::string> value = std::nullopt) {
  return event_at(false, std::move(path), kind, std::move(value));
}

inline portable::PortableEvent header(std::string path, std::string_view kind = "StringLiteral",
                                      std::optional<std::string> value = std::nullopt) {
  return event_at(true, std::move(path), kind, std::move(value));
}

inline portable::PortableEvent with_identity(portable::PortableEvent event, std::string identity) {
  event.identity = std::move(identity);
  return event;
}

// Builds and expects success.
inline SharedDocumentGraph build_ok(std::vector<portable::PortableEvent> events,
                                    std::string source = "") {
  auto built = build_document(std::move(source), std::move(events));
  if (!built) throw std::runtime_error(format_document_error(built.error()));
  return *built;
}

}  // namespace ovra::document::testing
