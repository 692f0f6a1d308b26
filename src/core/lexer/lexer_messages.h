// Internal: the lexer's finding table as an enum, for the lexer's own sources and its tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/diagnostic.h"

namespace ovra::core::lexer_detail {

enum class LexId : unsigned char {
#define OVRA_LEXER_DIAGNOSTIC(id, code, message_template) k##id,
#include "core/lexer/lexer_diagnostics.def"
#undef OVRA_LEXER_DIAGNOSTIC
};

std::string_view lex_code(LexId id);
std::string_view lex_template(LexId id);
std::string lex_message(LexId id, std::initializer_list<MessageArg> args);

}  // namespace ovra::core::lexer_detail
