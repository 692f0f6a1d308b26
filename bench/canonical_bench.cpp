// The canonical form alone on the configuration catalogue and on the parser's varied bindings,
// at 1 to 64 MiB: MB/s of source, and by doubling the size, whether the cost stays linear.
#include <benchmark/benchmark.h>

#include <string>

#include "canonical/canonical.h"
#include "documents.h"

namespace {

void canonicalize(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    ovra::canonical::CanonicalizeResult result = ovra::canonical::canonicalize_source(doc);
    if (!result.diagnostics.empty()) state.SkipWithError(result.diagnostics[0].message.c_str());
    benchmark::DoNotOptimize(result.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_CanonicalizeCatalogue(benchmark::State& state) {
  const std::string doc =
      ovra_bench::catalogue_document(static_cast<std::size_t>(state.range(0)) << 20, false);
  canonicalize(state, doc);
}

void BM_CanonicalizeVaried(benchmark::State& state) {
  std::size_t bindings = 0;
  const std::string doc =
      ovra_bench::parser_document(static_cast<std::size_t>(state.range(0)) << 20, bindings);
  canonicalize(state, doc);
}

BENCHMARK(BM_CanonicalizeCatalogue)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanonicalizeVaried)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
