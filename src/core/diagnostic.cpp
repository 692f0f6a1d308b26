// Constructors of the core's findings and the filling of message templates.
#include "core/diagnostic.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "base/internal_fault.h"
#include "base/message_template.h"
#include "base/text.h"

namespace ovra::core {
namespace {

// Builds findings in two forms: whole Diagnostic records, and entries packed into the byte buffer
// of a DiagnosticList. Codes and message templates come from one table indexed by DiagnosticId.
// Adding to a list picks a code row, writes a common head for the entry, then either the message
// or the template's arguments. Reading starts at the entry's recorded offset and decodes the parts
// in exactly the order they were written, so writer and Reader must change together. The rows hold
// the model texts that entries are encoded against, so a row must outlive the entries naming it.
struct TableRow {
  std::string_view code;
  std::string_view message_template;
};

// The header builds DiagnosticId from the same .def file, so each enumerator's value is the index
// of its row here. Both expansions must keep the file's order.
constexpr std::array kTable = {
#define OVRA_CORE_DIAGNOSTIC(id, code, message_template) TableRow{code, message_template},
#include "core/diagnostic_table.def"
#undef OVRA_CORE_DIAGNOSTIC
};

// The index is not checked, so the id has to be one of the enumerators.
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
    // Listed without a label of its own, so this phase, like a value outside the enumeration,
    // falls through to nullopt.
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

// The code is the upper-cased name followed by the table's suffix, while the message keeps the
// name as given: "max_depth" starts the code as MAX_DEPTH but reads max_depth in the text.
Diagnostic limit_exceeded_diagnostic(std::string_view name, std::uint64_t observed,
                                     std::uint64_t limit, Span span) {
  std::string code;
  code.reserve(name.size() + diagnostic_code(DiagnosticId::kLimitExceeded).size());
  // Compares against plain ASCII letters rather than calling toupper, so the result does not
  // depend on the locale, and digits, underscores and non-ASCII bytes pass through.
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

// The sign is held apart from the magnitude, so the lowest 64-bit value prints correctly although
// its magnitude fits no signed 64-bit type.
void MessageArg::append_to(std::string& out) const {
  if (!is_number_) {
    out.append(text_);
    return;
  }
  if (negative_) out.push_back('-');
  base::append_decimal(out, number_);
}

namespace {

// A template so that an initializer_list from fill_message and a vector decoded by operator[]
// share one filling path; a stored finding thus reads the same as one filled at once.
template <typename Args>
std::string filled(std::string_view message_template, const Args& args) {
  std::string out;
  // Sixteen bytes per argument is only an estimate; longer texts make the string grow.
  out.reserve(message_template.size() + 16 * args.size());
  base::append_filled_template(
      out, message_template, args,
      [](std::string& text, const MessageArg& arg) { arg.append_to(text); });
  return out;
}

}  // namespace

std::string fill_message(std::string_view message_template,
                         std::initializer_list<MessageArg> args) {
  return filled(message_template, args);
}

Diagnostic make_diagnostic(DiagnosticId id, std::initializer_list<MessageArg> args) {
  return diagnostic_with_message(diagnostic_code(id), fill_message(diagnostic_template(id), args));
}

// ---- DiagnosticList ----------------------------------------------------------------------------
//
// One finding in the buffer: a flags byte, the code row, then the parts the flags announce in
// this order: phase byte; span (start line, column, offset, then the end's differences from
// them, zigzagged); path; message or, for a templated finding, the argument count and each
// argument (kind byte, then length and bytes or the number). A path or message is written
// against its code row's model text: the lengths it shares with the model at the front and at
// the back, then the length and bytes of what lies between.

namespace {

// These are separate bits, combined in an entry's first byte. They tell the reader which optional
// parts follow, as absent parts take no space.
constexpr unsigned char kHasSpan = 1;
constexpr unsigned char kHasPath = 2;
constexpr unsigned char kHasPhase = 4;
constexpr unsigned char kTemplated = 8;

// Unlike the flags, these are plain values of an argument's kind byte. A negative number has its
// own kind because only the magnitude is written after it.
constexpr unsigned char kTextArg = 0;
constexpr unsigned char kNumberArg = 1;
constexpr unsigned char kNegativeArg = 2;

// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last. 300
// becomes 0xAC 0x02: its low seven bits are 0x2C, marked as continued, and 2 remains.
void put_number(std::string& out, std::uint64_t value) {
  if (value < 0x80) {  // most numbers of a finding: one byte
    out.push_back(static_cast<char>(value));
    return;
  }
  // A 64-bit value needs at most ten groups of seven bits.
  char bytes[10];
  std::size_t n = 0;
  while (value >= 0x80) {
    bytes[n++] = static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  bytes[n++] = static_cast<char>(value);
  out.append(bytes, n);
}

// The end of a span lies at or after its start, but nothing here relies on that.
void put_difference(std::string& out, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t delta = to - from;  // wraps: two's complement of a negative difference
  const bool negative = (delta >> 63) != 0;
  // Moves the sign into the lowest bit so that small differences of either sign stay short: 3 is
  // written as 6, and -3 as 5, since ~(-3) is 2.
  put_number(out, negative ? ((~delta) << 1) | 1 : delta << 1);
}

void put_text(std::string& out, std::string_view text) {
  put_number(out, text.size());
  out.append(text);
}

// With the model "$.a.b[0].c", the text "$.a.b[12].c" shares 6 bytes in front and 3 at the back,
// so only "12" is stored. Matching goes by bytes and may split a UTF-8 character, which is
// harmless because joining the pieces restores the same bytes.
void put_against(std::string& out, std::string_view text, std::string_view model) {
  const std::size_t most = std::min(text.size(), model.size());
  std::size_t front = 0;
  while (front < most && text[front] == model[front]) ++front;
  std::size_t back = 0;
  // The bound keeps the two shared parts from overlapping. For "aa" against "aaa" the front takes
  // both bytes and the back must stay 0, or the middle's length would wrap below zero.
  while (back < most - front && text[text.size() - 1 - back] == model[model.size() - 1 - back]) {
    ++back;
  }
  put_number(out, front);
  put_number(out, back);
  put_text(out, text.substr(front, text.size() - front - back));
}

// Writes `text` against `model`, which the first text written becomes.
void put_modelled(std::string& out, std::string_view text, std::optional<std::string>& model) {
  // Once set, the model must not change, because earlier entries are decoded against it. The first
  // text matches itself completely and costs just its length, a zero and an empty middle.
  if (!model.has_value()) model.emplace(text);
  put_against(out, text, *model);
}

// Reads one finding's parts back, in the order they were written.
class Reader {
 public:
  // Holds a view of the buffer and a moving position, with no bounds checks. Each call must match
  // the part written at that place, since the bytes do not say what they are.
  Reader(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  unsigned char byte() { return static_cast<unsigned char>(bytes_[at_++]); }
  std::uint64_t number() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char b = byte();
      value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return value;
    }
  }
  // Undoes put_difference: 6 gives from + 3, and 5 gives ~2, which adds -3 through unsigned
  // wrap-around.
  std::uint64_t after(std::uint64_t from) {
    const std::uint64_t z = number();
    return from + ((z & 1) != 0 ? ~(z >> 1) : z >> 1);
  }
  // Returns a view into the list's buffer, to be used before the buffer changes.
  std::string_view text() {
    const std::size_t size = number();
    const std::string_view out = bytes_.substr(at_, size);
    at_ += size;
    return out;
  }
  // Needs the same model the text was written against; the two stored lengths are taken from its
  // front and back around the middle.
  void text_against(std::string_view model, std::string& out) {
    const std::size_t front = number();
    const std::size_t back = number();
    const std::string_view middle = text();
    out.reserve(front + middle.size() + back);
    out.assign(model.substr(0, front));
    out.append(middle);
    out.append(model.substr(model.size() - back));
  }
  Span span() {
    Span span;
    span.start.line = number();
    span.start.column = number();
    span.start.offset = number();
    // The end is stored as differences, so the start must be decoded first.
    span.end.line = after(span.start.line);
    span.end.column = after(span.start.column);
    span.end.offset = after(span.start.offset);
    return span;
  }

 private:
  std::string_view bytes_;
  std::size_t at_;
};

}  // namespace

DiagnosticList::DiagnosticList(std::initializer_list<Diagnostic> diagnostics) {
  reserve(diagnostics.size());
  for (const Diagnostic& d : diagnostics) push_back(d);
}

DiagnosticList::DiagnosticList(const std::vector<Diagnostic>& diagnostics) {
  reserve(diagnostics.size());
  for (const Diagnostic& d : diagnostics) push_back(d);
}

std::uint32_t DiagnosticList::code_row(std::string_view code, std::string_view message_template,
                                       bool from_table) {
  // Table rows match by the address and length of both texts, which avoids comparing characters;
  // other rows match by the code's content. The two kinds stay apart even for equal codes, because
  // only table rows carry a template.
  auto same = [&](const CodeRow& row) {
    if (row.from_table != from_table) return false;
    if (from_table) {
      return row.table_code == code.data() && row.code.size() == code.size() &&
             row.message_template.data() == message_template.data() &&
             row.message_template.size() == message_template.size();
    }
    return row.code == code;
  };
  // Findings come in runs of one code: the last row used is the likely one.
  if (last_row_ < rows_.size() && same(rows_[last_row_])) return last_row_;
  // A linear search is enough because a list holds few distinct codes.
  for (std::uint32_t i = 0; i < rows_.size(); ++i) {
    if (same(rows_[i])) return last_row_ = i;
  }
  // Growing the vector can move the rows, which is why callers receive an index and not a
  // reference.
  rows_.push_back(CodeRow{.code = std::string(code),
                          .message_template = from_table ? message_template : std::string_view{},
                          .from_table = from_table,
                          .table_code = from_table ? code.data() : nullptr,
                          .model_message = std::nullopt,
                          .model_path = std::nullopt});
  return last_row_ = static_cast<std::uint32_t>(rows_.size() - 1);
}

void DiagnosticList::begin_entry(std::uint32_t row, const std::optional<Span>& span,
                                 std::optional<std::string_view> path, std::optional<Phase> phase,
                                 bool templated) {
  // The offset is recorded before any byte is written, so it points at the flags byte.
  starts_.push_back(bytes_.size());
  unsigned char flags = templated ? kTemplated : 0;
  if (span.has_value()) flags |= kHasSpan;
  if (path.has_value()) flags |= kHasPath;
  if (phase.has_value()) flags |= kHasPhase;
  bytes_.push_back(static_cast<char>(flags));
  // The row number comes before the optional parts, so code() can reach it without looking at the
  // flags.
  put_number(bytes_, row);
  if (phase.has_value()) bytes_.push_back(static_cast<char>(*phase));
  if (span.has_value()) {
    put_number(bytes_, span->start.line);
    put_number(bytes_, span->start.column);
    put_number(bytes_, span->start.offset);
    put_difference(bytes_, span->start.line, span->end.line);
    put_difference(bytes_, span->start.column, span->end.column);
    put_difference(bytes_, span->start.offset, span->end.offset);
  }
  // Templated findings use path models too; only their message is stored differently.
  if (path.has_value()) put_modelled(bytes_, *path, rows_[row].model_path);
}

void DiagnosticList::push_back(const Diagnostic& diagnostic) {
  // The empty template marks a row whose findings bring their own message.
  const std::uint32_t row = code_row(diagnostic.code, {}, false);
  begin_entry(row, diagnostic.span,
              diagnostic.path.has_value() ? std::optional<std::string_view>(*diagnostic.path)
                                          : std::nullopt,
              diagnostic.phase, false);
  put_modelled(bytes_, diagnostic.message, rows_[row].model_message);
}

void DiagnosticList::add(std::string_view code, std::string_view message_template,
                         std::initializer_list<MessageArg> args, const DiagnosticPlace& place) {
  begin_entry(code_row(code, message_template, true), place.span, place.path, place.phase, true);
  // The count comes first because the entry has no end marker. Argument texts are copied into the
  // buffer, so their views need to last only for this call.
  put_number(bytes_, args.size());
  for (const MessageArg& arg : args) {
    if (!arg.is_number()) {
      bytes_.push_back(static_cast<char>(kTextArg));
      put_text(bytes_, arg.text());
    } else {
      bytes_.push_back(static_cast<char>(arg.negative() ? kNegativeArg : kNumberArg));
      put_number(bytes_, arg.magnitude());
    }
  }
}

// Decodes a fresh Diagnostic on every call, so callers that need several fields should keep the
// returned record.
Diagnostic DiagnosticList::operator[](std::size_t index) const {
  if (index >= starts_.size()) base::internal_fault("diagnostic index past the list's end");
  Reader in(bytes_, starts_[index]);
  const unsigned char flags = in.byte();
  const CodeRow& row = rows_[in.number()];
  Diagnostic d;
  d.code = row.code;
  if ((flags & kHasPhase) != 0) d.phase = static_cast<Phase>(in.byte());
  if ((flags & kHasSpan) != 0) d.span = in.span();
  // The model is dereferenced unchecked: the path flag is set only when begin_entry also writes
  // the path, which gives the row its model.
  if ((flags & kHasPath) != 0) in.text_against(*row.model_path, d.path.emplace());
  if ((flags & kTemplated) == 0) {
    in.text_against(*row.model_message, d.message);
    return d;
  }
  std::vector<MessageArg> args;
  const std::uint64_t count = in.number();
  args.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char kind = in.byte();
    if (kind == kTextArg) {
      // The argument views the buffer directly; this holds because the message is filled before
      // the function returns.
      args.emplace_back(in.text());
    } else {
      const std::uint64_t magnitude = in.number();
      if (kind == kNegativeArg) {
        args.emplace_back(MessageArg::negative_number(magnitude));
      } else {
        args.emplace_back(magnitude);
      }
    }
  }
  d.message = filled(row.message_template, args);
  return d;
}

// The view points into the code row, so use it before the list is changed: a new row may move the
// strings and clear() drops them.
std::string_view DiagnosticList::code(std::size_t index) const {
  if (index >= starts_.size()) base::internal_fault("diagnostic index past the list's end");
  Reader in(bytes_, starts_[index]);
  in.byte();
  return rows_[in.number()].code;
}

std::optional<Span> DiagnosticList::span(std::size_t index) const {
  if (index >= starts_.size()) base::internal_fault("diagnostic index past the list's end");
  Reader in(bytes_, starts_[index]);
  const unsigned char flags = in.byte();
  // The row number and any phase byte are read just to step over them, as the span has no fixed
  // position within an entry.
  in.number();
  if ((flags & kHasPhase) != 0) in.byte();
  if ((flags & kHasSpan) == 0) return std::nullopt;
  return in.span();
}

void DiagnosticList::append(const DiagnosticList& other) {
  if (&other == this) {
    // Without the copy, each push would also lengthen the list being read and the loop below would
    // not end.
    const DiagnosticList copy = other;
    append(copy);
    return;
  }
  // An empty list can take the other's rows, models and bytes as they are, with no decoding.
  if (empty()) {
    *this = other;
    return;
  }
  // Each finding is written again: its texts are written against this list's models.
  starts_.reserve(starts_.size() + other.size());
  // Reading fills any template, so templated findings arrive here as entries with their own
  // message. They read back equal but may take more space.
  for (std::size_t i = 0; i < other.size(); ++i) push_back(other[i]);
}

void DiagnosticList::clear() {
  rows_.clear();
  // Reset with the rows, so that no remembered index outlives the row it named.
  last_row_ = 0;
  bytes_.clear();
  starts_.clear();
}

// With starts 0, 9 and 20, a count of 1 cuts the buffer to 9 bytes and keeps the first start. Rows
// and models stay, since the remaining entries may still be decoded against them.
void DiagnosticList::truncate(std::size_t count) {
  if (count >= starts_.size()) return;
  bytes_.resize(starts_[count]);
  starts_.resize(count);
}

std::vector<Diagnostic> DiagnosticList::to_vector() const {
  std::vector<Diagnostic> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

// Adds up capacities rather than sizes, so room reserved but not yet filled counts as well.
std::size_t DiagnosticList::held_bytes() const {
  std::size_t rows = rows_.capacity() * sizeof(CodeRow);
  for (const CodeRow& row : rows_) {
    rows += row.code.capacity() + (row.model_message ? row.model_message->capacity() : 0) +
            (row.model_path ? row.model_path->capacity() : 0);
  }
  return rows + bytes_.capacity() + starts_.capacity() * sizeof(std::uint64_t);
}

Diagnostic DiagnosticList::at(std::size_t index) const {
  // A bad index throws here for callers that expect vector behaviour, whereas operator[] treats it
  // as an internal fault.
  if (index >= size()) throw std::out_of_range("DiagnosticList::at");
  return (*this)[index];
}

namespace {

// Compares decoded findings, not buffers, so a templated entry equals a plain one with the same
// resulting text, whatever models or row order the lists use.
template <typename Findings>
bool same_findings(const DiagnosticList& a, const Findings& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

bool operator==(const DiagnosticList& a, const DiagnosticList& b) { return same_findings(a, b); }
bool operator==(const DiagnosticList& a, const std::vector<Diagnostic>& b) {
  return same_findings(a, b);
}

}  // namespace ovra::core
