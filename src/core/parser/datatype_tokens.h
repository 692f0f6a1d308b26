// The datatype text of an annotation's tokens: token texts joined (numbers in canonical form),
// then every space, tab, line feed and carriage return removed.
#pragma once

#include <span>
#include <string>

#include "core/lexer/token.h"

namespace ovra::core {

std::string datatype_text_of_tokens(std::span<const Token> tokens);

}  // namespace ovra::core
