// Validating, writing and canonicalizing a generated Runel stream, side by side with reading the
// same stream; 16 and 64 MiB to show the growth, and hostile shapes for the validator.
//
// Repetitions in one process would let the allocator hand a 16 MiB output back from its warm
// heap while every 64 MiB output is a fresh map, so the larger size alone would pay its page
// faults. Here every buffer of 1 MiB or more is a fresh map at both sizes. `--fresh=NAME/MIB`
// instead times the first call of one benchmark in this process, as a caller calling once would
// see it (runel_codec_fresh.py runs it in fresh processes and takes the medians).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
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

// The calls timed. Each says whether it succeeded; the writers also leave their text, which is
// the fixture's own text byte for byte, checked outside the time.
bool read_call(const Fixture& f, std::string&) {
  // Freeing the records is the consumer's cost, not the reader's: they are kept until the next
  // call.
  static std::expected<RunelStream, RunelError> kept;
  kept = read_runel_stream(f.text, roomy_limits());
  return kept.has_value();
}
bool validate_records_call(const Fixture& f, std::string&) {
  return validate_oxt_records(f.stream.records, kCompleteProfile, std::nullopt, {}, roomy_limits())
      .ok;
}
bool validate_events_call(const Fixture& f, std::string&) {
  return validate_oxt_events(f.events, kCompleteProfile, std::nullopt, roomy_limits()).ok;
}
bool keep(std::expected<std::string, RunelError> written, std::string& text) {
  if (!written) return false;
  text = std::move(*written);
  return true;
}
bool write_records_call(const Fixture& f, std::string& text) {
  return keep(
      encode_runel_records(f.stream.records, "oxt.complete.v1", std::nullopt, roomy_limits()),
      text);
}
bool write_events_call(const Fixture& f, std::string& text) {
  return keep(encode_runel_events(f.events, "oxt.complete.v1", std::nullopt, roomy_limits()),
              text);
}
bool canonicalize_call(const Fixture& f, std::string& text) {
  return keep(canonicalize_runel(f.text, roomy_limits()), text);
}

using Call = bool (*)(const Fixture&, std::string&);
struct NamedCall {
  const char* name;
  Call call;
  bool writes;
};
constexpr NamedCall kCalls[] = {{"Read", read_call, false},
                                {"ValidateRecords", validate_records_call, false},
                                {"ValidateEvents", validate_events_call, false},
                                {"WriteRecords", write_records_call, true},
                                {"WriteEvents", write_events_call, true},
                                {"Canonicalize", canonicalize_call, true}};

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

void text_loop(benchmark::State& state, Call call) {
  const Fixture& f = fixture(state.range(0));
  bool same = true;
  std::string text;
  for (auto _ : state) {
    if (!call(f, text)) {
      state.SkipWithError("write failed");
      break;
    }
    benchmark::DoNotOptimize(text.data());
    state.PauseTiming();
    same = same && text == f.text;
    text = std::string();
    state.ResumeTiming();
  }
  if (!same) state.SkipWithError("write differs");
  rates(state, f);
}

void BM_WriteRecords(benchmark::State& state) { text_loop(state, write_records_call); }
void BM_WriteEvents(benchmark::State& state) { text_loop(state, write_events_call); }
void BM_Canonicalize(benchmark::State& state) { text_loop(state, canonicalize_call); }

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

// The first call of one benchmark in this process: its time and the page faults it took, on
// one line.
int run_fresh(const std::string& spec) {
  const std::size_t slash = spec.find('/');
  const std::string name = spec.substr(0, slash);
  const std::string size = slash == std::string::npos ? "" : spec.substr(slash + 1);
  if (size != "16" && size != "64") {
    std::fprintf(stderr, "--fresh=NAME/MIB: MIB is 16 or 64\n");
    return 2;
  }
  const std::size_t mib = size == "16" ? 16 : 64;
  for (const NamedCall& c : kCalls) {
    if (name != c.name) continue;
    const Fixture& f = fixture(mib);
    std::string text;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    bool ok = c.call(f, text);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    ok = ok && (!c.writes || text == f.text);
    std::printf("%s %zu ms=%.2f MB/s=%.1f records/s=%.0f faults=%ld ok=%d\n", c.name, mib,
                seconds * 1e3, static_cast<double>(f.text.size()) / seconds / 1e6,
                static_cast<double>(f.stream.records.size()) / seconds,
                after.ru_minflt - before.ru_minflt, ok ? 1 : 0);
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "--fresh: no benchmark %s\n", name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--fresh=", 8) == 0) return run_fresh(argv[i] + 8);
  }
  // Every buffer of 1 MiB or more a fresh map, at both sizes alike.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
