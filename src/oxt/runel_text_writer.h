// A Runel text written one record at a time, for producers that know their stream before they
// hold it as events: the same preamble, header lines, record layout and escapes as
// encode_runel_events, and the same line, payload and size limits, but no validation pass. The
// producer checks the stream's own limits (and the event count) itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/pages.h"
#include "oxt/event.h"
#include "oxt/limits.h"
#include "oxt/runel.h"

namespace ovra::oxt {

// One field line of a record given whole: its name and decoded value.
struct RunelFieldLine {
  std::string_view name;
  std::string_view value;
  // The producer found that the value holds no byte below 0x20 and no backslash: of the bytes a
  // Runel value escapes only a DEL is left to look for. False says nothing.
  bool controls_checked = false;
};

// A record of the usual shape: its path, its kind and, where the kind carries one, its value
// (oxt_kind_carries_value), as the lines "path", "kind" and "value".
struct RunelPlainRecord {
  std::string_view path;
  std::string_view value;
  OxtKind kind = OxtKind::StringLiteral;
  bool value_checked = false;  // as RunelFieldLine::controls_checked
};

class RunelTextWriter {
 public:
  // Holds the text, for take_text. The limits must outlive the writer.
  explicit RunelTextWriter(const OxtLimits& limits) : limits_(limits) {}
  // Writes the text straight into `out`, so that no second copy of a large text is ever made.
  // `out` must hold max_input_bytes bytes, and so every text the writer accepts; past its end a
  // longer text is only measured, and finish gives the max_input_bytes error for its whole
  // length, as for a held text.
  RunelTextWriter(const OxtLimits& limits, std::span<char> out);
  // It points into its own text.
  RunelTextWriter(const RunelTextWriter&) = delete;
  RunelTextWriter& operator=(const RunelTextWriter&) = delete;

  // Room for about `bytes` of held text, taken once before the first line.
  void reserve(std::size_t bytes);
  bool holds_text() const { return !into_buffer_; }
  // Drops everything written, to begin again.
  void restart();

  // The preamble and the stream header lines; refuses an empty profile or projection.
  std::expected<void, RunelError> begin(std::optional<std::string_view> profile,
                                        std::optional<std::string_view> projection);

  // Opens the next record: the blank line before it.
  void open_record() { newlines_ += 2; }

  // One field line of the open record, its name and decoded value; `first` for the record's
  // first line. Fields go in canonical order, as the caller gives them.
  std::expected<void, RunelError> field(std::string_view name, std::string_view value, bool first);

  // A whole record: open_record, then field for each of `fields` in turn, the first as the
  // first; the same text and errors, the common record (no escape, within the limits) written
  // with one room check.
  std::expected<void, RunelError> record(std::span<const RunelFieldLine> fields);

  // The records as record writes each, all with one room check and their fixed parts copied
  // whole; true when they are written. False, and nothing written, where one of them needs an
  // escape or breaks a line or payload limit, or the buffer ends: record then gives the same
  // text, or the error.
  bool plain_records(std::span<const RunelPlainRecord> records);

  // Ends the text: its whole length, or the max_input_bytes error.
  std::expected<std::size_t, RunelError> finish();
  // The held text, after a successful finish.
  std::string take_text();

 private:
  std::expected<void, RunelError> count(std::size_t decoded);
  // The pending line breaks and one field line, the value escaped.
  std::expected<void, RunelError> escaped_field(std::string_view name, std::string_view value);
  // Appends the line breaks owed.
  void put_newlines();
  // Appends `n` bytes; past a caller's buffer only their count.
  void put(const char* bytes, std::size_t n);
  // Room for `n` more bytes at the write position; false past the end of a caller's buffer.
  bool room_for(std::size_t n);

  const OxtLimits& limits_;
  std::uint64_t decoded_ = 0;
  std::string held_;  // the held text, its size the room; the text is its first length_ bytes
  std::string line_;  // one escaped line
  char* data_ = nullptr;
  std::size_t room_ = 0;
  std::size_t length_ = 0;
  std::size_t newlines_ = 0;  // line breaks owed before the next line
  bool into_buffer_ = false;
  bool past_buffer_ = false;  // the text has left the caller's buffer: only measured from there
  base::PagesAhead pages_;  // a caller's buffer's pages, asked for ahead of the writing
};

}  // namespace ovra::oxt
