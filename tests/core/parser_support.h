// Small readers over parse results for the parser tests.
#pragma once

#include <string>
#include <string_view>

#include "core/parser/parse_source.h"
#include "parse_dump.h"

namespace ovra::core::testing {

// "CODE|message|line:col-line:col" of a diagnostic (path "$" and no phase are checked).
inline std::string brief(const Diagnostic& d) {
  std::string out = d.code + "|" + d.message + "|";
  if (d.span) {
    out += std::to_string(d.span->start.line) + ":" + std::to_string(d.span->start.column) + "-" +
           std::to_string(d.span->end.line) + ":" + std::to_string(d.span->end.column);
  }
  if (d.path != std::optional<std::string>("$")) out += "|path?";
  if (d.phase) out += "|phase?";
  return out;
}

// The first diagnostic of a recovering parse, or "" when there is none.
inline std::string first_error(std::string_view source, const ParserLimits& limits = {}) {
  const ParseOutput out = parse_source_recovering(source, limits, kRecursiveDescentEngine);
  return out.diagnostics.empty() ? std::string() : brief(out.diagnostics.front());
}

// The value of the first binding, dumped; the first diagnostic when parsing failed.
inline std::string first_value(std::string_view source, const ParserLimits& limits = {}) {
  const ParseOutput out = parse_source_recovering(source, limits, kRecursiveDescentEngine);
  if (!out.diagnostics.empty()) return brief(out.diagnostics.front());
  if (out.bindings.empty()) return "<none>";
  return dump_value(out.bindings.front().value);
}

}  // namespace ovra::core::testing
