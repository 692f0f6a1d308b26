// Compares compile_runel's roads: the one-pass road (the source compiled and written binding by
// binding from its views) and the views of the finished compile must each give what compiling
// the source and encoding its native events give, text or error; wherever the one-pass road
// answers, the compile has no errors. The sink taking literals as their values must agree with
// the one taking their texts. The first byte picks the options.
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"
#include "oxt/runel_text_writer.h"
#include "portable/runel_projection.h"
#include "portable/typed_runel.h"

namespace {

using namespace ovra;

// The options the first byte picks: compile_runel's, with the source, with tight limits, with
// the stream header lines.
using Pick = void (*)(portable::RunelProjectionOptions&);
constexpr Pick kPicks[] = {
    [](portable::RunelProjectionOptions&) {},
    [](portable::RunelProjectionOptions&) {},  // the source: set by the caller
    [](portable::RunelProjectionOptions& o) { o.limits.max_events = 3; },
    [](portable::RunelProjectionOptions& o) {
      o.limits.max_string_codepoints = 4;
      o.limits.max_path_characters = 10;
    },
    [](portable::RunelProjectionOptions& o) {
      o.limits.max_line_bytes = 24;
      o.limits.max_input_bytes = 120;
    },
    [](portable::RunelProjectionOptions& o) {
      o.profile = "oxt.complete.v1";
      o.projection = "p";
    },
    // The limits a binding of plain records is checked against before it is written.
    [](portable::RunelProjectionOptions& o) {
      o.limits.max_key_segment_codepoints = 3;
      o.limits.max_path_depth = 3;
      o.limits.max_value_nesting_depth = 2;
      o.limits.max_decoded_payload_bytes = 90;
      o.limits.max_list_items = 2;
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  portable::RunelProjectionOptions options;
  const std::size_t pick = data[0] % std::size(kPicks);
  kPicks[pick](options);
  if (pick == 1) options.source = source;
  core::CompileOptions compile_options = core::default_compile_options();
  compile_options.build_event_lookup = false;

  oxt::RunelTextWriter held(options.limits);
  const auto one_pass =
      portable::compile_source_runel_one_pass(source, compile_options, options, held);
  const core::CompileResult compiled = core::compile(source, compile_options);
  if (!compiled.errors.empty()) {
    if (one_pass) std::abort();
    return 0;
  }
  std::vector<core::NativeEvent> events = compiled.events;
  const auto expected = portable::encode_native_events_runel(events, options);
  if (one_pass) {
    if (one_pass->has_value() != expected.has_value()) std::abort();
    if (*one_pass ? held.take_text() != *expected : one_pass->error() != expected.error()) {
      std::abort();
    }
  }
  // Into a buffer, as compile_runel writes a large text.
  static const std::size_t room = oxt::OxtLimits{}.max_input_bytes;
  static const auto buffer = std::make_unique_for_overwrite<char[]>(room);
  if (options.limits.max_input_bytes <= room) {
    oxt::RunelTextWriter into(options.limits, {buffer.get(), room});
    if (const auto written =
            portable::compile_source_runel_one_pass(source, compile_options, options, into)) {
      if (written->has_value() != expected.has_value()) std::abort();
      if (*written ? std::string_view(buffer.get(), **written) != *expected
                   : written->error() != expected.error()) {
        std::abort();
      }
    }
  }
  // The sink taking literals as values, where the one-pass road hands literal texts: the same.
  oxt::RunelTextWriter valued(options.limits);
  if (const auto with_values = portable::detail::compile_source_runel_views(
          source, compile_options, options, valued, false)) {
    if (with_values->has_value() != expected.has_value()) std::abort();
    if (*with_values ? valued.take_text() != *expected : with_values->error() != expected.error()) {
      std::abort();
    }
  }
  if (const auto viewed = portable::detail::write_view_runel(compiled, options)) {
    if (*viewed != expected) std::abort();
  }
  return 0;
}
