// The code table of the checks after parsing, and the one builder of their findings.
#include "core/validate/validate_diagnostics.h"

#include <array>
#include <string>

namespace ovra::core {

namespace {

struct Row {
  std::string_view code;
  std::string_view message_template;
};

constexpr std::array kRows = {
#define OVRA_VALIDATE_DIAGNOSTIC(id, code, message_template) Row{code, message_template},
#include "core/validate/validate_codes.def"
#undef OVRA_VALIDATE_DIAGNOSTIC
};

}  // namespace

std::string_view validate_code(ValidateId id) { return kRows[static_cast<std::size_t>(id)].code; }

std::string_view validate_template(ValidateId id) {
  return kRows[static_cast<std::size_t>(id)].message_template;
}

Diagnostic validate_diagnostic(ValidateId id, std::initializer_list<MessageArg> args) {
  const Row& row = kRows[static_cast<std::size_t>(id)];
  return diagnostic_with_message(row.code, fill_message(row.message_template, args));
}

}  // namespace ovra::core
