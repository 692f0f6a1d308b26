// Schema validation of a generated catalogue against a contract of 100 rules (path rules,
// selectors, a datatype rule, patterns and bounds), in source MB/s. BM_ValidateCompiledDocument
// times validating a compiled document (its events read in place), the compile left out;
// BM_ValidateConvertedEvents the same through events converted first, its peer.
// BM_CompileAndValidate times the whole road from source text, BM_Compile the compile alone (the
// floor of the whole). BM_ValidationPass times the pass alone on events converted beforehand.
// A document of 64 MiB holds millions of events, so the option policy lifts max_events and
// max_selector_expansions above them.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/compile.h"
#include "documents.h"
#include "tyrn/schema_contract.h"
#include "tyrn/validate.h"

namespace {

// Builds the contract as JSON text: 80 count rules, 12 name rules and 8 single ones make up the
// 100, while the float64 entry stands outside the rules array. Rules are pasted in without
// escaping, so a new one has to be a complete JSON object already.
std::string contract_text() {
  std::string rules;
  auto add = [&](const std::string& rule) {
    // The comma goes in front of a rule, and only when there is text before it, so the array gets
    // no trailing comma, which JSON forbids.
    if (!rules.empty()) rules += ",";
    rules += rule;
  };
  for (int i = 0; i < 80; ++i) {
    // The step of 97 spreads the paths out: $.record_0 for i = 0, $.record_97 for i = 1, up to
    // $.record_7663 for i = 79.
    const std::string record = "$.record_" + std::to_string(i * 97);
    add(R"({"path":")" + record +
        R"(.count","constraints":{"type":"NumberLiteral","min_value":"0",)"
        R"("max_digits":12}})");
  }
  for (int i = 0; i < 12; ++i) {
    // Steps of 131 end at $.record_1441. Only $.record_0 gets a rule from both loops, and there on
    // different fields, .count and .name.
    add(R"({"path":"$.record_)" + std::to_string(i * 131) +
        R"(.name","constraints":{"required":true,"max_length":200,"pattern":"[A-Za-z0-9 ]+"}})");
  }
  add(R"({"selector":"$.*","constraints":{"type":"ObjectNode","min_children":1}})");
  add(R"({"selector":"$.record_1.*%StringLiteral","constraints":{"max_length":500}})");
  add(R"({"path":"$.record_2.tags","constraints":{"type_is":"list","max_children":8}})");
  add(R"({"path":"$.record_3.active","constraints":{"type":"BooleanLiteral"}})");
  add(R"({"path":"$.record_4.price","constraints":{"max_value":"100"}})");
  add(R"({"path":"$.record_5.note","constraints":{"min_length":1}})");
  add(R"({"path":"$.record_6.missing","constraints":{}})");
  add(R"({"path":"$.record_8.@.source","constraints":{"type":"StringLiteral"}})");
  return R"({"schema_id":"bench","schema_version":"1","rules":[)" + rules +
         R"(],"datatype_rules":{"float64":{"min_value":"0"}}})";
}

// What a benchmark prepares before its timed loop. The source stays beside its compiled result
// because report counts throughput in source bytes and two of the benchmarks compile it again.
struct Fixture {
  std::string document;
  ovra::core::CompileResult compiled;
  std::optional<ovra::tyrn::SchemaContract> contract;
  ovra::tyrn::TyrnValidationOptions options;
};

// Null after marking the state skipped.
std::unique_ptr<Fixture> make_fixture(benchmark::State& state) {
  // Each step ends the run at its first failure, so a fixture that is returned has compiled
  // without errors and has its contract loaded. Callers test for null and return before their
  // loop. The work is repeated on each call of a benchmark function, outside the timing.
  auto fixture = std::make_unique<Fixture>();
  fixture->document =
      ovra_bench::catalogue_document(static_cast<std::size_t>(state.range(0)), false);
  fixture->compiled = ovra::core::compile(fixture->document, {});
  if (!fixture->compiled.errors.empty()) {
    state.SkipWithError(fixture->compiled.errors.front().message.c_str());
    return nullptr;
  }
  auto contract = ovra::tyrn::load_schema_contract_text(contract_text());
  if (!contract) {
    state.SkipWithError(ovra::tyrn::load_error_text(contract.error()).c_str());
    return nullptr;
  }
  fixture->contract = std::move(*contract);
  fixture->options.resource_policy =
      *ovra::tyrn::parse_json(R"({"max_events":100000000,"max_selector_expansions":100000000})");
  return fixture;
}

void document_sizes(benchmark::internal::Benchmark* bench) {
  // The arguments are source sizes in bytes, which make_fixture hands to the document generator.
  // Each is four times the one before, so a cost that grows linearly shows as four times the time
  // at the same MB/s.
  bench->Arg(4 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
}

void report(benchmark::State& state, const Fixture& fixture, std::size_t errors) {
  // Bytes are those of the source even where the timed work starts from events, which keeps the
  // benchmarks comparable: ten iterations over 4194304 bytes count as 41943040. Call this after
  // the loop, when the iteration count is final.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.document.size()));
  state.counters["events"] = static_cast<double>(fixture.compiled.events.size());
  // Validation findings don't fail a run. The count from the last iteration is shown, so that
  // roads over the same document can be compared by result as well as by speed.
  state.counters["errors"] = static_cast<double>(errors);
}

void BM_ValidateCompiledDocument(benchmark::State& state) {
  const std::unique_ptr<Fixture> fixture = make_fixture(state);
  if (!fixture) return;
  std::size_t errors = 0;
  for (auto _ : state) {
    const ovra::tyrn::TyrnValidationResult result = ovra::tyrn::validate_compiled_events(
        fixture->compiled.events, fixture->contract, fixture->options);
    errors = result.errors.size();
    benchmark::DoNotOptimize(result);
  }
  report(state, *fixture, errors);
}
BENCHMARK(BM_ValidateCompiledDocument)->Apply(document_sizes);

void BM_ValidateConvertedEvents(benchmark::State& state) {
  const std::unique_ptr<Fixture> fixture = make_fixture(state);
  if (!fixture) return;
  std::size_t errors = 0;
  for (auto _ : state) {
    // The input is moved into the call, so each iteration builds a new one. The copies of contract
    // and options are therefore timed along with the conversion of the events.
    ovra::tyrn::TyrnValidationInput input;
    input.events = ovra::tyrn::tyrn_events_from_bindings(fixture->compiled.events);
    input.contract = fixture->contract;
    input.options = fixture->options;
    const ovra::tyrn::TyrnValidationResult result =
        ovra::tyrn::validate_events_entry(std::move(input));
    errors = result.errors.size();
    benchmark::DoNotOptimize(result);
  }
  report(state, *fixture, errors);
}
BENCHMARK(BM_ValidateConvertedEvents)->Apply(document_sizes);

void BM_CompileAndValidate(benchmark::State& state) {
  const std::unique_ptr<Fixture> fixture = make_fixture(state);
  if (!fixture) return;
  std::size_t errors = 0;
  for (auto _ : state) {
    // Compiled afresh in each iteration; the fixture's own result serves only for the event count
    // in report. Freeing both results falls inside the timing too.
    const ovra::core::CompileResult compiled = ovra::core::compile(fixture->document, {});
    const ovra::tyrn::TyrnValidationResult result =
        ovra::tyrn::validate_compiled_events(compiled.events, fixture->contract, fixture->options);
    errors = result.errors.size();
    benchmark::DoNotOptimize(result);
  }
  report(state, *fixture, errors);
}
BENCHMARK(BM_CompileAndValidate)->Apply(document_sizes);

void BM_Compile(benchmark::State& state) {
  const std::unique_ptr<Fixture> fixture = make_fixture(state);
  if (!fixture) return;
  for (auto _ : state) {
    const ovra::core::CompileResult compiled = ovra::core::compile(fixture->document, {});
    benchmark::DoNotOptimize(compiled);
  }
  // Nothing is validated here, hence the fixed 0 errors.
  report(state, *fixture, 0);
}
BENCHMARK(BM_Compile)->Apply(document_sizes);

void BM_ValidationPass(benchmark::State& state) {
  const std::unique_ptr<Fixture> fixture = make_fixture(state);
  if (!fixture) return;
  // Converted once, ahead of the loop, so the gap to BM_ValidateConvertedEvents shows what
  // conversion and the copied inputs cost.
  const std::vector<ovra::tyrn::TyrnEvent> events =
      ovra::tyrn::tyrn_events_from_bindings(fixture->compiled.events);
  std::size_t errors = 0;
  for (auto _ : state) {
    const ovra::tyrn::TyrnValidationResult result =
        ovra::tyrn::validate_with_contract(events, fixture->options, fixture->contract);
    errors = result.errors.size();
    benchmark::DoNotOptimize(result);
  }
  report(state, *fixture, errors);
}
BENCHMARK(BM_ValidationPass)->Apply(document_sizes);

}  // namespace

BENCHMARK_MAIN();
