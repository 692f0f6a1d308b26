// Parse throughput on a generated document (lexing included): bytes and bindings per second.
#include <benchmark/benchmark.h>

#include <string>

#include "core/lexer/lexer.h"
#include "core/parser/parse_source.h"
#include "core/parser/recursive_descent.h"
#include "documents.h"

namespace {

void BM_ParseRecovering(benchmark::State& state) {
  std::size_t bindings = 0;
  // Built before the loop, so generating the 16u << 20 = 16,777,216 byte text stays out of the
  // measured time.
  const std::string doc = ovra_bench::parser_document(16u << 20, bindings);
  for (auto _ : state) {
    auto out = ovra::core::parse_source_recovering(doc, {}, ovra::core::kRecursiveDescentEngine);
    if (!out.diagnostics.empty()) state.SkipWithError("document has findings");
    // Keeps the optimizer from dropping a result nobody reads; `out` dies at the end of each pass,
    // so freeing it is timed too.
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  // kIsRate divides the total by elapsed time, so the per-document count is first multiplied by
  // the iterations.
  state.counters["bindings/s"] =
      benchmark::Counter(static_cast<double>(bindings) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseRecovering)->Unit(benchmark::kMillisecond)->UseRealTime();

// Lexing alone, to tell the two stages apart.
void BM_TokenizeOnly(benchmark::State& state) {
  std::size_t bindings = 0;
  const std::string doc = ovra_bench::parser_document(16u << 20, bindings);
  for (auto _ : state) {
    // Same flags as in BM_ParseTokensOnly, so both stages deal with the same token list.
    auto out = ovra::core::tokenize(doc, false, true);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TokenizeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parser alone, over tokens made once.
void BM_ParseTokensOnly(benchmark::State& state) {
  std::size_t bindings = 0;
  const std::string doc = ovra_bench::parser_document(16u << 20, bindings);
  // Lexed outside the loop and const, so every pass parses the same tokens and pays no lexing.
  const auto lexed = ovra::core::tokenize(doc, false, true);
  for (auto _ : state) {
    auto out = ovra::core::rd_parse_recovering(lexed.tokens, {});
    benchmark::DoNotOptimize(out);
  }
  // Counts document bytes rather than token storage, which keeps this rate comparable with the
  // other two benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  // A plain counter: tokens per document, not multiplied by iterations.
  state.counters["tokens"] = static_cast<double>(lexed.tokens.size());
}
BENCHMARK(BM_ParseTokensOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
