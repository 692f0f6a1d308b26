// Fuzzes the Runel reader with arbitrary bytes: it must return a stream or an error, never crash,
// and an accepted stream's records must hold at most the configured counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "oxt/runel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovra::oxt;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  OxtLimits limits = default_oxt_limits();
  // Small limits so the fuzzer reaches every limit check.
  if (size > 0 && (data[0] & 1) != 0) {
    limits.max_line_bytes = 64;
    limits.max_fields_per_event = 4;
    limits.max_events = 4;
    limits.max_decoded_payload_bytes = 128;
    limits.max_generic_depth = 3;
    limits.max_clarifier_values = 3;
  }
  auto result = read_runel_stream(text, limits);
  if (result) {
    if (result->records.size() > limits.max_events) std::abort();
    for (const OxtRecord& r : result->records) {
      if (r.fields.size() > limits.max_fields_per_event) std::abort();
      if (record_has_field(r, "datatype") != r.datatype.has_value()) std::abort();
    }
  } else {
    const RunelError& e = result.error();
    if (e.code.rfind("RUNEL_", 0) != 0 || e.message.empty()) std::abort();
    if ((e.code == "RUNEL_LIMIT_EXCEEDED") != e.counter.has_value()) std::abort();
    (void)runel_error_display(e);
  }
  return 0;
}
