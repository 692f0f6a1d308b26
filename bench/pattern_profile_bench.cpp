// Schema patterns that take exponential time on a backtracking engine, matched against texts up
// to 1 MB: the time grows linearly with the text (compare the rows as the size quadruples).
// bench/pattern_profile_bench.py times Python's re on the same patterns and texts.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <string>

#include "tyrn/pattern_profile.h"

namespace {

// Each text misses the pattern at its very end, which is what makes a backtracker try every
// way of splitting the run.
std::string text_of(char c, long size, char last) { return std::string(size - 1, c) + last; }

void BM_NestedStar(benchmark::State& state) {
  const ovra::tyrn::PortablePattern pattern("((a*))+b");
  const std::string text = text_of('a', state.range(0), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(pattern.matches(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OverlappingAlternation(benchmark::State& state) {
  const ovra::tyrn::PortablePattern pattern("(a|aa)+");
  const std::string text = text_of('a', state.range(0), 'b');
  for (auto _ : state) benchmark::DoNotOptimize(pattern.matches(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// "(x+x+)+y" is outside the profile (a quantified group holding a quantifier); it is timed on
// the engine directly, anchored as the matcher anchors, to show the engine's own bound.
void BM_NestedPlusOnEngine(benchmark::State& state) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(ovra::tyrn::kPatternMaxMemory);
  const re2::RE2 pattern("^(?:(x+x+)+y)$", options);
  const std::string text = text_of('x', state.range(0), 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The per-node cost a validation pays once the pattern is compiled for its contract, against the
// cost of compiling at every match.
void BM_CompiledOnceVersusPerMatch(benchmark::State& state) {
  const bool per_match = state.range(0) != 0;
  const ovra::tyrn::PortablePattern compiled("[A-Z]{2}-\\d{4}");
  for (auto _ : state) {
    benchmark::DoNotOptimize(per_match ? ovra::tyrn::pattern_matches("[A-Z]{2}-\\d{4}", "AB-1234")
                                       : compiled.matches("AB-1234"));
  }
}

BENCHMARK(BM_NestedStar)->RangeMultiplier(4)->Range(1 << 12, 1 << 20);
BENCHMARK(BM_OverlappingAlternation)->RangeMultiplier(4)->Range(1 << 12, 1 << 20);
BENCHMARK(BM_NestedPlusOnEngine)->RangeMultiplier(4)->Range(1 << 12, 1 << 20);
BENCHMARK(BM_CompiledOnceVersusPerMatch)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
