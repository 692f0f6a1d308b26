// The findings of the checks after parsing, built from their one code table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/diagnostic.h"

namespace ovra::core {

enum class ValidateId : std::uint16_t {
#define OVRA_VALIDATE_DIAGNOSTIC(id, code, message_template) k##id,
#include "core/validate/validate_codes.def"
#undef OVRA_VALIDATE_DIAGNOSTIC
};

std::string_view validate_code(ValidateId id);
std::string_view validate_template(ValidateId id);

// The table's code with its filled template; span, path and phase absent.
Diagnostic validate_diagnostic(ValidateId id, std::initializer_list<MessageArg> args);

}  // namespace ovra::core
