// The compiler's one finding record (error or warning), the source positions it points at, and
// the few constructors every phase builds its findings with.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace ovra::core {

// One point of the source: line and column from 1 (columns count Unicode scalar values),
// offset in bytes from 0.
struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  std::uint64_t offset = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

struct Span {
  Position start;
  Position end;

  friend bool operator==(const Span&, const Span&) = default;
};

// The very start of the source, and the span that begins and ends there; document-wide findings
// carry the latter.
inline constexpr Position kOriginPosition{1, 1, 0};
inline constexpr Span kOriginSpan{kOriginPosition, kOriginPosition};

// The stage a finding belongs to. The numbering is fixed; values 1 to 3 exist in the numbering
// but nothing sets them, so they have no names.
enum class Phase : std::uint8_t {
  kInputValidation = 0,
  kCoreValidation = 4,
  kProfileCompilation = 5,
  kSchemaValidation = 6,
  kReferenceResolution = 7,
  kFinalization = 8,
};

// The label a phase is shown by, for the five phases that have one of their own; other phases
// (and findings without a phase) are labelled from their code by the module.
std::optional<std::string_view> phase_display_label(Phase phase);

struct Diagnostic {
  std::optional<Span> span;
  std::string code;
  std::string message;
  std::optional<std::string> path;  // native path text; "$" for the document as a whole
  std::optional<Phase> phase;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

Diagnostic diagnostic_new(std::string_view code, std::string_view message);
Diagnostic diagnostic_with_message(std::string_view code, std::string&& message);
// Replaces whatever path the diagnostic held.
Diagnostic diagnostic_at_path(Diagnostic diagnostic, std::string_view path);

// The one builder of limit-breach findings: code NAME_EXCEEDED (only a-z upper-cased), message
// "{name} observed value {observed} exceeds configured limit {limit}", path "$", the given span.
Diagnostic limit_exceeded_diagnostic(std::string_view name, std::uint64_t observed,
                                     std::uint64_t limit, Span span);

// Keeps the first of two possible findings: `first` when present, else a copy of `second`.
std::optional<Diagnostic> first_diagnostic(std::optional<Diagnostic> first,
                                           const std::optional<Diagnostic>& second);

// ---- The code table --------------------------------------------------------------------------

enum class DiagnosticId : std::uint16_t {
#define OVRA_CORE_DIAGNOSTIC(id, code, message_template) k##id,
#include "core/diagnostic_table.def"
#undef OVRA_CORE_DIAGNOSTIC
};

std::string_view diagnostic_code(DiagnosticId id);
std::string_view diagnostic_template(DiagnosticId id);

// One argument of a message template: a text or a number (written in plain decimal).
class MessageArg {
 public:
  MessageArg(std::string_view text) : text_(text) {}    // NOLINT: implicit by design
  MessageArg(const char* text) : text_(text) {}         // NOLINT
  MessageArg(const std::string& text) : text_(text) {}  // NOLINT
  template <typename Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>) MessageArg(Int number)  // NOLINT
      : is_number_(true),
        negative_(number < 0),
        number_(number < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(number)
                           : static_cast<std::uint64_t>(number)) {}

  void append_to(std::string& out) const;

 private:
  std::string_view text_;
  bool is_number_ = false;
  bool negative_ = false;
  std::uint64_t number_ = 0;
};

// Fills each "{}" of the template with the next argument; surplus "{}" stay as written and
// surplus arguments are ignored (both are defects caught by the table tests).
std::string fill_message(std::string_view message_template, std::initializer_list<MessageArg> args);

// A diagnostic with the table's code and filled template; span, path and phase absent.
Diagnostic make_diagnostic(DiagnosticId id, std::initializer_list<MessageArg> args);

}  // namespace ovra::core
