// The document graph: building it from projected events (bytes and nodes per second, bytes per
// node beyond the texts), the whole compile_document road, and random lookups on a built graph.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/compile.h"
#include "document/document_build.h"
#include "document/document_lookup.h"
#include "documents.h"
#include "portable/projection.h"

namespace {

using ovra::document::SharedDocumentGraph;

// The catalogue document of `bytes` and its projected events, made once per size.
struct Projected {
  // The text the events were projected from, kept so that each build can be given its own copy.
  std::string source;
  std::vector<ovra::portable::PortableEvent> events;
};

// Holds one entry in function statics: asking for another size overwrites the object behind
// references returned earlier, so finish with one size before asking for the next. The statics
// take no lock, so call it from one thread.
const Projected& projected(std::size_t bytes) {
  static std::size_t made_for = 0;
  static Projected cached;
  if (made_for != bytes) {
    cached = {};
    cached.source = ovra_bench::catalogue_document(bytes, false);
    auto compiled = ovra::core::compile_bytes(cached.source, ovra::core::default_compile_options());
    ovra::portable::PortableProjectionOptions options;
    options.header = compiled->header_fields;
    options.source = cached.source;
    // Header events are projected beside the body's, so a graph built from them is not body nodes
    // alone; lookup_input filters by plane for that reason.
    options.include_header = true;
    cached.events = std::move(ovra::portable::project_document(compiled->events, options)->events);
    made_for = bytes;
  }
  return cached;
}

// The build alone: build_document from projected events (the compile and the projection are
// made once, outside the timing; BM_CompileDocument times the whole road). The events stay the
// caller's; the graph's release is not timed either.
void BM_BuildDocument(benchmark::State& state) {
  // The first call for a size compiles and projects here, before the timed loop; the library's
  // repeated runs at that size then reuse the entry.
  const Projected& input = projected(static_cast<std::size_t>(state.range(0)));
  std::size_t nodes = 0;
  double structure_per_node = 0;
  double text_per_node = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The build consumes its source string, so every iteration needs a fresh one, copied while the
    // clock is stopped.
    std::string source = input.source;
    state.ResumeTiming();
    auto graph = ovra::document::build_document(std::move(source), input.events);
    state.PauseTiming();
    if (!graph) {
      state.SkipWithError("the build failed");
      return;
    }
    nodes = (*graph)->node_count();
    // Each iteration overwrites these averages; the input is the same every time, so the last one
    // stands for the run.
    structure_per_node = static_cast<double>((*graph)->structure_bytes()) / nodes;
    text_per_node = static_cast<double>((*graph)->text_bytes()) / nodes;
    { SharedDocumentGraph released = std::move(*graph); }
    // The graph was moved into the inner block and dropped there; left in `graph`, it would be
    // released at the end of the loop body, after the clock restarts.
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.source.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
  // `nodes` is the count of one build and kIsRate divides by elapsed time, hence the product:
  // three iterations contribute three times the count.
  state.counters["nodes_per_s"] = benchmark::Counter(
      static_cast<double>(nodes) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["bytes_per_node"] = structure_per_node;
  state.counters["text_bytes_per_node"] = text_per_node;
}
BENCHMARK(BM_BuildDocument)
    ->ArgName("bytes")
    ->Arg(4 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Unlike BM_BuildDocument, setting up the options and any copy of the source fall inside the
// timing.
void BM_CompileDocument(benchmark::State& state) {
  const std::string source =
      ovra_bench::catalogue_document(static_cast<std::size_t>(state.range(0)), false);
  std::size_t nodes = 0;
  for (auto _ : state) {
    ovra::core::CompileOptions options = ovra::core::default_compile_options();
    auto graph = ovra::document::compile_document(source, options);
    if (!graph) {
      state.SkipWithError("the compile failed");
      return;
    }
    nodes = (*graph)->node_count();
    state.PauseTiming();
    { SharedDocumentGraph released = std::move(*graph); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["nodes_per_s"] = benchmark::Counter(
      static_cast<double>(nodes) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompileDocument)
    ->ArgName("bytes")
    ->Arg(4 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A graph of the document of `bytes` and the payload addresses of 10^6 random nodes.
struct LookupInput {
  SharedDocumentGraph graph;
  std::vector<std::string> addresses;
  // Parent index and key of those picked nodes that have both, so this list can be shorter than
  // `addresses`.
  std::vector<std::pair<ovra::document::NodeIndex, std::string>> members;
};

// Another single entry, shared by both lookup benchmarks. A full run asks for 4, 64, 4 and 64 MiB
// in registration order, so the graph and its picks are made four times.
const LookupInput& lookup_input(std::size_t bytes) {
  static std::size_t made_for = 0;
  static LookupInput input;
  if (made_for != bytes) {
    input = {};
    const Projected& source = projected(bytes);
    LookupInput& out = input;
    out.graph = *ovra::document::build_document(source.source, source.events);
    std::mt19937_64 random(7);
    // Both bounds are inclusive: the last index can be drawn and the first three nodes cannot.
    // Nodes are drawn with replacement, so an address may occur more than once.
    std::uniform_int_distribution<std::uint64_t> pick(3, out.graph->node_count() - 1);
    while (out.addresses.size() < 1000000) {
      const auto node = out.graph->node(pick(random));
      // A rejected pick adds nothing, so the loop goes on until a million body nodes are
      // collected, matching the payload scope that the lookups search.
      if (node.source_plane() != ovra::document::SourcePlane::kBody) continue;
      out.addresses.emplace_back(node.plane_path());
      if (node.key() && node.parent()) out.members.emplace_back(*node.parent(), *node.key());
    }
    made_for = bytes;
  }
  return input;
}

void BM_AddressLookups(benchmark::State& state) {
  const LookupInput& input = lookup_input(static_cast<std::size_t>(state.range(0)));
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& address : input.addresses) {
      found += ovra::document::find_node_by_address(*input.graph,
                                                    ovra::document::DocumentScope::kPayload,
                                                    address)
                   .has_value();
    }
  }
  // Every address came from a node of this graph, so two iterations over a million addresses must
  // find 2,000,000. Using the sum also keeps the lookups from being optimized away.
  if (found != state.iterations() * input.addresses.size()) state.SkipWithError("a miss");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.addresses.size()));
}
BENCHMARK(BM_AddressLookups)->ArgName("bytes")->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// Member steps from the parent handle: the body root holds every record (a wide object).
void BM_MemberLookups(benchmark::State& state) {
  const LookupInput& input = lookup_input(static_cast<std::size_t>(state.range(0)));
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& [parent, name] : input.members) {
      // Both steps are timed for each pair: making a handle from the parent's index, then finding
      // the name from it.
      const auto handle = ovra::document::document_node_handle(
          *input.graph, ovra::document::DocumentScope::kPayload, parent);
      found += ovra::document::node_member(*handle, name).has_value();
    }
  }
  if (found != state.iterations() * input.members.size()) state.SkipWithError("a miss");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.members.size()));
}
BENCHMARK(BM_MemberLookups)->ArgName("bytes")->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
