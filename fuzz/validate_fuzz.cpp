// Compiles arbitrary text through the checks after parsing on both whole-source roads under
// options picked by the first byte, and reads the rest as a datatype text and a path text.
// Nothing may crash; the validation-only road never returns events; every finding has a path;
// the compact lists of findings read back as the records they were built from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/compile.h"
#include "core/validate/datatype_descriptor.h"
#include "core/validate/datatype_rules.h"
#include "core/validate/duplicate_keys.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovra::core;
  const auto input = ovra::fuzz::picked_text(data, size);
  if (!input) return 0;
  const std::uint8_t pick = input->pick;
  const std::string_view text = input->text;

  CompileOptions options;
  options.mode = static_cast<CompileMode>(pick & 3);
  options.datatype_policy = static_cast<DatatypePolicy>(((pick >> 2) & 3) % 3);
  if (pick & 16) options.profile_id = std::string(kGeneralPurposeProfileId);
  options.keep_events_on_error = (pick & 32) != 0;
  options.max_attribute_depth = (pick & 64) ? 2 : 1;
  options.max_clarifier_values = (pick & 128) ? 4 : 1;

  const CompileResult full = compile_with_front_end(std::string(text), options, false);
  CompileOptions light = options;
  light.keep_events_on_error = false;
  light.shallow_container_values = true;
  light.build_event_lookup = false;
  light.build_header_fields = false;
  light.carry_attributes = false;
  const CompileResult validation = compile_with_front_end(std::string(text), light, false);
  if (!validation.events.empty()) std::abort();
  for (const CompileResult* result : {&full, &validation}) {
    const std::vector<Diagnostic> records = result->errors.to_vector();
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Diagnostic& d = records[i];
      if (!d.path.has_value() || d.code.empty()) std::abort();
      if (result->errors.code(i) != d.code || result->errors.span(i) != d.span) std::abort();
    }
    if (DiagnosticList(records) != result->errors) std::abort();
  }
  if (!full.errors.empty() && !options.keep_events_on_error && !full.events.empty()) std::abort();

  // The same bytes as a datatype text and as a path text.
  DiagnosticList errors;
  if (auto descriptor = parse_datatype_descriptor(text)) {
    check_profile_datatype(*descriptor, "$", kOriginSpan, errors, (pick & 1) != 0);
  }
  (void)check_datatype_text_limits(text, 1, 1);
  (void)split_path_text(text);
  return 0;
}
