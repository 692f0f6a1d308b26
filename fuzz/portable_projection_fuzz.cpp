// Any source that compiles without errors projects to OXT streams that validate clean: the typed
// events of its body (whose Runel text, written straight from the native events, is the
// writer's text of those events), and the document projection with its header and source, whose
// Runel text reads back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"
#include "fuzz_input.h"
#include "oxt/runel.h"
#include "oxt/validate.h"
#include "portable/runel_projection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovra;
  const std::string_view text = fuzz::utf8_text(data, size);
  core::CompileResult compiled = core::compile(std::string(text), core::default_compile_options());
  if (!compiled.errors.empty()) return 0;

  std::vector<core::NativeEvent> body;
  for (const core::NativeEvent& e : compiled.events) {
    if (e.source_plane() == core::SourcePlane::kBody) body.push_back(e);
  }
  std::vector<core::NativeEvent> given = body;  // the typed projection takes its events
  const std::vector<oxt::OxtEvent> typed = portable::project_events_typed(given);
  if (!oxt::validate_oxt_events(typed, "oxt.complete.v1", std::nullopt, {}).ok) std::abort();
  // The typed road written straight from the events gives the writer's text (or its error).
  given = body;
  const auto written = oxt::encode_runel_events(typed, std::nullopt, std::nullopt, {});
  if (portable::encode_native_events_runel(given, {}) != written) std::abort();
  // Into a buffer, where the node-literal index is built only once an event needs it.
  static const std::size_t room = oxt::OxtLimits{}.max_input_bytes;
  static const auto buffer = std::make_unique_for_overwrite<char[]>(room);
  given = body;
  const auto length = portable::encode_native_events_runel_into(given, {}, {buffer.get(), room});
  if (length.has_value() != written.has_value()) std::abort();
  if (length ? std::string_view(buffer.get(), *length) != *written
             : length.error() != written.error()) {
    std::abort();
  }

  portable::RunelProjectionOptions options;
  options.header = compiled.header_fields;
  options.source = compiled.source;
  options.document_projection = true;
  auto records = portable::project_records(compiled.events, options);
  if (!records) std::abort();
  if (!oxt::validate_oxt_records(*records, "oxt.complete.v1", "ovra.document.v1", {}, {}).ok) {
    std::abort();
  }
  auto runel = oxt::encode_runel_records(*records, std::nullopt, "ovra.document.v1", {});
  // Only a limit of the stream may stop the writer.
  if (!runel) {
    if (runel.error().code != "RUNEL_LIMIT_EXCEEDED") std::abort();
    return 0;
  }
  auto read = oxt::read_runel_stream(*runel, {});
  if (!read || read->records != *records) std::abort();
  return 0;
}
