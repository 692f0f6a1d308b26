// A Runel text written one record at a time, for producers that know their stream before they
// hold it as events: the same preamble, header lines, record layout and escapes as
// encode_runel_events, and the same line, payload and size limits, but no validation pass. The
// producer checks the stream's own limits (and the event count) itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "oxt/limits.h"
#include "oxt/runel.h"

namespace ovra::oxt {

class RunelTextWriter {
 public:
  // The limits must outlive the writer.
  explicit RunelTextWriter(const OxtLimits& limits) : limits_(limits) {}

  // Room for about `bytes` of text, taken once before the first line.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  // The preamble and the stream header lines; refuses an empty profile or projection.
  std::expected<void, RunelError> begin(std::optional<std::string_view> profile,
                                        std::optional<std::string_view> projection);

  // Opens the next record: the blank line before it.
  void open_record() { out_.append("\n\n"); }

  // One field line of the open record, its name and decoded value; `first` for the record's
  // first line. Fields go in canonical order, as the caller gives them.
  std::expected<void, RunelError> field(std::string_view name, std::string_view value, bool first);

  // The whole text, or the max_input_bytes error.
  std::expected<std::string, RunelError> finish();

 private:
  std::expected<void, RunelError> count(std::size_t decoded);

  const OxtLimits& limits_;
  std::uint64_t decoded_ = 0;
  std::string out_;
};

}  // namespace ovra::oxt
