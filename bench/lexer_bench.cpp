// Lexer throughput on a generated 16 MiB document: tokenized whole, and pushed in 64 KiB chunks
// through an incremental lexer; the parser's growth-step entry also on a 40 MiB one.
//
// OVRA_LEXER_DOCUMENT=FILE lexes that file instead (bench/compile_bench.py --write-ovra FILE
// writes its records). The token lists of a whole-source run are larger than glibc keeps between
// calls, so every iteration of BM_TokenizeCompact writes fresh pages; BM_TokenizeCompactReused
// reuses one output and shows the lexing alone (as GLIBC_TUNABLES=glibc.malloc.mmap_threshold=
// 1073741824:glibc.malloc.trim_threshold=2147483648 does for the others). BM_TokenizeCompactOnce
// times one call, every page fresh: run it alone in fresh processes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/lexer/compact_token.h"
#include "core/lexer/lexer.h"

namespace {

// A document of typical bindings: keys, strings, numbers, dates, lists, objects and comments.
std::string make_document(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 1);
  s += "ovra:mode = \"transport\"\n";
  for (unsigned i = 0; s.size() < bytes; ++i) {
    s += "record_";
    s += std::to_string(i);
    s += " = {\n  name = \"item number ";
    s += std::to_string(i);
    s += " with a longer description\"\n  price = ";
    s += std::to_string(i % 1000);
    s += ".25\n  created = 2024-01-15T10:30:00Z\n  tags = [\"alpha\", \"beta\", 'gamma']\n"
         "  enabled = true // inline note\n  ref = $.record_0.name\n}\n";
  }
  s.resize(bytes);
  s += "\n";
  return s;
}

std::string read_document(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string& document() {
  static const std::string text = [] {
    const char* path = std::getenv("OVRA_LEXER_DOCUMENT");
    return path != nullptr && *path != '\0' ? read_document(path) : make_document(16u << 20);
  }();
  return text;
}

void BM_TokenizeWhole(benchmark::State& state) {
  const std::string& text = document();
  std::size_t tokens = 0;
  for (auto _ : state) {
    ovra::core::LexOutput out = ovra::core::tokenize(text, false, true);
    tokens = out.tokens.size();
    benchmark::DoNotOptimize(out.tokens.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// The same source to compact tokens and its line table (the parsers' form of a token).
void BM_TokenizeCompact(benchmark::State& state) {
  const std::string& text = document();
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto out = ovra::core::tokenize_compact(text, false, true);
    tokens = out->tokens.size();
    benchmark::DoNotOptimize(out->tokens.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// The same, one output reused call after call: the lexing alone, in memory already written.
void BM_TokenizeCompactReused(benchmark::State& state) {
  const std::string& text = document();
  ovra::core::CompactLexOutput out;
  for (auto _ : state) {
    if (!ovra::core::tokenize_compact_into(out, text, false, true)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.tokens.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(out.tokens.size());
}

// One call on a document of range(0) MiB (the generated one, or OVRA_LEXER_DOCUMENT at any
// argument), every page of its token list and line table fresh.
void BM_TokenizeCompactOnce(benchmark::State& state) {
  const bool from_file = std::getenv("OVRA_LEXER_DOCUMENT") != nullptr;
  const std::string text =
      from_file ? document() : make_document(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto out = ovra::core::tokenize_compact(text, false, true);
    benchmark::DoNotOptimize(out->tokens.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TokenizeChunked64KiB(benchmark::State& state) {
  const std::string& text = document();
  constexpr std::size_t kChunk = 64u << 10;
  std::size_t tokens = 0;
  for (auto _ : state) {
    ovra::core::LexerConfig config;
    config.emit_newlines = true;
    ovra::core::Lexer lexer(config);
    tokens = 0;
    for (std::size_t from = 0; from < text.size(); from += kChunk) {
      ovra::core::LexOutput out = lexer.push(std::string_view(text).substr(from, kChunk));
      tokens += out.tokens.size();
      benchmark::DoNotOptimize(out.tokens.data());
    }
    tokens += lexer.finish().tokens.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// The progressive driver's lexer: the same chunks, fed through the retention budget.
void BM_ProgressiveLexer64KiB(benchmark::State& state) {
  const std::string& text = document();
  constexpr std::size_t kChunk = 64u << 10;
  for (auto _ : state) {
    ovra::core::Lexer lexer = ovra::core::new_progressive_lexer(ovra::core::CompileOptions{});
    for (std::size_t from = 0; from < text.size(); from += kChunk) {
      ovra::core::LexOutput out = lexer.push(std::string_view(text).substr(from, kChunk));
      benchmark::DoNotOptimize(out.tokens.data());
    }
    benchmark::DoNotOptimize(lexer.finish().tokens.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The parser's entry, whose list grows in bounded steps once the first estimate is used up:
// 16 MiB stays within the estimate, 40 MiB outgrows it.
void BM_TokenizeWholeWithGrowthStep(benchmark::State& state) {
  const std::string text = make_document(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    ovra::core::LexOutput out = ovra::core::tokenize_with_growth_step(text, false, true);
    benchmark::DoNotOptimize(out.tokens.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_TokenizeWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeCompactReused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeCompactOnce)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeWholeWithGrowthStep)->Arg(16)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressiveLexer64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeChunked64KiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
