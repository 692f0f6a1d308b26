// compile_json's one-pass road on the records document of compile_bench.py (one-line records of
// typical configuration values), in one process: the engine's share of compile_json, per event.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/options.h"
#include "core/progressive/one_pass_json.h"

namespace {

namespace core = ovra::core;

// The record i of compile_bench.py, as its OVRA line.
std::string record_line(std::size_t i) {
  // Python's repr is the shortest text that reads back; %g gives the same digits here.
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%g", 0.5 + static_cast<double>(i % 100) / 1000);
  const std::string n = std::to_string(i);
  return "service_" + n + " = {name = \"service " + n +
         "\", description = \"an inventory service that answers lookups for the warehouse\", "
         "port = " +
         std::to_string(8000 + i % 1000) + ", replicas = " + std::to_string(i % 7 + 1) +
         ", ratio = " + ratio + ", enabled = " + (i % 2 == 0 ? "true" : "false") +
         ", tags = [\"alpha\", \"beta\", \"zone-" + std::to_string(i % 16) +
         "\"], limits = {rps = " + std::to_string(1200 + i) + ", burst = 50}}\n";
}

const std::string& records(std::size_t mib) {
  static std::string d16, d64;
  std::string& d = mib == 16 ? d16 : d64;
  if (d.empty()) {
    for (std::size_t i = 0; d.size() < (mib << 20); ++i) d += record_line(i);
  }
  return d;
}

void BM_OnePassRecords(benchmark::State& state) {
  const std::string& source = records(static_cast<std::size_t>(state.range(0)));
  const core::CompileOptions options = core::default_compile_options();
  core::StringJsonBuffer out;
  out.grow(0, source.size() * 16);  // the output is about 14 times the source
  std::size_t length = 0;
  for (auto _ : state) {
    const core::OnePassOutcome written = core::write_events_json_one_pass(source, options, out, 0);
    length = written.status == core::OnePassStatus::kWritten ? written.end : 0;
  }
  state.counters["out_MB"] = static_cast<double>(length) / 1e6;
  // The events, counted in the last output: each object starts with its path.
  std::size_t events = 0;
  for (std::string_view rest(out.data, length); !rest.empty(); ++events) {
    const std::size_t at = rest.find("{\"path\":");
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["ns_per_event"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(events),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

}  // namespace

BENCHMARK(BM_OnePassRecords)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
