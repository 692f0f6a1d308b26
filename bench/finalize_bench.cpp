// Finalization of a generated catalogue: the finalize step alone (events to JSON bytes, by the
// value road and by the text road) and the whole road from source to JSON bytes, in source MB/s. bench/finalize_bench.py sets these beside
// json.loads of the same JSON; `finalize_bench --emit-json PATH [MiB]` writes that JSON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/compile.h"
#include "documents.h"
#include "finalize/finalize.h"

namespace {

// The value road: the document's JSON value, then its text.
std::string finalized_json(const ovra::core::CompileResult& compiled) {
  ovra::finalize::FinalizeOptions options;
  options.header_fields = compiled.header_fields;
  const ovra::finalize::FinalizeResult result =
      ovra::finalize::finalize_json(compiled.events, options);
  return ovra::finalize::write_json(result.value.root());
}

std::string finalized_json_text(const ovra::core::CompileResult& compiled) {
  ovra::finalize::FinalizeOptions options;
  options.header_fields = compiled.header_fields;
  return ovra::finalize::finalize_json_text(compiled.events, options).json;
}

template <std::string (*Finalize)(const ovra::core::CompileResult&)>
void BM_Finalize(benchmark::State& state) {
  const std::string document =
      ovra_bench::catalogue_document(static_cast<std::size_t>(state.range(0)), false);
  const ovra::core::CompileResult compiled = ovra::core::compile(document, {});
  if (!compiled.errors.empty()) {
    state.SkipWithError(compiled.errors.front().message.c_str());
    return;
  }
  std::size_t json_bytes = 0;
  for (auto _ : state) {
    std::string json = Finalize(compiled);
    json_bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
  state.counters["json_bytes"] = static_cast<double>(json_bytes);
  state.counters["events"] = static_cast<double>(compiled.events.size());
}
BENCHMARK(BM_Finalize<finalized_json>)
    ->Name("BM_FinalizeEvents")
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Finalize<finalized_json_text>)
    ->Name("BM_FinalizeEventsText")
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

template <std::string (*Finalize)(const ovra::core::CompileResult&)>
void BM_SourceTo(benchmark::State& state) {
  const std::string document =
      ovra_bench::catalogue_document(static_cast<std::size_t>(state.range(0)), false);
  for (auto _ : state) {
    const ovra::core::CompileResult compiled = ovra::core::compile(document, {});
    std::string json = Finalize(compiled);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_SourceTo<finalized_json_text>)
    ->Name("BM_SourceToFinalizedJson")
    ->Arg(4 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);
// The same road through the document's JSON value, for comparison.
BENCHMARK(BM_SourceTo<finalized_json>)
    ->Name("BM_SourceToFinalizedJsonByValue")
    ->Arg(4 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--emit-json") == 0) {
    const std::size_t mib = argc >= 4 ? std::stoul(argv[3]) : 64;
    const std::string document = ovra_bench::catalogue_document(mib << 20, false);
    const ovra::core::CompileResult compiled = ovra::core::compile(document, {});
    std::ofstream(argv[2], std::ios::binary) << finalized_json(compiled);
    std::printf("%zu\n", document.size());
    return compiled.errors.empty() ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
