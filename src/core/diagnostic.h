// The compiler's one finding record (error or warning), the source positions it points at, and
// the few constructors every phase builds its findings with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

  // The number -magnitude, for magnitudes no signed type holds.
  static MessageArg negative_number(std::uint64_t magnitude) {
    MessageArg arg(magnitude);
    arg.negative_ = magnitude != 0;
    return arg;
  }

  void append_to(std::string& out) const;

  bool is_number() const { return is_number_; }
  bool negative() const { return negative_; }
  std::uint64_t magnitude() const { return number_; }
  std::string_view text() const { return text_; }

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

// ---- Findings in bulk ------------------------------------------------------------------------

// Where a finding points; every part optional.
struct DiagnosticPlace {
  std::optional<Span> span = std::nullopt;
  std::optional<std::string_view> path = std::nullopt;
  std::optional<Phase> phase = std::nullopt;
};

// A list of findings held compactly until read: each finding is a few bytes in one shared
// buffer (its code as an index into the list's few distinct codes, span numbers as variable-
// length integers, path and message as what differs from the first ones of their code, or the
// template's arguments in place of the message), so a million findings cost tens of megabytes
// rather than the ~200 bytes and heap blocks of a Diagnostic each. Reading hands out a Diagnostic
// built from that form; the list reads like a vector of them, and every finding reads back exactly
// as it went in.
class DiagnosticList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Diagnostic;
    using difference_type = std::ptrdiff_t;
    using reference = Diagnostic;
    using pointer = void;

    const_iterator() = default;
    Diagnostic operator*() const { return (*list_)[index_]; }
    Diagnostic operator[](difference_type n) const {
      return (*list_)[index_ + static_cast<std::size_t>(n)];
    }
    const_iterator& operator++() { return ++index_, *this; }
    const_iterator operator++(int) { return {list_, index_++}; }
    const_iterator& operator--() { return --index_, *this; }
    const_iterator operator--(int) { return {list_, index_--}; }
    const_iterator& operator+=(difference_type n) {
      index_ += static_cast<std::size_t>(n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      index_ -= static_cast<std::size_t>(n);
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.index_ <=> b.index_;
    }

   private:
    friend class DiagnosticList;
    const_iterator(const DiagnosticList* list, std::size_t index) : list_(list), index_(index) {}
    const DiagnosticList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = Diagnostic;
  using size_type = std::size_t;

  DiagnosticList() = default;
  DiagnosticList(std::initializer_list<Diagnostic> diagnostics);
  explicit DiagnosticList(const std::vector<Diagnostic>& diagnostics);

  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  Diagnostic operator[](std::size_t index) const;
  Diagnostic front() const { return (*this)[0]; }
  Diagnostic back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Parts of one finding, read without building the whole record.
  std::string_view code(std::size_t index) const;
  std::optional<Span> span(std::size_t index) const;

  void push_back(const Diagnostic& diagnostic);
  // A finding from a code table: `code` and `message_template` must outlive the list (the
  // tables' static texts); the message is filled when read.
  void add(std::string_view code, std::string_view message_template,
           std::initializer_list<MessageArg> args, const DiagnosticPlace& place = {});
  void add(DiagnosticId id, std::initializer_list<MessageArg> args,
           const DiagnosticPlace& place = {}) {
    add(diagnostic_code(id), diagnostic_template(id), args, place);
  }
  void append(const DiagnosticList& other);
  void clear();
  // Keeps the first `count` findings.
  void truncate(std::size_t count);
  void reserve(std::size_t count) { starts_.reserve(count); }

  std::vector<Diagnostic> to_vector() const;
  // Callers written against a vector of findings keep working: the list converts to one,
  // compares with one, and reads by checked position.
  operator std::vector<Diagnostic>() const { return to_vector(); }  // NOLINT: implicit by design
  Diagnostic at(std::size_t index) const;
  // The bytes the list holds beyond its own object (for the memory tests).
  std::size_t held_bytes() const;

  friend bool operator==(const DiagnosticList& a, const DiagnosticList& b);
  friend bool operator==(const DiagnosticList& a, const std::vector<Diagnostic>& b);

 private:
  struct CodeRow {
    std::string code;
    std::string_view message_template;  // static; empty for findings with their own message
    bool from_table = false;
    const char* table_code = nullptr;  // the table's text, to find the row again by address
    // The first message and path written under this code: later ones are written as what they
    // share with these at either end and what lies between.
    std::optional<std::string> model_message;
    std::optional<std::string> model_path;
  };
  std::uint32_t code_row(std::string_view code, std::string_view message_template, bool from_table);
  void begin_entry(std::uint32_t row, const std::optional<Span>& span,
                   std::optional<std::string_view> path, std::optional<Phase> phase,
                   bool templated);

  std::vector<CodeRow> rows_;
  std::uint32_t last_row_ = 0;
  std::string bytes_;
  std::vector<std::uint64_t> starts_;  // where each finding begins in bytes_
};

}  // namespace ovra::core
