// The frame-stack engine one-shot and fed in chunks against the recursive-descent parser, on
// one generated document at 4 and 16 MiB (equal per-byte figures mean linear growth, undo of
// starved steps included).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "core/lexer/lexer.h"
#include "core/parser/recursive_descent.h"
#include "core/parser/zelto/zelto.h"

namespace {

using namespace ovra::core;

// Top-level bindings of every shape, each with its own structural identity, so that the
// identity set grows with the document.
std::string make_document(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 256);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0:
        out += "k" + n + " \\id" + n + "\\ = {name = \"item " + n + "\", count = " + n +
               ", ratio = 0.5}\n";
        break;
      case 1:
        out += "k" + n + " @{unit = \"ms\", seen = true}: list<int32> = [1, 2, 3, " + n + "]\n";
        break;
      case 2:
        out += "k" + n + " = <row \\r" + n + "\\ @{i = " + n + "} (\"a\", 2024-01-15, #FF)>\n";
        break;
      case 3:
        out += "k" + n + ": sep[\"/\"] = (~k0.name, !none, yes, -Infinity)\n";
        break;
      default:
        out += "k" + n + " = [{a = [1, [2, [3]]]}, {b = \"x\"}]\n";
        break;
    }
  }
  return out;
}

struct Corpus {
  std::string source;
  LexOutput lexed;
};

const Corpus& corpus(std::size_t mib) {
  static std::map<std::size_t, Corpus> cache;
  auto it = cache.find(mib);
  if (it == cache.end()) {
    Corpus c;
    c.source = make_document(mib << 20);
    c.lexed = tokenize(c.source, false, true);
    it = cache.emplace(mib, std::move(c)).first;
  }
  return it->second;
}

void BM_RecursiveDescent(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ParseOutput out = rd_parse_recovering(c.lexed.tokens, {});
    benchmark::DoNotOptimize(out.bindings.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.source.size()));
}

void BM_ZeltoOneShot(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ZeltoOutcome out = zelto_parse_recovering(c.lexed.tokens, {});
    benchmark::DoNotOptimize(out.bindings.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.source.size()));
}

// Fed `range(1)` tokens at a time; the completed bindings are taken out as they come, as a
// streaming caller does.
void BM_ZeltoChunked(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  const std::size_t chunk = static_cast<std::size_t>(state.range(1));
  const std::vector<Token>& tokens = c.lexed.tokens;
  for (auto _ : state) {
    ZeltoSession session = zelto_new_session({}, true);
    std::size_t taken = 0;
    for (std::size_t at = 0; at + 1 < tokens.size(); at += chunk) {
      const std::size_t to = std::min(at + chunk, tokens.size() - 1);
      zelto_feed(session, std::vector<Token>(tokens.begin() + at, tokens.begin() + to));
      taken += zelto_take_completed_bindings(session).size();
    }
    ZeltoOutcome out = zelto_finish(session, {tokens.back()});
    benchmark::DoNotOptimize(taken += out.bindings.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.source.size()));
}

BENCHMARK(BM_RecursiveDescent)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZeltoOneShot)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZeltoChunked)
    ->Args({4, 4096})
    ->Args({16, 4096})
    ->Args({4, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
