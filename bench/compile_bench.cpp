// Whole compiles of generated documents to native events: throughput (bytes and events per
// second), growth with size, and peak live heap per input byte.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text.h"
#include "core/compile.h"
#include "core/progressive/repeat_scout.h"
#include "documents.h"
#include "heap_counting.h"

namespace {

void BM_CompileToEvents(benchmark::State& state) {
  const std::string document =
      ovra_bench::catalogue_document(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  ovra::core::CompileOptions options;
  std::size_t events = 0;
  double peak_per_byte = 0;
  double extra_per_byte = 0;
  // A document that does not compile cleanly would time the error road instead.
  if (const auto probe = ovra::core::compile_with_front_end(document, options, false);
      !probe.errors.empty()) {
    state.SkipWithError(probe.errors.front().message.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::string source = document;
    std::size_t baseline = g_live.load();
    g_peak.store(baseline);
    state.ResumeTiming();
    ovra::core::CompileResult result =
        ovra::core::compile_with_front_end(std::move(source), options, /*progressive=*/false);
    state.PauseTiming();
    events = result.events.size();
    std::size_t peak = g_peak.load();
    // Peak over the compile, with the source it was given, and beyond the source.
    peak_per_byte = static_cast<double>(peak - baseline + document.size()) /
                    static_cast<double>(document.size());
    extra_per_byte = static_cast<double>(peak - baseline) / static_cast<double>(document.size());
    benchmark::DoNotOptimize(result);
    { ovra::core::CompileResult released = std::move(result); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
  state.counters["events"] = static_cast<double>(events);
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(events) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["bytes_per_event"] =
      static_cast<double>(document.size()) / static_cast<double>(events ? events : 1);
  state.counters["peak_heap_per_input_byte"] = peak_per_byte;
  state.counters["extra_heap_per_input_byte"] = extra_per_byte;
}
BENCHMARK(BM_CompileToEvents)
    ->ArgNames({"bytes", "prose"})
    ->Args({4 << 20, 0})
    ->Args({16 << 20, 0})
    ->Args({4 << 20, 1})
    ->Args({16 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The repeat scout reading a whole document on its thread, which the compile roads run beside
// their walks: its CPU time per MiB is what a compile pays for it.
void BM_RepeatScout(benchmark::State& state) {
  std::size_t bindings = 0;
  const std::string document =
      state.range(1) == 0
          ? ovra_bench::catalogue_document(static_cast<std::size_t>(state.range(0)), false)
          : ovra_bench::parser_document(static_cast<std::size_t>(state.range(0)), bindings);
  for (auto _ : state) {
    ovra::core::RepeatScout scout(document);
    benchmark::DoNotOptimize(scout.read_through());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_RepeatScout)
    ->ArgNames({"bytes", "varied"})
    ->Args({16 << 20, 0})
    ->Args({16 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
