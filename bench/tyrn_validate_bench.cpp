// Schema validation of a generated catalogue against a contract of 100 rules (path rules,
// selectors, a datatype rule, patterns and bounds), in source MB/s: the compiled events turned
// into validator events and validated, the compile itself left out. A document of 64 MiB holds
// millions of events, so the option policy lifts max_events and max_selector_expansions above them.
#include <benchmark/benchmark.h>

#include <string>

#include "core/compile.h"
#include "documents.h"
#include "tyrn/schema_contract.h"
#include "tyrn/validate.h"

namespace {

std::string contract_text() {
  std::string rules;
  auto add = [&](const std::string& rule) {
    if (!rules.empty()) rules += ",";
    rules += rule;
  };
  for (int i = 0; i < 80; ++i) {
    const std::string record = "$.record_" + std::to_string(i * 97);
    add(R"({"path":")" + record + R"(.count","constraints":{"type":"NumberLiteral","min_value":"0",)"
        R"("max_digits":12}})");
  }
  for (int i = 0; i < 12; ++i) {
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

void BM_ValidateCompiledDocument(benchmark::State& state) {
  const std::string document =
      ovra_bench::catalogue_document(static_cast<std::size_t>(state.range(0)), false);
  const ovra::core::CompileResult compiled = ovra::core::compile(document, {});
  if (!compiled.errors.empty()) {
    state.SkipWithError(compiled.errors.front().message.c_str());
    return;
  }
  const auto contract = ovra::tyrn::load_schema_contract_text(contract_text());
  if (!contract) {
    state.SkipWithError(ovra::tyrn::load_error_text(contract.error()).c_str());
    return;
  }
  ovra::tyrn::TyrnValidationOptions options;
  options.resource_policy = *ovra::tyrn::parse_json(R"({"max_events":100000000,"max_selector_expansions":100000000})");
  std::size_t errors = 0;
  for (auto _ : state) {
    ovra::tyrn::TyrnValidationInput input;
    input.events = ovra::tyrn::tyrn_events_from_bindings(compiled.events);
    input.contract = *contract;
    input.options = options;
    const ovra::tyrn::TyrnValidationResult result = ovra::tyrn::validate_events_entry(std::move(input));
    errors = result.errors.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
  state.counters["events"] = static_cast<double>(compiled.events.size());
  state.counters["errors"] = static_cast<double>(errors);
}
BENCHMARK(BM_ValidateCompiledDocument)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
