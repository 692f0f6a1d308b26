// Reading a generated 64 MiB Runel stream: throughput in bytes and records per second.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text.h"
#include "oxt/runel.h"
#include "runel_streams.h"

namespace {

using ovra::base::append_decimal;

std::string make_stream(std::size_t target_bytes, std::size_t& records) {
  return ovra_bench::runel_stream(target_bytes, records, false);
}

// Records with one long plain value each: the per-byte cost apart from the per-record cost.
std::string make_long_value_stream(std::size_t target_bytes, std::size_t& records) {
  std::string t = "runel.oxt=1\n";
  t.reserve(target_bytes + 4096);
  const std::string body(4000, 'x');
  records = 0;
  for (std::uint64_t i = 0; t.size() < target_bytes; ++i) {
    t.append("\npath=$.text[");
    append_decimal(t, i);
    t.append("]\nkind=StringLiteral\nvalue=");
    t.append(body);
    t.push_back('\n');
    ++records;
  }
  return t;
}

void read_loop(benchmark::State& state, const std::string& text, std::size_t records) {
  ovra::oxt::OxtLimits limits = ovra::oxt::default_oxt_limits();
  limits.max_input_bytes = 1u << 30;
  limits.max_events = UINT64_MAX;
  limits.max_decoded_payload_bytes = UINT64_MAX;
  for (auto _ : state) {
    auto stream = ovra::oxt::read_runel_stream(text, limits);
    if (!stream || stream->records.size() != records) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(stream->records.data());
    // Freeing the records is the consumer's cost, not the reader's.
    state.PauseTiming();
    stream = ovra::oxt::RunelStream{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ReadRunel64MiB(benchmark::State& state) {
  std::size_t records = 0;
  const std::string text = make_stream(64u << 20, records);
  read_loop(state, text, records);
}
BENCHMARK(BM_ReadRunel64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Half the input at the same mix: bytes per second should match the 64 MiB figure.
void BM_ReadRunel32MiB(benchmark::State& state) {
  std::size_t records = 0;
  const std::string text = make_stream(32u << 20, records);
  read_loop(state, text, records);
}
BENCHMARK(BM_ReadRunel32MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadRunel64MiBLongValues(benchmark::State& state) {
  std::size_t records = 0;
  const std::string text = make_long_value_stream(64u << 20, records);
  read_loop(state, text, records);
}
BENCHMARK(BM_ReadRunel64MiBLongValues)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
