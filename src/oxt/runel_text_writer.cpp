// The record-at-a-time Runel writer: checks in the order the stream writers make them.
#include "oxt/runel_text_writer.h"

#include "oxt/messages.h"

namespace ovra::oxt {
namespace {

std::unexpected<RunelError> limit_error(std::string_view counter, std::uint64_t observed,
                                        std::uint64_t limit) {
  return std::unexpected(*runel_limit_error(counter, observed, limit, std::nullopt));
}

std::unexpected<RunelError> encode_error(std::string_view message) {
  return std::unexpected(RunelError{std::string(msg::kRunelEncodeError.code), std::string(message),
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

}  // namespace

std::expected<void, RunelError> RunelTextWriter::count(std::size_t decoded) {
  decoded_ = decoded_ > UINT64_MAX - decoded ? UINT64_MAX : decoded_ + decoded;
  if (decoded_ > limits_.max_decoded_payload_bytes) {
    return limit_error("max_decoded_payload_bytes", decoded_, limits_.max_decoded_payload_bytes);
  }
  return {};
}

std::expected<void, RunelError> RunelTextWriter::begin(std::optional<std::string_view> profile,
                                                       std::optional<std::string_view> projection) {
  if (profile && profile->empty()) return encode_error(msg::kEmptyRunelProfile);
  if (projection && projection->empty()) return encode_error(msg::kEmptyRunelProjection);
  out_.append(kRunelPreamble);
  if (limits_.max_line_bytes < kRunelPreamble.size()) {
    return limit_error("max_line_bytes", kRunelPreamble.size(), limits_.max_line_bytes);
  }
  const std::pair<std::string_view, std::optional<std::string_view>> lines[] = {
      {"profile", profile}, {"projection", projection}};
  for (const auto& [name, value] : lines) {
    if (!value) continue;
    if (auto counted = count(value->size()); !counted) return counted;
    out_.push_back('\n');
    if (auto w = write_runel_field_line(out_, name, *value, limits_.max_line_bytes); !w) return w;
  }
  return {};
}

std::expected<void, RunelError> RunelTextWriter::field(std::string_view name,
                                                       std::string_view value, bool first) {
  if (auto counted = count(value.size()); !counted) return counted;
  if (!first) out_.push_back('\n');
  return write_runel_field_line(out_, name, value, limits_.max_line_bytes);
}

std::expected<std::string, RunelError> RunelTextWriter::finish() {
  out_.push_back('\n');
  if (out_.size() > limits_.max_input_bytes) {
    return limit_error("max_input_bytes", out_.size(), limits_.max_input_bytes);
  }
  return std::move(out_);
}

}  // namespace ovra::oxt
