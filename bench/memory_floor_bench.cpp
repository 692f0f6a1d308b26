// What the records themselves cost: the live heap that the whole token list, the parsed bindings
// and the compile result hold per input byte, and what writing that much fresh memory costs on
// this machine. Together they give the least time any compile that builds these records can
// take in a fresh process, whatever its algorithms.
//
// OVRA_FLOOR_DOCUMENT=<file> measures that document in the record benchmarks as well.
//
// BM_HostileInput measures what a compile costs beyond what it hands back, for the inputs a
// caller cannot be trusted not to send: line feeds, blank lines and comments, deep nesting, one
// long line, and many findings of several kinds.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/compile.h"
#include "core/lexer/lexer.h"
#include "core/parser/parse_source.h"
#include "core/progressive/one_pass_json.h"
#include "documents.h"
#include "heap_counting.h"

namespace {

constexpr std::size_t kDocumentBytes = 16u << 20;
constexpr double kMegabyte = 1e6;

// Maps `bytes` of fresh anonymous memory, writes one byte per page, unmaps it: the cost the
// kernel charges for memory a process has not touched before (and gives back afterwards).
void BM_FreshMemoryTouch(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  double milliseconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      return;
    }
    auto* bytes_of = static_cast<volatile char*>(block);
    for (std::size_t at = 0; at < bytes; at += 4096) bytes_of[at] = 1;
    munmap(block, bytes);
    milliseconds +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["ms_per_MB"] = milliseconds / static_cast<double>(state.iterations()) /
                                (static_cast<double>(bytes) / kMegabyte);
}
BENCHMARK(BM_FreshMemoryTouch)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

std::optional<std::string> document_from_environment() {
  const char* path = std::getenv("OVRA_FLOOR_DOCUMENT");
  if (path == nullptr) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const std::string& document(int which) {
  static const std::string parser = [] {
    std::size_t bindings = 0;
    return ovra_bench::parser_document(kDocumentBytes, bindings);
  }();
  static const std::string catalogue = ovra_bench::catalogue_document(kDocumentBytes, false);
  static const std::string given = document_from_environment().value_or(std::string());
  return which == 0 ? parser : which == 1 ? catalogue : given;
}

// Live heap held by what `build` returns, per input byte; the product is released untimed.
template <typename Build>
void measure_live(benchmark::State& state, Build build) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  if (text.empty()) {
    state.SkipWithError("set OVRA_FLOOR_DOCUMENT to a readable file");
    return;
  }
  double live_per_byte = 0;
  double count = 0;
  for (auto _ : state) {
    const std::size_t before = g_live.load();
    auto product = build(text, count);
    live_per_byte = static_cast<double>(g_live.load() - before) / static_cast<double>(text.size());
    state.PauseTiming();
    { auto released = std::move(product); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["live_bytes_per_input_byte"] = live_per_byte;
  state.counters["records"] = count;
  state.counters["input_MB"] = static_cast<double>(text.size()) / kMegabyte;
}

void BM_TokenList(benchmark::State& state) {
  measure_live(state, [](const std::string& text, double& count) {
    ovra::core::LexOutput lexed = ovra::core::tokenize(text, false, true);
    count = static_cast<double>(lexed.tokens.size());
    return lexed;
  });
}

void BM_ParsedBindings(benchmark::State& state) {
  measure_live(state, [](const std::string& text, double& count) {
    ovra::core::ParseOutput parsed =
        ovra::core::parse_source_recovering(text, {}, ovra::core::kRecursiveDescentEngine);
    count = static_cast<double>(parsed.bindings.size());
    return parsed;
  });
}

// The result of a compile, with the copy of the source it owns.
void BM_CompileResult(benchmark::State& state) {
  measure_live(state, [](const std::string& text, double& count) {
    ovra::core::CompileResult result =
        ovra::core::compile_with_front_end(text, ovra::core::CompileOptions{}, false);
    count = static_cast<double>(result.events.size());
    return result;
  });
}

// ---- Hostile inputs --------------------------------------------------------------------------

struct HostileInput {
  const char* name;
  std::string (*make)();
};

std::string repeated(std::string_view head, std::string_view unit, std::size_t count,
                     std::string_view tail = {}) {
  std::string text(head);
  text.reserve(head.size() + unit.size() * count + tail.size());
  for (std::size_t i = 0; i < count; ++i) text.append(unit);
  text.append(tail);
  return text;
}

// `count` lines made by `line` from their number.
template <typename Line>
std::string numbered(std::size_t count, Line line) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) line(text, std::to_string(i));
  return text;
}

const HostileInput kHostileInputs[] = {
    {"line_feeds_20M", [] { return repeated("a = 1", "\n", 20'000'000); }},
    {"blank_lines_1M",
     [] { return numbered(1'000'000, [](std::string& t, const std::string& n) {
            t += "k" + n + " = 1\n\n";
          }); }},
    {"comments_1M",
     [] { return numbered(1'000'000, [](std::string& t, const std::string& n) {
            t += "k" + n + " = 1 // note\n// a comment line\n";
          }); }},
    {"deep_nesting_1M", [] { return repeated("a = ", "[", 1'000'000, std::string(1'000'000, ']') + "\n"); }},
    {"long_list_line_5M", [] { return repeated("a = [", "1, ", 5'000'000, "1]\n"); }},
    {"duplicate_top_level_keys_1M", [] { return repeated("", "a = 1\n", 1'000'000); }},
    {"duplicate_last_key_1M",
     [] { return numbered(1'000'000, [](std::string& t, const std::string& n) {
            t += "k" + n + " = 1\n";
          }) + "k0 = 2\n"; }},
    {"duplicate_nested_keys_1M", [] { return repeated("o = {\n", "a = 1\n", 1'000'000, "}\n"); }},
    {"datatype_mismatches_300k",
     [] { return numbered(300'000, [](std::string& t, const std::string& n) {
            t += "k" + n + " : int = \"x\"\n";
          }); }},
    {"syntax_errors_1M", [] { return repeated("", "a = @\n", 1'000'000); }},
};

// Heap bytes a compile holds at its peak beyond what it returns, per source byte; the compile's
// own copy of the source counts, the caller's does not. `compile_json` writes the events on the
// one-pass road and compiles on the whole road when that declines; its output is the JSON text
// or the compile result. `compile` is the engine entry the other module functions use.
void BM_HostileInput(benchmark::State& state, bool as_json) {
  const HostileInput& input = kHostileInputs[state.range(0)];
  const std::string text = input.make();
  const ovra::core::CompileOptions options;
  double beyond = 0;
  double output = 0;
  for (auto _ : state) {
    const std::size_t before = g_live.load();
    g_peak.store(before);
    std::optional<ovra::core::StringJsonBuffer> json;
    std::optional<ovra::core::CompileResult> result;
    if (as_json) {
      json.emplace();
      const ovra::core::OnePassOutcome outcome =
          ovra::core::write_events_json_one_pass(text, options, *json, 0);
      if (outcome.status == ovra::core::OnePassStatus::kWritten) {
        json->text.resize(outcome.end);
        json->text.shrink_to_fit();
      } else {
        json.reset();
      }
    }
    if (!json.has_value()) result.emplace(ovra::core::compile(text, options));
    const std::size_t held = g_live.load() - before;
    beyond = static_cast<double>(g_peak.load() - before - held) / static_cast<double>(text.size());
    output = static_cast<double>(held) / static_cast<double>(text.size());
    state.PauseTiming();
    json.reset();
    result.reset();
    state.ResumeTiming();
  }
  state.SetLabel(input.name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["beyond_output_per_source_byte"] = beyond;
  state.counters["output_per_source_byte"] = output;
  state.counters["input_MB"] = static_cast<double>(text.size()) / kMegabyte;
}

constexpr int kHostileCount = static_cast<int>(std::size(kHostileInputs));
BENCHMARK_CAPTURE(BM_HostileInput, compile_json, true)
    ->DenseRange(0, kHostileCount - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileInput, compile, false)
    ->DenseRange(0, kHostileCount - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 0: the parser benchmark's document, 1: the compile benchmark's, 2: OVRA_FLOOR_DOCUMENT.
BENCHMARK(BM_TokenList)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsedBindings)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileResult)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
