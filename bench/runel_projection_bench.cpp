// The typed road from compiled native events to Runel text, without the compile: written straight
// from the events, beside the road through a list of typed OXT events and the writer (with its
// validation pass). The documents are those of runel_bench.py's "stream" family: 90000 bindings
// of one long string, within the default OXT stream limits at 16 and 64 MiB; and 1 MiB of the
// parser's varied bindings (attributes, nodes, references, datatypes), whose events walk. Beside
// compile_runel's one-pass road: compile_json's, and the views alone, handed to a sink that drops
// them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/compile.h"
#include "core/progressive/one_pass_json.h"
#include "documents.h"
#include "oxt/runel.h"
#include "portable/runel_projection.h"
#include "portable/typed_runel.h"

namespace {

using namespace ovra;

constexpr std::size_t kBindings = 90000;

std::string stream_document(std::size_t size) {
  const std::size_t per_binding = size / kBindings;
  const std::size_t payload = std::min<std::size_t>(per_binding - 20, 300);
  const std::size_t comment = per_binding > payload + 20 ? per_binding - payload - 20 : 0;
  std::string out;
  out.reserve(size + size / 8);
  for (std::size_t i = 0; i < kBindings; ++i) {
    std::string word = "entry " + std::to_string(i) + " ";
    std::string text;
    while (text.size() < payload) text += word;
    text.resize(payload);
    if (comment > 4) out += "// " + std::string(comment - 4, 'n') + "\n";
    out += "s" + std::to_string(i) + " = \"" + text + "\"\n";
  }
  return out;
}

// Argument 1 stands for the varied document, 16 and 64 for the stream documents.
const std::string& document(std::size_t mib) {
  static std::string d1, d16, d64;
  std::string& d = mib == 1 ? d1 : mib == 16 ? d16 : d64;
  if (d.empty()) {
    std::size_t bindings = 0;
    d = mib == 1 ? ovra_bench::parser_document(1 << 20, bindings) : stream_document(mib << 20);
  }
  return d;
}

core::CompileOptions runel_compile_options() {
  core::CompileOptions options = core::default_compile_options();
  options.build_event_lookup = false;
  return options;
}

const core::CompileResult& compiled(std::size_t mib) {
  static core::CompileResult c1, c16, c64;
  core::CompileResult& c = mib == 1 ? c1 : mib == 16 ? c16 : c64;
  if (c.events.empty()) c = core::compile(document(mib), runel_compile_options());
  return c;
}

// Times `road` over fresh copies of the compiled events, which it takes; the copies are made and
// the text the road keeps in `text` is dropped outside the timing. The road answers the length
// of its text.
template <typename Road>
void time_road(benchmark::State& state, Road road) {
  const core::CompileResult& c = compiled(static_cast<std::size_t>(state.range(0)));
  std::vector<core::NativeEvent> events;
  std::string text;
  std::size_t length = 0;
  for (auto _ : state) {
    state.PauseTiming();
    text = std::string();
    events = c.events;
    state.ResumeTiming();
    length = road(events, text);
  }
  state.counters["out_MB"] = static_cast<double>(length) / 1e6;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.events.size()));
}

std::size_t kept(std::expected<std::string, oxt::RunelError>&& written, std::string& text) {
  if (!written) return 0;
  text = std::move(*written);
  return text.size();
}

void BM_DirectRoad(benchmark::State& state) {
  time_road(state, [](std::vector<core::NativeEvent>& events, std::string& text) {
    return kept(portable::encode_native_events_runel(events, {}), text);
  });
}

// The road compile_runel takes for large sources: the text written into a buffer of
// max_input_bytes bytes (here one buffer for every run, so its pages are warm after the first).
void BM_DirectRoadIntoBuffer(benchmark::State& state) {
  const std::size_t room = oxt::OxtLimits{}.max_input_bytes;
  const auto out = std::make_unique_for_overwrite<char[]>(room);
  time_road(state, [&](std::vector<core::NativeEvent>& events, std::string&) {
    return portable::encode_native_events_runel_into(events, {}, {out.get(), room}).value_or(0);
  });
}

// The text written from the result's binding views (as the one-pass road hands them out, here fed
// from the finished result, which makes each view's native path text too) into a buffer.
void BM_ViewRoadIntoBuffer(benchmark::State& state) {
  const std::size_t room = oxt::OxtLimits{}.max_input_bytes;
  const auto out = std::make_unique_for_overwrite<char[]>(room);
  const core::CompileResult& c = compiled(static_cast<std::size_t>(state.range(0)));
  const portable::RunelProjectionOptions options;
  std::size_t length = 0;
  for (auto _ : state) {
    oxt::RunelTextWriter writer(options.limits, {out.get(), room});
    portable::detail::RunelViewSink sink(options, writer);
    const std::optional<bool> fed = core::feed_binding_views(c, sink);
    length = fed && *fed && sink.result() ? *sink.result() : 0;
  }
  state.counters["out_MB"] = static_cast<double>(length) / 1e6;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.events.size()));
}

// compile_runel's road whole, from the source: the one-pass compile with the views written as
// Runel into a buffer (the varied document declines it after its first bindings and is left
// out); beside it compile_json's one-pass road, writing the events' JSON.
void BM_OnePassRunel(benchmark::State& state) {
  const std::string& source = document(static_cast<std::size_t>(state.range(0)));
  const core::CompileOptions options = runel_compile_options();
  const portable::RunelProjectionOptions runel;
  const std::size_t room = runel.limits.max_input_bytes;
  const auto out = std::make_unique_for_overwrite<char[]>(room);
  std::size_t length = 0;
  for (auto _ : state) {
    oxt::RunelTextWriter writer(runel.limits, {out.get(), room});
    const auto written = portable::compile_source_runel_one_pass(source, options, runel, writer);
    length = written && *written ? **written : 0;
  }
  state.counters["out_MB"] = static_cast<double>(length) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_OnePassJson(benchmark::State& state) {
  const std::string& source = document(static_cast<std::size_t>(state.range(0)));
  const core::CompileOptions options = runel_compile_options();
  core::StringJsonBuffer out;
  out.grow(0, source.size() * 2);
  std::size_t length = 0;
  for (auto _ : state) {
    const core::OnePassOutcome written = core::write_events_json_one_pass(source, options, out, 0);
    length = written.status == core::OnePassStatus::kWritten ? written.end : 0;
  }
  state.counters["out_MB"] = static_cast<double>(length) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// The floor of compile_runel's road: the same one-pass compile handing its views to a sink that
// takes them and writes nothing. What BM_OnePassRunel costs beyond it is the Runel sink and writer.
class DroppingViewSink final : public core::BindingViewSink {
 public:
  bool binding(std::span<const core::ViewEvent> events) override {
    views += events.size();
    return true;
  }
  bool finish(const std::optional<core::HeaderFields>&) override { return true; }
  // Takes what compile_runel's sink takes: literals as their texts, no spans.
  std::uint8_t shapes() const override {
    return core::kViewLiteralTexts | core::kViewWithoutSpans;
  }
  std::size_t views = 0;
};

void BM_OnePassViewsOnly(benchmark::State& state) {
  const std::string& source = document(static_cast<std::size_t>(state.range(0)));
  const core::CompileOptions options = runel_compile_options();
  std::size_t views = 0;
  for (auto _ : state) {
    DroppingViewSink sink;
    core::OnePassTargets targets;
    targets.views = &sink;
    const bool written = core::compile_one_pass(source, options, targets).status ==
                         core::OnePassStatus::kWritten;
    views = written ? sink.views : 0;
  }
  state.counters["views"] = static_cast<double>(views);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_TypedEventRoad(benchmark::State& state) {
  time_road(state, [](std::vector<core::NativeEvent>& events, std::string& text) {
    const std::vector<oxt::OxtEvent> typed = portable::project_events_typed(events);
    return kept(oxt::encode_runel_events(typed, std::nullopt, std::nullopt, {}), text);
  });
}

}  // namespace

BENCHMARK(BM_DirectRoad)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectRoadIntoBuffer)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ViewRoadIntoBuffer)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OnePassRunel)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnePassJson)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnePassViewsOnly)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TypedEventRoad)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
