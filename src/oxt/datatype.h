// OXT datatypes: a name with optional generic arguments and clarifiers, their one-line text
// form, its parser under the datatype limits, the canonical renderer and the validator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "oxt/limits.h"

namespace ovra::oxt {

struct OxtGenericArgument;

struct OxtClarifier {
  std::string text;  // numeric literal as written, or the decoded string
  bool numeric = false;

  friend bool operator==(const OxtClarifier&, const OxtClarifier&) = default;
};

struct OxtDatatype {
  std::string name;
  std::vector<OxtGenericArgument> generics;
  std::vector<OxtClarifier> clarifiers;

  friend bool operator==(const OxtDatatype&, const OxtDatatype&);
};

struct OxtGenericArgument {
  // A numeric literal exactly as written, or a nested datatype.
  std::variant<std::string, OxtDatatype> value;

  bool is_numeric() const { return value.index() == 0; }
  const std::string& numeric() const { return std::get<0>(value); }
  const OxtDatatype& datatype() const { return std::get<1>(value); }

  friend bool operator==(const OxtGenericArgument&, const OxtGenericArgument&) = default;
};

// Generic nesting the parser and validator follow at most, whatever the configured limit, so
// that input-controlled depth never becomes unbounded recursion.
inline constexpr std::uint64_t kGenericDepthCeiling = 256;

struct DatatypeParserState {
  std::string_view text;
  std::size_t offset = 0;
  std::uint64_t components = 0;
  OxtLimits limits;
};

std::expected<OxtDatatype, std::string> parse_oxt_datatype_text(std::string_view text,
                                                                const OxtLimits& limits);
std::expected<OxtDatatype, std::string> parse_oxt_datatype(DatatypeParserState& state,
                                                           std::uint64_t level);

std::string render_oxt_datatype(const OxtDatatype& datatype);
void append_rendered_oxt_datatype(std::string& out, const OxtDatatype& datatype);

struct DatatypeError {
  std::string code;
  std::string message;

  friend bool operator==(const DatatypeError&, const DatatypeError&) = default;
};

// Checks a structured datatype; callers pass level 0 and a counter set to 0.
std::expected<void, DatatypeError> validate_oxt_datatype(const OxtDatatype& datatype,
                                                         std::uint64_t level,
                                                         std::uint64_t& components,
                                                         const OxtLimits& limits);

bool is_numeric_literal(std::string_view text);

}  // namespace ovra::oxt
