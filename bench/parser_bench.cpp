// Parse throughput on a generated document (lexing included): bytes and bindings per second.
#include <benchmark/benchmark.h>

#include <string>

#include "core/lexer/lexer.h"
#include "core/parser/parse_source.h"
#include "core/parser/recursive_descent.h"

namespace {

// About `bytes` of varied bindings: scalars, lists, objects, attribute blocks, datatypes,
// strings with escapes, references and nodes.
std::string make_document(std::size_t bytes, std::size_t& bindings) {
  std::string doc;
  doc.reserve(bytes + 256);
  bindings = 0;
  for (std::size_t i = 0; doc.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 8) {
      case 0:
        doc += "count_" + n + " = " + n + "\n";
        break;
      case 1:
        doc += "name_" + n + " : string = \"item \\\"" + n + "\\\" of the list\"\n";
        break;
      case 2:
        doc += "values_" + n + " : list<int32> = [1, 2, 3, 4, 5, 6, 7, 8]\n";
        break;
      case 3:
        doc += "point_" + n + " @{unit = \"m\", precise = true} = {x = 1.5, y = -2.25e3, z = 0}\n";
        break;
      case 4:
        doc += "ref_" + n + " = ~$.point_" + std::to_string(i - 1) + ".x\n";
        break;
      case 5:
        doc += "tag_" + n + " = <item \\id" + n + "\\ (1, \"two\", yes)>\n";
        break;
      case 6:
        doc += "pair_" + n + " = (\"left\", #ff00, !none)\n";
        break;
      default:
        doc += "flag_" + n + " = on, when_" + n + " = 2024-05-06\n";
        ++bindings;
        break;
    }
    ++bindings;
  }
  return doc;
}

void BM_ParseRecovering(benchmark::State& state) {
  std::size_t bindings = 0;
  const std::string doc = make_document(16u << 20, bindings);
  for (auto _ : state) {
    auto out = ovra::core::parse_source_recovering(doc, {}, false);
    if (!out.diagnostics.empty()) state.SkipWithError("document has findings");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["bindings/s"] =
      benchmark::Counter(static_cast<double>(bindings) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseRecovering)->Unit(benchmark::kMillisecond)->UseRealTime();

// Lexing alone, to tell the two stages apart.
void BM_TokenizeOnly(benchmark::State& state) {
  std::size_t bindings = 0;
  const std::string doc = make_document(16u << 20, bindings);
  for (auto _ : state) {
    auto out = ovra::core::tokenize(doc, false, true);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TokenizeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parser alone, over tokens made once.
void BM_ParseTokensOnly(benchmark::State& state) {
  std::size_t bindings = 0;
  const std::string doc = make_document(16u << 20, bindings);
  const auto lexed = ovra::core::tokenize(doc, false, true);
  for (auto _ : state) {
    auto out = ovra::core::rd_parse_recovering(lexed.tokens, {});
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["tokens"] = static_cast<double>(lexed.tokens.size());
}
BENCHMARK(BM_ParseTokensOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
