// The one error record of query, expression and address parsing, and the constructor of its
// parse-limit form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovra::kivro {

struct KivroParseError {
  std::string code;     // "KIVRO_..."
  std::string message;  // a fixed text or a filled template
  std::uint64_t index = 0;  // byte offset into the text the failing parser was given
  friend bool operator==(const KivroParseError&, const KivroParseError&) = default;
};

inline constexpr std::string_view kQueryParseLimitExceeded = "KIVRO_QUERY_PARSE_LIMIT_EXCEEDED";

// "KIVRO Query {name} exceed the configured limit of {limit}" at `index`; `limit_name` is one of
// "input bytes", "tokens", "AST nodes", "nesting depth", "literal bytes".
KivroParseError query_limit_error(std::string_view limit_name, std::uint64_t limit,
                                  std::uint64_t index);

}  // namespace ovra::kivro
