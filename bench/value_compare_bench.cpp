// Value comparison throughput: 10^6 compare_values calls over a mix of finite numbers and
// strings (items/s = comparisons/s), under the code point and natural ASCII profiles; and the
// cost of one comparison as the digit count doubles (it should grow linearly) or as the
// exponent grows (it should not grow at all).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kivro/value/value.h"

namespace {

using ovra::kivro::Value;
using ovra::kivro::ValueProfile;

constexpr std::size_t kComparisons = 1000000;

std::vector<Value> number_pool(std::mt19937& rng) {
  static const char* kShapes[] = {"{}", "-{}", "{}.{}", "-0.{}", "{}e{}", "{}.{}e-{}", "{}00"};
  std::vector<Value> out;
  for (int i = 0; i < 2048; ++i) {
    std::string text;
    for (const char* c = kShapes[rng() % 7]; *c; ++c) {
      if (*c == '{') {
        text += std::to_string(1 + rng() % 99999);
        ++c;
      } else {
        text += *c;
      }
    }
    out.push_back(Value::finite_number(text));
  }
  return out;
}

std::vector<Value> string_pool(std::mt19937& rng) {
  static const char* kStems[] = {"item", "file_", "Section ", "v", "node-", "x"};
  std::vector<Value> out;
  for (int i = 0; i < 2048; ++i) {
    std::string text = kStems[rng() % 6];
    text += std::to_string(rng() % 500);
    if (rng() % 3 == 0) text += "." + std::to_string(rng() % 20);
    if (rng() % 4 == 0) text += "-final";
    out.push_back(Value::string(text));
  }
  return out;
}

// Alternating number pairs and string pairs, drawn at random from each pool.
std::vector<std::pair<const Value*, const Value*>> mixed_pairs(const std::vector<Value>& numbers,
                                                               const std::vector<Value>& strings,
                                                               std::mt19937& rng) {
  std::vector<std::pair<const Value*, const Value*>> out;
  out.reserve(kComparisons);
  for (std::size_t i = 0; i < kComparisons; ++i) {
    const auto& pool = i % 2 ? strings : numbers;
    out.emplace_back(&pool[rng() % pool.size()], &pool[rng() % pool.size()]);
  }
  return out;
}

void run_pairs(benchmark::State& state,
               const std::vector<std::pair<const Value*, const Value*>>& pairs,
               ValueProfile profile) {
  for (auto _ : state) {
    int less = 0;
    for (const auto& [a, b] : pairs) {
      const auto order = ovra::kivro::compare_values(*a, *b, profile);
      if (!order) state.SkipWithError("comparison refused");
      less += *order < 0;
    }
    benchmark::DoNotOptimize(less);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
}

void BM_CompareMixedNumbersAndStrings(benchmark::State& state) {
  std::mt19937 rng(11);
  const auto numbers = number_pool(rng);
  const auto strings = string_pool(rng);
  run_pairs(state, mixed_pairs(numbers, strings, rng), static_cast<ValueProfile>(state.range(0)));
}
BENCHMARK(BM_CompareMixedNumbersAndStrings)
    ->Arg(static_cast<int>(ValueProfile::kDefault))
    ->Arg(static_cast<int>(ValueProfile::kStringNaturalAscii))
    ->Unit(benchmark::kMillisecond);

void BM_CompareNumbersOnly(benchmark::State& state) {
  std::mt19937 rng(12);
  const auto numbers = number_pool(rng);
  run_pairs(state, mixed_pairs(numbers, numbers, rng), ValueProfile::kDefault);
}
BENCHMARK(BM_CompareNumbersOnly)->Unit(benchmark::kMillisecond);

// Two numbers of N digits that differ only in the last one.
void BM_CompareLongNumbers(benchmark::State& state) {
  const std::size_t digits = static_cast<std::size_t>(state.range(0));
  const Value a = Value::finite_number("1" + std::string(digits - 1, '0'));
  const Value b = Value::finite_number("1" + std::string(digits - 2, '0') + "1");
  for (auto _ : state) benchmark::DoNotOptimize(ovra::kivro::compare_numbers(a, b));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * digits * 2));
}
BENCHMARK(BM_CompareLongNumbers)->RangeMultiplier(2)->Range(1024, 65536);

// '1e<N nines>' against 1: the exponent's digits are read, its value never spelled out.
void BM_CompareHugeExponent(benchmark::State& state) {
  const std::size_t digits = static_cast<std::size_t>(state.range(0));
  const Value a = Value::finite_number("1e" + std::string(digits, '9'));
  const Value b = Value::finite_number("1");
  for (auto _ : state) benchmark::DoNotOptimize(ovra::kivro::compare_numbers(a, b));
}
BENCHMARK(BM_CompareHugeExponent)->Arg(6)->Arg(18)->Arg(19)->Arg(1024)->Arg(65534);

}  // namespace

BENCHMARK_MAIN();
