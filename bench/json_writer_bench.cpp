// Throughput of the JSON writer's primitives: string escaping (plain ASCII, mixed UTF-8 with
// escapes), double layout, and a stream of event-like records through the builder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/json_writer.h"

namespace {

// Repeats the first piece, or cycles through all six when mixed, then cuts to `size`. The result
// can be a few bytes shorter, since it must not end inside a UTF-8 character.
std::string make_text(std::size_t size, bool mixed) {
  static const char* const kPieces[] = {"plain words ", "caf\xC3\xA9 ",  "tab\there ",
                                        "\"q\" ",       "\xE2\x82\xAC ", "line\n"};
  std::string text;
  std::size_t i = 0;
  while (text.size() < size) text += mixed ? kPieces[i++ % 6] : kPieces[0];
  // Cuts by bytes, which may split a two-byte or three-byte character of the mixed pieces.
  text.resize(size);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  // With the continuation bytes gone, a lead byte at the end has lost its character. A complete
  // last character goes too: a text ending in C3 A9 loses A9 above and C3 here.
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

void BM_StringEscape(benchmark::State& state) {
  const std::string text = make_text(1 << 20, state.range(0) != 0);
  std::string out;
  for (auto _ : state) {
    // Keeps the capacity, so later iterations time the escaping without the buffer's growth.
    out.clear();
    ovra::base::append_json_string(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes, not the longer escaped output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StringEscape)->Arg(0)->Arg(1);

void BM_Double(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  std::vector<double> values(4096);
  for (double& v : values) v = dist(rng);
  std::string out;
  // 4096 values at 32 bytes reserve 131,072 bytes, which keeps growth out of the timing while
  // values average no more than that.
  out.reserve(values.size() * 32);
  for (auto _ : state) {
    out.clear();
    // Numbers are written back to back without separators; only their layout is measured.
    for (double v : values) ovra::base::append_json_double(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Double);

// Event-shaped records: path, key, plane, datatype, kind, identity and a span.
void BM_EventRecords(benchmark::State& state) {
  constexpr int kEvents = 10000;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new writer for each iteration, so growing its buffer is part of the time.
    ovra::base::JsonWriter w;
    w.begin_object();
    w.write_key("events");
    w.begin_array();
    for (int i = 0; i < kEvents; ++i) {
      w.begin_object();
      w.write_key("path");
      w.write_string("$.section.items[12].name");
      w.write_key("key");
      w.write_string("name");
      w.write_key("sourcePlane");
      w.write_string("body");
      w.write_key("datatype");
      w.write_string_or_null(std::nullopt);
      w.write_key("valueType");
      w.write_string("StringLiteral");
      w.write_key("structuralId");
      w.write_string_or_null(std::nullopt);
      w.write_key("span");
      w.begin_object();
      for (const char* edge : {"start", "end"}) {
        w.write_key(edge);
        w.begin_object();
        w.write_key("line");
        w.write_uint(static_cast<std::uint64_t>(i) + 1);
        w.write_key("column");
        w.write_uint(5);
        w.write_key("offset");
        w.write_uint(static_cast<std::uint64_t>(i) * 40);
        w.end_object();
      }
      w.end_object();
      w.end_object();
    }
    w.end_array();
    w.end_object();
    // Finishing consumes the writer, so nothing may be written to `w` after this.
    auto text = std::move(w).finish();
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EventRecords);

}  // namespace

BENCHMARK_MAIN();
