// Builds the parse-limit form of KivroParseError.
#include "kivro/parse_error.h"

#include "base/text.h"

namespace ovra::kivro {

// Appends the limit's name and its decimal value to a fixed text, so "tokens" and 500 end in
// "tokens exceed the configured limit of 500"; the index is stored unchanged.
KivroParseError query_limit_error(std::string_view limit_name, std::uint64_t limit,
                                  std::uint64_t index) {
  KivroParseError error;
  error.code = std::string(kQueryParseLimitExceeded);
  error.message = "KIVRO Query ";
  error.message.append(limit_name);
  error.message.append(" exceed the configured limit of ");
  base::append_decimal(error.message, limit);
  error.index = index;
  return error;
}

}  // namespace ovra::kivro
