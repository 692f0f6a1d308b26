// The typed road's Runel text written straight from the native events: no OXT event list, no
// validation pass over one. Where the stream breaks a limit, or the writer would refuse it, the
// answer is false and the caller takes the road through typed events, whose text and errors
// this road's output equals wherever it gives one.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/compile.h"
#include "oxt/runel_text_writer.h"
#include "portable/runel_projection.h"

namespace ovra::portable::detail {

// Writes the stream's records into a fresh `writer` of options.limits, which the caller then
// finishes. The events must all be in the path plane; read only.
bool write_typed_runel(std::span<const core::NativeEvent> events,
                       const RunelProjectionOptions& options, oxt::RunelTextWriter& writer);

// The same into a held text: the finished text, or none.
std::optional<std::string> write_typed_runel(std::span<const core::NativeEvent> events,
                                             const RunelProjectionOptions& options);

}  // namespace ovra::portable::detail
