// Compiles of large flat documents, streamed through the progressive driver versus whole-source:
// throughput, growth with size, and peak live heap per input byte.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "base/text.h"
#include "core/compile.h"
#include "core/progressive/progressive_compile.h"
#include "heap_counting.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A flat settings file: a shorthand header, then one literal binding per line, some typed.
std::string flat_document(std::size_t target_bytes) {
  std::string text = "ovra:mode = \"transport\"\n";
  text.reserve(target_bytes + 256);
  for (std::size_t i = 0; text.size() < target_bytes; ++i) {
    text += "setting_";
    ovra::base::append_decimal(text, i);
    switch (i % 4) {
      case 0:
        text += " = \"a plain text value for the setting\"\n";
        break;
      case 1:
        text += " : int = ";
        ovra::base::append_decimal(text, i * 7);
        text += "\n";
        break;
      case 2:
        text += " = true\n";
        break;
      default:
        text += " = 12.50\n";
        break;
    }
  }
  return text;
}

template <bool kStreamed>
void BM_FlatCompile(benchmark::State& state) {
  const std::string document = flat_document(static_cast<std::size_t>(state.range(0)) * kMiB);
  if (kStreamed && !ovra::core::source_streams(document, {})) {
    state.SkipWithError("document does not stream");
    return;
  }
  // Every run starts from a trimmed heap, as a process compiling one document does: freed
  // memory a previous benchmark left behind would spare whichever road runs after it the
  // first-touch page faults, and the roads would be compared in their run order.
  malloc_trim(0);
  std::size_t peak = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    std::string source = document;  // the copy is outside the measured peak
    const std::size_t base = g_live.load();
    g_peak.store(base);
    ovra::core::CompileResult result =
        kStreamed ? ovra::core::compile(std::move(source), {})
                  : ovra::core::compile_whole_source(std::move(source), {});
    peak = g_peak.load() - base;
    events = result.events.size();
    if (!result.errors.empty()) state.SkipWithError("unexpected errors");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
  state.counters["events"] = static_cast<double>(events);
  state.counters["peak_bytes_per_input_byte"] =
      static_cast<double>(peak) / static_cast<double>(document.size());
}

BENCHMARK(BM_FlatCompile<true>)
    ->Name("Streamed")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(2);
BENCHMARK(BM_FlatCompile<false>)
    ->Name("WholeSource")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(2);

}  // namespace

BENCHMARK_MAIN();
