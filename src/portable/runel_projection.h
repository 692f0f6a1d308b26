// The compile road's OXT output: typed OXT events straight from native events, OXT records from
// the document projection, and the Runel back end that picks one of the two roads.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"
#include "core/options.h"
#include "oxt/event.h"
#include "oxt/limits.h"
#include "oxt/runel.h"
#include "oxt/runel_text_writer.h"
#include "portable/projection.h"

namespace ovra::portable {

struct RunelProjectionOptions {
  std::optional<core::HeaderFields> header;
  std::optional<std::string> profile;     // for the stream header
  std::optional<std::string> projection;  // for the stream header
  // The exact source text, for provenance; it must outlive the call.
  std::optional<std::string_view> source;
  oxt::OxtLimits limits;
  // Project the document with its header plane ("ovra.document.v1").
  bool document_projection = false;
};

// One typed event per event the projection rules produce, all in the path plane, without
// provenance. The caller gives the events up: their texts may be moved out.
std::vector<oxt::OxtEvent> project_events_typed(std::span<core::NativeEvent> events);

// One record per event of the document projection (header included only with
// document_projection), in order.
std::expected<std::vector<oxt::OxtRecord>, PortableError> project_records(
    std::span<const core::NativeEvent> events, const RunelProjectionOptions& options);
std::expected<oxt::OxtRecord, PortableError> record_from_portable_event(const PortableEvent& event);

// Runel text of the events: the typed road when no event is in the header plane and neither a
// source nor the document projection is asked for, the record road otherwise. The caller gives
// the events up.
std::expected<std::string, oxt::RunelError> encode_native_events_runel(
    std::span<core::NativeEvent> events, const RunelProjectionOptions& options);
// The same text written into `out`, which must hold at least options.limits.max_input_bytes
// bytes (the longest text the writers give): its length, or the same error. A large typed-road
// text is then never held in a second buffer.
std::expected<std::size_t, oxt::RunelError> encode_native_events_runel_into(
    std::span<core::NativeEvent> events, const RunelProjectionOptions& options,
    std::span<char> out);

// A source compiled with `compile_options` and written as Runel in one pass: each top-level
// binding's events, as the one-pass compile road hands them out, go straight into `writer` (a
// fresh writer of options.limits), which is then finished. The answer is what compiling the
// source and encode_native_events_runel with `options` give when the compile has no errors: the
// text's length, or that function's error. Nothing when the one-pass road or the writing
// declines: then the caller drops what `writer` holds and takes that road, which also gives
// the compile's errors.
std::optional<std::expected<std::size_t, oxt::RunelError>> compile_source_runel_one_pass(
    std::string_view source, const core::CompileOptions& compile_options,
    const RunelProjectionOptions& options, oxt::RunelTextWriter& writer);

}  // namespace ovra::portable
