// Finalization of a generated catalogue: the finalize step alone (events to JSON bytes, by the
// value road and by the text road) and the whole road from source to JSON bytes (the source
// entry, which takes the one-pass road where it can, and compile then finalize), in source MB/s;
// the source entry also on the plain records of bench/compile_bench.py. The one-pass road follows
// both: the catalogue's attribute blocks by its parse-tree walk, the records by its token walk. bench/finalize_bench.py sets these beside json.loads of the same JSON;
// `finalize_bench --emit-json PATH [MiB] [records]` writes that JSON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/compile.h"
#include "documents.h"
#include "finalize/finalize.h"
#include "finalize/finalize_views.h"

namespace {

// The records bench/compile_bench.py generates, one top-level binding each.
std::string records_document(std::size_t target_bytes) {
  std::string out;
  out.reserve(target_bytes + 512);
  char ratio[32];
  for (std::size_t i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    std::snprintf(ratio, sizeof ratio, "%g", 0.5 + static_cast<double>(i % 100) / 1000);
    out += "service_" + n + " = {name = \"service " + n +
           "\", description = \"an inventory service that answers lookups for the warehouse\", "
           "port = " + std::to_string(8000 + i % 1000) + ", replicas = " +
           std::to_string(i % 7 + 1) + ", ratio = " + ratio + ", enabled = " +
           (i % 2 == 0 ? "true" : "false") + ", tags = [\"alpha\", \"beta\", \"zone-" +
           std::to_string(i % 16) + "\"], limits = {rps = " + std::to_string(1200 + i) +
           ", burst = 50}}\n";
  }
  return out;
}

std::string bench_document(std::size_t bytes, bool records) {
  return records ? records_document(bytes) : ovra_bench::catalogue_document(bytes, false);
}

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
    ->Name("BM_SourceToFinalizedJsonWhole")
    ->Arg(4 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);
// The same road through the document's JSON value, for comparison.
BENCHMARK(BM_SourceTo<finalized_json>)
    ->Name("BM_SourceToFinalizedJsonByValue")
    ->Arg(4 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

// The source entry: the one-pass road where it follows the source, else the whole.
template <bool kRecords>
void BM_SourceEntry(benchmark::State& state) {
  const std::string document = bench_document(static_cast<std::size_t>(state.range(0)), kRecords);
  bool one_pass = false;
  for (auto _ : state) {
    ovra::finalize::SourceFinalization finalized = ovra::finalize::finalize_source_json_text(
        document, ovra::core::default_compile_options(), {});
    one_pass = finalized.one_pass;
    benchmark::DoNotOptimize(finalized);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
  state.counters["one_pass"] = one_pass ? 1 : 0;
}
BENCHMARK(BM_SourceEntry<false>)
    ->Name("BM_SourceToFinalizedJson")
    ->Arg(4 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceEntry<true>)
    ->Name("BM_RecordsToFinalizedJson")
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--emit-json") == 0) {
    const std::size_t mib = argc >= 4 ? std::stoul(argv[3]) : 64;
    const bool records = argc >= 5 && std::strcmp(argv[4], "records") == 0;
    const std::string document = bench_document(mib << 20, records);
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
