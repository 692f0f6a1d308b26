// The checks after parsing on documents full of references: the reference phase, typed
// reference resolution and whole compiles, each at two sizes so that growth shows.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "core/compile.h"
#include "core/flatten/flatten.h"
#include "core/parser/parse_source.h"
#include "core/validate/binding_datatypes.h"
#include "core/validate/reference_checks.h"

namespace {

using namespace ovra::core;

// n values, each followed by a typed reference to it: n references.
std::string references_document(std::size_t n) {
  // For n = 2 the lines are v0 = 0, r0 : int = ~v0, v1 = 1 and r1 : int = ~v1. No reference
  // depends on another, so each resolves in one step.
  std::string text;
  text.reserve(n * 24);
  for (std::size_t i = 0; i < n; ++i) {
    text += "v";
    ovra::base::append_decimal(text, i);
    text += " = ";
    ovra::base::append_decimal(text, i);
    text += "\nr";
    ovra::base::append_decimal(text, i);
    text += " : int = ~v";
    ovra::base::append_decimal(text, i);
    text += "\n";
  }
  return text;
}

// One chain of n typed links, each referring to the one before it.
std::string chain_document(std::size_t n) {
  // The chain needs a literal to end in, so a0 is written first and the loop starts at 1. For n =
  // 3 it adds a1 : int = ~a0 and a2 : int = ~a1; reaching a value from the last link means passing
  // through all the others.
  std::string text = "a0 = 0\n";
  text.reserve(n * 20);
  for (std::size_t i = 1; i < n; ++i) {
    text += "a";
    ovra::base::append_decimal(text, i);
    text += " : int = ~a";
    ovra::base::append_decimal(text, i - 1);
    text += "\n";
  }
  return text;
}

std::string document(std::int64_t kind, std::size_t n) {
  return kind == 0 ? references_document(n) : chain_document(n);
}

// Parsed and flattened once, outside the timed loop.
struct Prepared {
  // The members are filled in this order, each from the one before: the flattened document comes
  // from the shared bindings, and the target map from the paths of the flattened events. The
  // bindings are kept because validate_bindings reads them as well.
  SharedBindings bindings;
  FlattenOutput flat;
  PathPositionMap targets;

  explicit Prepared(const std::string& source) {
    ParseOutput parsed =
        parse_source_recovering(source, parser_limits_of({}), kRecursiveDescentEngine);
    bindings = share_bindings(std::move(parsed.bindings));
    flat = flatten_document(bindings, root_native_path(), {});
    targets = build_reference_target_map(EventPathTexts(flat));
  }
};

void set_counters(benchmark::State& state, std::size_t references) {
  state.counters["refs"] = static_cast<double>(references);
  // A rate counter is divided by the elapsed time: 100000 references over 10 iterations in 2
  // seconds give 500000 per second. With linear growth the figure stays about level when n
  // doubles.
  state.counters["refs/s"] =
      benchmark::Counter(static_cast<double>(references) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_CheckReferences(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(1));
  Prepared prepared(document(state.range(0), n));
  for (auto _ : state) {
    // A new list for each iteration, so findings neither pile up nor carry over. Every reference
    // names a binding written before it, so a finding means the run isn't measuring the intended
    // case.
    DiagnosticList errors;
    check_references(prepared.flat.reference_list, prepared.flat.path_set, 1, errors);
    benchmark::DoNotOptimize(errors.size());
    if (!errors.empty()) state.SkipWithError("unexpected findings");
  }
  set_counters(state, n);
}

void BM_ValidateTypedReferences(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(1));
  Prepared prepared(document(state.range(0), n));
  for (auto _ : state) {
    // The target map was built in Prepared, so the time here is for resolving and checking the
    // typed references, not for indexing the paths.
    DiagnosticList errors;
    validate_bindings(prepared.flat.events, EventPathTexts(prepared.flat),
                      prepared.targets, *prepared.bindings, CompileMode::kTransport,
                      DatatypePolicy::kDefault, {}, errors);
    benchmark::DoNotOptimize(errors.size());
    if (!errors.empty()) state.SkipWithError("unexpected findings");
  }
  set_counters(state, n);
}

void BM_CompileWithReferences(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(1));
  const std::string source = document(state.range(0), n);
  for (auto _ : state) {
    // Starts from the source text, so parsing and flattening, which Prepared keeps out of the
    // other two benchmarks, are timed here.
    CompileResult result = compile_with_front_end(source, {}, false);
    benchmark::DoNotOptimize(result.events.data());
    if (!result.errors.empty()) state.SkipWithError("unexpected findings");
  }
  set_counters(state, n);
}

// First argument: 0 for a document of independent references, 1 for one long chain.
void sizes(benchmark::internal::Benchmark* b) {
  // The names follow the order of the arguments: range(0) picks the document and range(1) its
  // size. The loops below give four runs per benchmark, both kinds at 100000 and at 200000.
  b->ArgNames({"chain", "n"});
  for (std::int64_t kind : {0, 1}) {
    for (std::int64_t n : {100000, 200000}) b->Args({kind, n});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CheckReferences)->Apply(sizes);
BENCHMARK(BM_ValidateTypedReferences)->Apply(sizes);
BENCHMARK(BM_CompileWithReferences)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
