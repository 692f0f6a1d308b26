// Constructors of the core's findings and the filling of message templates.
#include "core/diagnostic.h"

#include <array>
#include <utility>

#include "base/message_template.h"
#include "base/text.h"

namespace ovra::core {
namespace {

struct TableRow {
  std::string_view code;
  std::string_view message_template;
};

constexpr std::array kTable = {
#define OVRA_CORE_DIAGNOSTIC(id, code, message_template) TableRow{code, message_template},
#include "core/diagnostic_table.def"
#undef OVRA_CORE_DIAGNOSTIC
};

const TableRow& row_of(DiagnosticId id) { return kTable[static_cast<std::size_t>(id)]; }

}  // namespace

std::optional<std::string_view> phase_display_label(Phase phase) {
  switch (phase) {
    case Phase::kInputValidation:
      return "Input Validation";
    case Phase::kProfileCompilation:
      return "Profile Compilation";
    case Phase::kSchemaValidation:
      return "Schema Validation";
    case Phase::kReferenceResolution:
      return "Reference Resolution";
    case Phase::kFinalization:
      return "Finalization";
    case Phase::kCoreValidation:
      break;
  }
  return std::nullopt;
}

Diagnostic diagnostic_new(std::string_view code, std::string_view message) {
  Diagnostic d;
  d.code.assign(code);
  d.message.assign(message);
  return d;
}

Diagnostic diagnostic_with_message(std::string_view code, std::string&& message) {
  Diagnostic d;
  d.code.assign(code);
  d.message = std::move(message);
  return d;
}

Diagnostic diagnostic_at_path(Diagnostic diagnostic, std::string_view path) {
  diagnostic.path.emplace(path);
  return diagnostic;
}

Diagnostic limit_exceeded_diagnostic(std::string_view name, std::uint64_t observed,
                                     std::uint64_t limit, Span span) {
  std::string code;
  code.reserve(name.size() + diagnostic_code(DiagnosticId::kLimitExceeded).size());
  for (char c : name) code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  code.append(diagnostic_code(DiagnosticId::kLimitExceeded));
  Diagnostic d = diagnostic_with_message(
      code,
      fill_message(diagnostic_template(DiagnosticId::kLimitExceeded), {name, observed, limit}));
  d.span = span;
  d.path.emplace("$");
  return d;
}

std::optional<Diagnostic> first_diagnostic(std::optional<Diagnostic> first,
                                           const std::optional<Diagnostic>& second) {
  if (first.has_value()) return first;
  return second;
}

std::string_view diagnostic_code(DiagnosticId id) { return row_of(id).code; }

std::string_view diagnostic_template(DiagnosticId id) { return row_of(id).message_template; }

void MessageArg::append_to(std::string& out) const {
  if (!is_number_) {
    out.append(text_);
    return;
  }
  if (negative_) out.push_back('-');
  base::append_decimal(out, number_);
}

std::string fill_message(std::string_view message_template,
                         std::initializer_list<MessageArg> args) {
  std::string out;
  out.reserve(message_template.size() + 16 * args.size());
  base::append_filled_template(
      out, message_template, args,
      [](std::string& text, const MessageArg& arg) { arg.append_to(text); });
  return out;
}

Diagnostic make_diagnostic(DiagnosticId id, std::initializer_list<MessageArg> args) {
  return diagnostic_with_message(diagnostic_code(id), fill_message(diagnostic_template(id), args));
}

}  // namespace ovra::core
