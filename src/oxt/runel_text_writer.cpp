// The record-at-a-time Runel writer: checks in the order the stream writers make them.
#include "oxt/runel_text_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/internal_fault.h"
#include "base/pages.h"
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

// Pending bytes a writer into a caller's buffer lets gather before it moves them: few enough to
// stay in cache, enough that the moves cost little.
constexpr std::size_t kFlushBytes = 64 * 1024;

constexpr char kFaultSmallBuffer[] = "a Runel text buffer holds max_input_bytes bytes";

}  // namespace

RunelTextWriter::RunelTextWriter(const OxtLimits& limits, std::span<char> out)
    : limits_(limits), out_(out) {
  if (out.size() < limits.max_input_bytes) base::internal_fault(kFaultSmallBuffer);
  pending_.reserve(kFlushBytes + 4096);
}

void RunelTextWriter::reserve(std::size_t bytes) {
  if (!out_) pending_.reserve(bytes);
}

void RunelTextWriter::restart() {
  decoded_ = 0;
  pending_.clear();
  flushed_ = 0;
}

std::expected<void, RunelError> RunelTextWriter::flush() {
  // Past the buffer is past max_input_bytes, which the buffer holds.
  if (pending_.size() > out_->size() - flushed_) {
    return limit_error("max_input_bytes", flushed_ + pending_.size(), limits_.max_input_bytes);
  }
  if (flushed_ + pending_.size() > populated_) populate_ahead();
  std::memcpy(out_->data() + flushed_, pending_.data(), pending_.size());
  flushed_ += pending_.size();
  pending_.clear();
  return {};
}

void RunelTextWriter::populate_ahead() {
  const std::size_t end = flushed_ + pending_.size();
  populated_ = std::max(base::populate_pages(out_->data(), flushed_,
                                             std::min(out_->size(), end + base::kPopulateStretch)),
                        end);
}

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
  pending_.append(kRunelPreamble);
  if (limits_.max_line_bytes < kRunelPreamble.size()) {
    return limit_error("max_line_bytes", kRunelPreamble.size(), limits_.max_line_bytes);
  }
  const std::pair<std::string_view, std::optional<std::string_view>> lines[] = {
      {"profile", profile}, {"projection", projection}};
  for (const auto& [name, value] : lines) {
    if (!value) continue;
    if (auto counted = count(value->size()); !counted) return counted;
    pending_.push_back('\n');
    if (auto w = write_runel_field_line(pending_, name, *value, limits_.max_line_bytes); !w) {
      return w;
    }
  }
  return {};
}

std::expected<void, RunelError> RunelTextWriter::field(std::string_view name,
                                                       std::string_view value, bool first) {
  if (auto counted = count(value.size()); !counted) return counted;
  if (!first) pending_.push_back('\n');
  if (auto w = write_runel_field_line(pending_, name, value, limits_.max_line_bytes); !w) return w;
  if (out_ && pending_.size() >= kFlushBytes) return flush();
  return {};
}

std::expected<std::size_t, RunelError> RunelTextWriter::finish() {
  pending_.push_back('\n');
  const std::size_t length = flushed_ + pending_.size();
  if (length > limits_.max_input_bytes) {
    return limit_error("max_input_bytes", length, limits_.max_input_bytes);
  }
  if (out_) {
    if (auto moved = flush(); !moved) return std::unexpected(std::move(moved.error()));
  }
  return length;
}

}  // namespace ovra::oxt
