// The code table of query parsing and the builder of its errors.
#include "kivro/query/query_errors.h"

#include <array>
#include <string>

namespace ovra::kivro {
namespace {

// Turns a QueryCode into its code text, its message or a complete KivroParseError, using one
// constant table. The enumerators and the table rows are both expanded from query_codes.def, so an
// enumerator's numeric value is its row index and no search is needed. The lookups do no range
// check, so a code must be a real enumerator.
struct CodeEntry {
  std::string_view code;
  std::string_view message;
};

constexpr std::array kCodes = {
#define QUERY_CODE(name, code, message) CodeEntry{code, message},
#include "kivro/query/query_codes.def"
#undef QUERY_CODE
};

}  // namespace

std::string_view query_code_text(QueryCode code) {
  return kCodes[static_cast<std::size_t>(code)].code;
}

std::string_view query_code_message(QueryCode code) {
  return kCodes[static_cast<std::size_t>(code)].message;
}

KivroParseError query_error(QueryCode code, std::uint64_t index, std::string_view argument) {
  const CodeEntry& entry = kCodes[static_cast<std::size_t>(code)];
  KivroParseError error;
  error.code = std::string(entry.code);
  const std::size_t hole = entry.message.find("{}");
  // Only the first "{}" is filled: "a {} b" with argument "x" has its hole at 2 and becomes "a x
  // b". Without a hole the argument is dropped.
  if (hole == std::string_view::npos) {
    error.message = std::string(entry.message);
  } else {
    error.message.reserve(entry.message.size() + argument.size());
    error.message.append(entry.message.substr(0, hole));
    error.message.append(argument);
    error.message.append(entry.message.substr(hole + 2));
  }
  error.index = index;
  return error;
}

}  // namespace ovra::kivro
