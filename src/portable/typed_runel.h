// The typed road's Runel text written straight from the native events, or from the binding views
// of a compile as it is read: no OXT event list, no validation pass over one. Where the stream
// breaks a limit, or the writer would refuse it, the answer is false and the caller takes the
// road through typed events (or records), whose text and errors this road's output equals
// wherever it gives one.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/compile.h"
#include "core/progressive/binding_view.h"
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

// The Runel text of a compile taken as views, binding by binding: what encode_native_events_runel
// gives of the same compile's events with the same options. The header plane is left out, as
// both of that function's roads leave it out without the document projection; with a source,
// every record carries the origin and, where it has a range of its own, the span. The sink
// declines (binding or finish false) wherever its text might not be that function's answer:
// the document projection, a limit that might break, a source range that does not fit. It
// writes into a fresh `text` of options.limits and finishes it.
class RunelViewSink final : public core::BindingViewSink {
 public:
  // `options` and `text` must outlive the sink. With `literal_texts` it takes literals as their
  // texts (kViewLiteralTexts), which it projects as it projects their values: the road then
  // makes no value for them.
  RunelViewSink(const RunelProjectionOptions& options, oxt::RunelTextWriter& text,
                bool literal_texts = true);
  ~RunelViewSink() override;

  bool binding(std::span<const core::ViewEvent> events) override;
  bool finish(const std::optional<core::HeaderFields>& header_fields) override;
  // Spans are read only for the provenance of a source.
  std::uint8_t shapes() const override;

  // After finish answered true: the finished text's length, or the error of a stream of more
  // events than the limit allows (that function's first check).
  const std::expected<std::size_t, oxt::RunelError>& result() const { return result_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool literal_texts_;
  std::expected<std::size_t, oxt::RunelError> result_;
};

// The views of a finished compile (feed_binding_views) through the sink, into a held text: the
// text or error, or nothing where the sink declines or the result holds a shape views do not
// cover.
std::optional<std::expected<std::string, oxt::RunelError>> write_view_runel(
    const core::CompileResult& compiled, const RunelProjectionOptions& options);

// compile_source_runel_one_pass with the sink taking literals as their texts or as values.
std::optional<std::expected<std::size_t, oxt::RunelError>> compile_source_runel_views(
    std::string_view source, const core::CompileOptions& compile_options,
    const RunelProjectionOptions& options, oxt::RunelTextWriter& writer, bool literal_texts);

}  // namespace ovra::portable::detail
