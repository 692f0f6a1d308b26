// Address parsing speed as the text doubles (it should stay linear), for plain member chains,
// quoted payloads with escapes and qualifiers with many clarifiers.
#include <benchmark/benchmark.h>

#include <string>

#include "kivro/address/kivro_address.h"

namespace {

std::string member_chain(long n) {
  std::string text = "$";
  for (long i = 0; i < n; ++i) text += ".member_" + std::to_string(i % 100) + "[12]";
  return text;
}

std::string quoted_chain(long n) {
  std::string text = "$";
  for (long i = 0; i < n; ++i) text += ".[\"a b\\t\\u{1F600}\\\"c\"]";
  return text;
}

std::string clarifiers(long n) {
  std::string text = "$:T<a,b<c>>[";
  for (long i = 0; i < n; ++i) text += i ? ",-12.5" : "1";
  return text + "]";
}

template <std::string (*Make)(long)>
void BM_ParseAddress(benchmark::State& state) {
  const std::string text = Make(state.range(0));
  for (auto _ : state) {
    auto parsed = ovra::kivro::parse_address(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_TEMPLATE(BM_ParseAddress, member_chain)->RangeMultiplier(4)->Range(16, 16384);
BENCHMARK_TEMPLATE(BM_ParseAddress, quoted_chain)->RangeMultiplier(4)->Range(16, 16384);
BENCHMARK_TEMPLATE(BM_ParseAddress, clarifiers)->RangeMultiplier(4)->Range(16, 16384);

}  // namespace

BENCHMARK_MAIN();
