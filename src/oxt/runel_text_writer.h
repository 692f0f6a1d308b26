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

#include "oxt/limits.h"
#include "oxt/runel.h"

namespace ovra::oxt {

class RunelTextWriter {
 public:
  // Holds the text, for take_text. The limits must outlive the writer.
  explicit RunelTextWriter(const OxtLimits& limits) : limits_(limits) {}
  // Writes the text into `out` as it goes, through a small buffer, so that no second copy of a
  // large text is ever made. `out` must hold max_input_bytes bytes, and so every text the
  // writer accepts; a longer text fails with the max_input_bytes error as soon as it leaves
  // `out` (the observed count then being the length reached).
  RunelTextWriter(const OxtLimits& limits, std::span<char> out);

  // Room for about `bytes` of held text, taken once before the first line.
  void reserve(std::size_t bytes);
  bool holds_text() const { return !out_; }
  // Drops everything written, to begin again.
  void restart();

  // The preamble and the stream header lines; refuses an empty profile or projection.
  std::expected<void, RunelError> begin(std::optional<std::string_view> profile,
                                        std::optional<std::string_view> projection);

  // Opens the next record: the blank line before it.
  void open_record() { pending_.append("\n\n"); }

  // One field line of the open record, its name and decoded value; `first` for the record's
  // first line. Fields go in canonical order, as the caller gives them.
  std::expected<void, RunelError> field(std::string_view name, std::string_view value, bool first);

  // Ends the text: its whole length, or the max_input_bytes error.
  std::expected<std::size_t, RunelError> finish();
  // The held text, after a successful finish.
  std::string take_text() { return std::move(pending_); }

 private:
  std::expected<void, RunelError> count(std::size_t decoded);
  // Moves the pending bytes to the end of `out_`.
  std::expected<void, RunelError> flush();
  void populate_ahead();

  const OxtLimits& limits_;
  std::uint64_t decoded_ = 0;
  std::string pending_;  // the whole text, or what is not yet in out_
  std::optional<std::span<char>> out_;
  std::size_t flushed_ = 0;
  std::size_t populated_ = 0;  // the pages of out_ below this offset have been asked for
};

}  // namespace ovra::oxt
