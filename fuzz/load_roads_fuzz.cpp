// Loads arbitrary text on the one-pass road with one walk for events and views and with the
// views walking on a thread of their own, under the mode, scope and contract picked by the first
// byte: both give the same status and, when written, the same events, finalization, validation
// and schema error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/compile.h"
#include "fuzz_input.h"
#include "sdk/load.h"

namespace {

// No contract, one with rules over the usual keys, and one that fails to load.
const std::optional<std::string> kContracts[] = {
    std::nullopt,
    R"({"schema_id":"f","schema_version":"1","rules":[
      {"path":"$.a","constraints":{"required":true,"max_value":"10"}},
      {"path":"$.b","constraints":{"type":"StringLiteral","pattern":"[a-z]+"}},
      {"selector":"$.c.*","constraints":{"min_length":2}}]})",
    "{",
};

struct Road {
  ovra::sdk::OnePassDocumentLoad load;
  std::string events;
};

Road load_on(ovra::sdk::LoadThreads threads, std::string_view text, std::uint8_t pick) {
  using namespace ovra;
  const auto mode = (pick & 1) ? finalize::FinalizeMode::kLoose : finalize::FinalizeMode::kStrict;
  const auto scope = static_cast<core::DocumentScope>(((pick >> 1) & 3) % 3);
  Road road;
  core::StringJsonBuffer events;
  road.load = sdk::load_document_one_pass(text, mode, scope, kContracts[(pick >> 3) % 3], events,
                                          0, threads);
  if (road.load.compile.status == core::OnePassStatus::kWritten) {
    road.events = events.text.substr(0, road.load.compile.end);
  }
  return road;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovra;
  const auto input = fuzz::picked_text(data, size);
  if (!input) return 0;
  const std::uint8_t pick = input->pick;
  const std::string_view text = input->text;
  const Road one = load_on(sdk::LoadThreads::kOne, text, pick);
  const Road two = load_on(sdk::LoadThreads::kTwo, text, pick);
  if (one.load.compile.status != two.load.compile.status) std::abort();
  if (one.load.compile.status != core::OnePassStatus::kWritten) return 0;
  if (one.events != two.events || !one.load.finalization || !two.load.finalization ||
      one.load.finalization->json != two.load.finalization->json ||
      one.load.finalization->errors != two.load.finalization->errors ||
      one.load.finalization->warnings != two.load.finalization->warnings ||
      one.load.validation != two.load.validation ||
      one.load.schema_error != two.load.schema_error) {
    std::abort();
  }
  return 0;
}
