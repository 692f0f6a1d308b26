// Lexer throughput on a generated 16 MiB document: tokenized whole, and pushed in 64 KiB chunks
// through an incremental lexer.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/lexer/lexer.h"

namespace {

// A document of typical bindings: keys, strings, numbers, dates, lists, objects and comments.
const std::string& document() {
  static const std::string text = [] {
    std::string s;
    s.reserve(16u << 20);
    s += "ovra:mode = \"transport\"\n";
    for (unsigned i = 0; s.size() < (16u << 20); ++i) {
      s += "record_";
      s += std::to_string(i);
      s += " = {\n  name = \"item number ";
      s += std::to_string(i);
      s += " with a longer description\"\n  price = ";
      s += std::to_string(i % 1000);
      s += ".25\n  created = 2024-01-15T10:30:00Z\n  tags = [\"alpha\", \"beta\", 'gamma']\n"
           "  enabled = true // inline note\n  ref = $.record_0.name\n}\n";
    }
    s.resize(16u << 20);
    s += "\n";
    return s;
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

BENCHMARK(BM_TokenizeWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressiveLexer64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeChunked64KiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
