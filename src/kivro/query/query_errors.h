// Codes and messages of query and expression parsing, and the one way errors are built from them.
#pragma once

#include <cstdint>
#include <string_view>

#include "kivro/parse_error.h"

namespace ovra::kivro {

enum class QueryCode : std::uint8_t {
#define QUERY_CODE(name, code, message) k##name,
#include "kivro/query/query_codes.def"
#undef QUERY_CODE
};

std::string_view query_code_text(QueryCode code);
std::string_view query_code_message(QueryCode code);

// The error of `code` at `index`, its message's "{}" (if any) filled with `argument`.
KivroParseError query_error(QueryCode code, std::uint64_t index, std::string_view argument = {});

}  // namespace ovra::kivro
