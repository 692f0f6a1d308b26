// Whole compiles of generated documents to native events: throughput (bytes and events per
// second), growth with size, and peak live heap per input byte.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text.h"
#include "core/compile.h"
#include "heap_counting.h"

namespace {

// A configuration-like document: records with string, number, boolean and list members, a
// header, comments and the occasional attribute block; about 25 input bytes per event. With
// `prose`, each record also carries a paragraph of text, as documents with content do.
std::string generate_document(std::size_t target_bytes, bool prose) {
  std::string text = "ovra:mode = \"transport\"\n// generated\n";
  text.reserve(target_bytes + 256);
  for (std::size_t i = 0; text.size() < target_bytes; ++i) {
    text += "record_";
    ovra::base::append_decimal(text, i);
    if (i % 8 == 0) text += " @{source = \"import\"}";
    text += " = {\n  name = \"Record number ";
    ovra::base::append_decimal(text, i);
    text += " of the generated catalogue\"\n  count = ";
    ovra::base::append_decimal(text, i * 7);
    text +=
        "\n  price : float64 = 12.50\n  active = true\n  tags = [\"alpha\", \"beta\", \"gamma\"]\n";
    text += "  note = \"Items are listed in document order and flattened to events.\"\n";
    if (prose) {
      text += "  text = \"";
      for (int sentence = 0; sentence < 6; ++sentence) {
        text += "Each paragraph of the catalogue describes one record in plain words. ";
      }
      text += "\"\n";
    }
    text += "}\n";
  }
  return text;
}

void BM_CompileToEvents(benchmark::State& state) {
  const std::string document =
      generate_document(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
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

}  // namespace

BENCHMARK_MAIN();
