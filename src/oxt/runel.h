// Runel, the line-oriented text form of an OXT stream: its error value and the reader, which
// turns a text into records and tells whether the text was canonical.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oxt/event.h"
#include "oxt/limits.h"

namespace ovra::oxt {

inline constexpr std::string_view kRunelPreamble = "runel.oxt=1";
inline constexpr std::string_view kDefaultProfile = "oxt.complete.v1";

struct RunelError {
  std::string code;
  std::string message;
  std::optional<std::uint64_t> line;
  std::optional<std::string> counter;  // RUNEL_LIMIT_EXCEEDED only, as are observed and limit
  std::optional<std::uint64_t> observed;
  std::optional<std::uint64_t> limit;

  friend bool operator==(const RunelError&, const RunelError&) = default;
};

// "Line {n}: {message}" when the line is known, else the message alone.
std::string runel_error_display(const RunelError& error);

// The records of a read share one store: the decoded values packed in one buffer, one array of
// all fields, and the parsed datatypes. Built-in field names and kind names view static texts.
// Names and values allocate nothing of their own, nor do records.
struct RunelStream {
  std::string version = "1";
  std::string profile = std::string(kDefaultProfile);
  std::optional<std::string> projection;
  std::vector<OxtRecord> records;
  bool profile_present = false;
  bool projection_present = false;
  bool canonical = false;
};

std::expected<RunelStream, RunelError> read_runel_stream(std::string_view text,
                                                         const OxtLimits& limits);

struct RunelPayload {
  std::string text;
  bool canonical = true;  // every escape was in its canonical form
};
// Decodes one escaped value, adding its decoded length to `decoded_total` (saturating).
std::expected<RunelPayload, RunelError> unescape_runel_payload(std::string_view value,
                                                               std::uint64_t line,
                                                               std::uint64_t max_decoded_bytes,
                                                               std::uint64_t& decoded_total);

bool runel_field_name_valid(std::string_view name);

// Canonical field order: header, path, kind, datatype, identity, value, origin, span, then every
// other name bytewise.
bool runel_field_less(std::string_view a, std::string_view b);
bool runel_fields_in_order(OxtFieldList fields);

// Finishes one record on its own: the result owns a copy of the fields.
struct RunelConvertedRecord {
  OxtRecord record;
  bool datatype_canonical = true;
};
std::expected<RunelConvertedRecord, RunelError> convert_runel_record(
    OxtFieldList fields, std::optional<std::uint64_t> datatype_line,
    std::optional<std::uint64_t> logical_field_line, const OxtLimits& limits);

// The Runel writers. Both run the stream validator first and refuse the stream only for its first
// limit finding; every other fault is written as it stands. Errors carry no line.
std::expected<std::string, RunelError> encode_runel_events(
    std::span<const OxtEvent> events, std::optional<std::string_view> profile,
    std::optional<std::string_view> projection, const OxtLimits& limits);
std::expected<std::string, RunelError> encode_runel_records(
    std::span<const OxtRecord> records, std::optional<std::string_view> profile,
    std::optional<std::string_view> projection, const OxtLimits& limits);

// Appends name, "=" and the escaped value; the line (without its LF) must fit max_line_bytes.
std::expected<void, RunelError> write_runel_field_line(std::string& out, std::string_view name,
                                                       std::string_view value,
                                                       std::uint64_t max_line_bytes);
// Stable sort into canonical field order.
void sort_runel_fields(std::vector<OxtField>& fields);

// Reads a Runel text and writes its records again in canonical form.
std::expected<std::string, RunelError> canonicalize_runel(std::string_view text,
                                                          const OxtLimits& limits);
std::expected<std::string, RunelError> canonicalize_runel_default(std::string_view text);

std::optional<RunelError> runel_limit_error(std::string_view counter, std::uint64_t observed,
                                            std::uint64_t limit, std::optional<std::uint64_t> line);

}  // namespace ovra::oxt
