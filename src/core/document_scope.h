// Which part of a document a reader sees: the payload (the body), the header, or both. One
// definition serves finalization and the document model, so a scope word means the same in each.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ovra::core {

enum class DocumentScope : std::uint8_t { kPayload = 0, kHeader = 1, kFull = 2 };

// "payload", "header" or "full".
constexpr std::string_view document_scope_name(DocumentScope scope) {
  switch (scope) {
    case DocumentScope::kPayload: return "payload";
    case DocumentScope::kHeader: return "header";
    case DocumentScope::kFull: return "full";
  }
  return "payload";
}

// The scope a caller's word names, compared exactly; none for any other word.
constexpr std::optional<DocumentScope> parse_document_scope(std::string_view word) {
  if (word == "payload") return DocumentScope::kPayload;
  if (word == "header") return DocumentScope::kHeader;
  if (word == "full") return DocumentScope::kFull;
  return std::nullopt;
}

}  // namespace ovra::core
