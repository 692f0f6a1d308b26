// Building a document graph: compile, project with provenance, then one node per portable event.
// The build stops at the first fault and reports it as one DocumentError.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic.h"
#include "core/options.h"
#include "document/document_graph.h"
#include "oxt/canonical_path.h"
#include "portable/projection.h"

namespace ovra::document {

// The compile reported errors (warnings are dropped).
struct Compilation {
  core::DiagnosticList diagnostics;
  friend bool operator==(const Compilation&, const Compilation&) = default;
};

// The projection failed with this code and message.
struct Projection {
  std::string message;
  std::string code;
  friend bool operator==(const Projection&, const Projection&) = default;
};

// In these two the address is the event's address text as given.
struct InvalidEventAddress {
  std::string address;
  std::string message;
  friend bool operator==(const InvalidEventAddress&, const InvalidEventAddress&) = default;
};

struct InexactEventAddress {
  std::string address;
  friend bool operator==(const InexactEventAddress&, const InexactEventAddress&) = default;
};

// In the last three the texts are full graph paths.
struct MissingParent {
  std::string event;
  std::string parent;
  friend bool operator==(const MissingParent&, const MissingParent&) = default;
};

struct CannotAttach {
  std::string event;
  std::string parent;
  std::string reason;
  friend bool operator==(const CannotAttach&, const CannotAttach&) = default;
};

struct DuplicateAddress {
  std::string address;
  friend bool operator==(const DuplicateAddress&, const DuplicateAddress&) = default;
};

// The variants in their fixed order.
using DocumentError = std::variant<Compilation, Projection, InvalidEventAddress,
                                   InexactEventAddress, MissingParent, CannotAttach,
                                   DuplicateAddress>;

// The error's message text, from its variant's template.
std::string format_document_error(const DocumentError& error);

// The graph is immutable once built and shared by counted references.
using SharedDocumentGraph = std::shared_ptr<const DocumentGraph>;

// Compiles `source` in one pass on the recursive-descent road, projects its events with the
// header and the source's provenance, and builds the graph. Sets the options' header-record and
// attribute flags first; every other option is used as given.
std::expected<SharedDocumentGraph, DocumentError> compile_document(std::string_view source,
                                                                   core::CompileOptions& options);

// One node per event, in order, under the three roots; stops at the first fault. The graph
// keeps copies of the texts it needs, so the events stay the caller's.
std::expected<SharedDocumentGraph, DocumentError> build_document(
    std::string source, const std::vector<portable::PortableEvent>& events);

// The path text of one member step: the path builder's own, so that a rendered prefix always
// meets the canonical address text of the node it names.
using oxt::append_member_selector;
using oxt::render_member_selector;

}  // namespace ovra::document
