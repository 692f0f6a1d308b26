// Validating, writing and canonicalizing a generated Runel stream, side by side with reading the
// same stream; 16 and 64 MiB to show the growth, and hostile shapes for the validator.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "oxt/path_builder.h"
#include "oxt/runel.h"
#include "oxt/validate.h"
#include "runel_streams.h"

namespace {

using namespace ovra::oxt;

OxtLimits roomy_limits() {
  OxtLimits limits = default_oxt_limits();
  limits.max_input_bytes = 1u << 30;
  limits.max_events = UINT64_MAX;
  limits.max_decoded_payload_bytes = UINT64_MAX;
  limits.max_list_items = UINT64_MAX;
  return limits;
}

// The typed events of the same records, addresses built from their texts.
std::vector<OxtEvent> typed_events(const RunelStream& stream) {
  std::vector<OxtEvent> events;
  events.reserve(stream.records.size());
  for (const OxtRecord& r : stream.records) {
    OxtEvent e;
    auto built = path_builder_from_text(std::string(*record_get_field(r, "path")));
    e.address = oxt_address_from_builder(OxtPlane::Path, std::move(*built));
    e.kind = *oxt_kind_from_name(*record_get_field(r, "kind"));
    if (r.datatype) e.datatype = *r.datatype;
    if (auto v = record_get_field(r, "value")) e.value = std::string(*v);
    if (auto v = record_get_field(r, "identity")) e.identity = std::string(*v);
    if (auto v = record_get_field(r, "origin")) e.origin = std::string(*v);
    if (auto v = record_get_field(r, "span")) e.span = std::string(*v);
    events.push_back(std::move(e));
  }
  return events;
}

struct Fixture {
  std::string text;
  RunelStream stream;
  std::vector<OxtEvent> events;
};

const Fixture& fixture(std::size_t mib) {
  static Fixture f16, f64;
  Fixture& f = mib == 16 ? f16 : f64;
  if (f.text.empty()) {
    std::size_t records = 0;
    f.text = ovra_bench::runel_stream(mib << 20, records, true);
    f.stream = *read_runel_stream(f.text, roomy_limits());
    f.events = typed_events(f.stream);
  }
  return f;
}

void rates(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
  state.counters["records/s"] = benchmark::Counter(
      static_cast<double>(f.stream.records.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_Read(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto s = read_runel_stream(f.text, roomy_limits());
    benchmark::DoNotOptimize(s->records.data());
    state.PauseTiming();
    s = RunelStream{};
    state.ResumeTiming();
  }
  rates(state, f);
}

void BM_ValidateRecords(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto r =
        validate_oxt_records(f.stream.records, kCompleteProfile, std::nullopt, {}, roomy_limits());
    if (!r.ok) state.SkipWithError("stream not valid");
    benchmark::DoNotOptimize(r.diagnostics.data());
  }
  rates(state, f);
}

void BM_ValidateEvents(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto r = validate_oxt_events(f.events, kCompleteProfile, std::nullopt, roomy_limits());
    if (!r.ok) state.SkipWithError("stream not valid");
    benchmark::DoNotOptimize(r.diagnostics.data());
  }
  rates(state, f);
}

void BM_WriteRecords(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto text =
        encode_runel_records(f.stream.records, "oxt.complete.v1", std::nullopt, roomy_limits());
    if (!text || *text != f.text) state.SkipWithError("write differs");
    benchmark::DoNotOptimize(text->data());
  }
  rates(state, f);
}

void BM_WriteEvents(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto text = encode_runel_events(f.events, "oxt.complete.v1", std::nullopt, roomy_limits());
    if (!text || *text != f.text) state.SkipWithError("write differs");
    benchmark::DoNotOptimize(text->data());
  }
  rates(state, f);
}

void BM_Canonicalize(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) {
    auto text = canonicalize_runel(f.text, roomy_limits());
    if (!text) state.SkipWithError("canonicalize failed");
    benchmark::DoNotOptimize(text->data());
  }
  rates(state, f);
}

#define CODEC_BENCH(name) \
  BENCHMARK(name)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(1.0)
CODEC_BENCH(BM_Read);
CODEC_BENCH(BM_ValidateRecords);
CODEC_BENCH(BM_ValidateEvents);
CODEC_BENCH(BM_WriteRecords);
CODEC_BENCH(BM_WriteEvents);
CODEC_BENCH(BM_Canonicalize);

// Hostile shapes of 10^6 records: every record on one path, one list with every record as its
// child, every record a reference to one target, every record repeating one identity.
std::vector<OxtRecord> hostile(int shape) {
  std::vector<OxtRecord> records;
  constexpr int kCount = 1000000;
  records.reserve(kCount + 1);
  records.push_back(record_from_fields({{"path", "$.a"}, {"kind", "ListNode"}}));
  std::string path;
  for (int i = 0; i < kCount; ++i) {
    switch (shape) {
      case 0:
        records.push_back(record_from_fields({{"path", "$.a[0]"}, {"kind", "ObjectNode"}}));
        break;
      case 1:
        path = "$.a[" + std::to_string(i) + "]";
        records.push_back(record_from_fields({{"path", path}, {"kind", "ObjectNode"}}));
        break;
      case 2:
        path = "$.a[" + std::to_string(i) + "]";
        records.push_back(
            record_from_fields({{"path", path}, {"kind", "PointerReference"}, {"value", "$.a"}}));
        break;
      default:
        path = "$.a[" + std::to_string(i) + "]";
        records.push_back(
            record_from_fields({{"path", path}, {"kind", "ObjectNode"}, {"identity", "same"}}));
    }
  }
  return records;
}

void BM_ValidateHostile(benchmark::State& state) {
  const std::vector<OxtRecord> records = hostile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = validate_oxt_records(records, kCompleteProfile, std::nullopt, {}, roomy_limits());
    benchmark::DoNotOptimize(r.diagnostics.data());
    state.counters["findings"] = static_cast<double>(r.diagnostics.size());
  }
  state.counters["records/s"] = benchmark::Counter(
      static_cast<double>(records.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
// 0: one path, 1: siblings, 2: references to one target, 3: one identity.
BENCHMARK(BM_ValidateHostile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
