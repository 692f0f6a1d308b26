// Compiles arbitrary text (events kept on error, so refused references reach finalization) and
// finalizes it under the mode, scope and bounds picked by the first byte; reads the same text as
// Runel and materializes it as portable JSON. Nothing may crash; every finding has a path except
// the profile refusal; the value is written whole, and the text road of finalization writes the
// same bytes with the same findings, as does the source entry (the one-pass road where it
// answers, attributes, typed items and nodes included) whenever the compile has no errors, and
// the view writer fed the whole road's views. Where the one-pass road hands views of those shapes,
// they are the whole road's field by field (literals handed as their texts too), and the events
// JSON of those shapes its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/compile.h"
#include "core/progressive/event_json.h"
#include "core/progressive/one_pass_json.h"
#include "core/progressive/view_text.h"
#include "finalize/finalize.h"
#include "finalize/finalize_views.h"
#include "fuzz_input.h"
#include "oxt/runel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovra;
  const auto input = fuzz::picked_text(data, size);
  if (!input) return 0;
  const std::uint8_t pick = input->pick;
  const std::string_view text = input->text;

  core::CompileOptions compile_options;
  compile_options.keep_events_on_error = true;
  const core::CompileResult compiled = core::compile(std::string(text), compile_options);
  finalize::FinalizeOptions options;
  options.mode = (pick & 1) ? finalize::FinalizeMode::kLoose : finalize::FinalizeMode::kStrict;
  options.scope = static_cast<core::DocumentScope>(((pick >> 1) & 3) % 3);
  if (pick & 8) options.max_materialized_weight = pick >> 4;
  if (pick & 16) options.max_reference_depth = pick >> 5;
  if (pick & 128) {
    options.include_filter = true;
    options.include_paths = {"$.a", "$[\"b\"][0]", "$.c.@.x", "$.d.@"};
  }
  options.header_fields = compiled.header_fields;
  const finalize::FinalizeResult result = finalize::finalize_json(compiled.events, options);
  for (const auto* list : {&result.errors, &result.warnings}) {
    for (const core::Diagnostic& diagnostic : *list) {
      if (!diagnostic.path) std::abort();
    }
  }
  const std::string json = finalize::write_json(result.value.root());
  const finalize::FinalizeTextResult written =
      finalize::finalize_json_text(compiled.events, options);
  if (written.json != json || written.errors != result.errors ||
      written.warnings != result.warnings) {
    std::abort();
  }
  if (compiled.errors.empty()) {
    finalize::FinalizeOptions entry_options = options;
    entry_options.header_fields.reset();
    const finalize::SourceFinalization entry = finalize::finalize_source_json_text(
        std::string(text), compile_options, entry_options);
    if (!entry.compile_errors.empty() || !entry.finalization ||
        entry.finalization->json != json || entry.finalization->errors != result.errors ||
        entry.finalization->warnings != result.warnings) {
      std::abort();
    }
    finalize::FinalizedViewWriter writer(entry_options);
    if (core::feed_binding_views(compiled, writer) == std::optional<bool>(true)) {
      const finalize::FinalizeTextResult viewed = writer.take();
      if (viewed.json != json || viewed.errors != result.errors ||
          viewed.warnings != result.warnings) {
        std::abort();
      }
    }
    const std::uint8_t shapes = core::kViewAttributes | core::kViewTypedItems | core::kViewNodes;
    // Literals handed as their texts read as the values the whole road holds.
    const std::uint8_t literal_texts = (pick & 64) != 0 ? core::kViewLiteralTexts : 0;
    core::ViewTextSink views(shapes | literal_texts);
    if (core::compile_one_pass(text, compile_options, {.views = &views},
                               {.token_walk = (pick & 32) != 0})
            .status == core::OnePassStatus::kWritten) {
      core::ViewTextSink expected(shapes);
      if (core::feed_binding_views(compiled, expected) != std::optional<bool>(true) ||
          views.text != expected.text) {
        std::abort();
      }
    }
    core::StringJsonBuffer events_json;
    const core::OnePassOutcome events = core::compile_one_pass(
        text, compile_options, {.json = &events_json, .json_shapes = shapes},
        {.token_walk = (pick & 64) != 0});
    if (events.status == core::OnePassStatus::kWritten) {
      std::string expected;
      if (!core::append_events_json(expected, compiled.events) ||
          events_json.text.substr(0, events.end) != expected) {
        std::abort();
      }
    }
  }

  if (auto stream = oxt::read_runel_stream(text, oxt::default_oxt_limits())) {
    finalize::PortableJsonOptions portable = finalize::portable_json_default_options();
    portable.mode = options.mode;
    portable.scope = options.scope;
    portable.profile = stream->profile;
    portable.projection = stream->projection;
    portable.max_materialized_weight = options.max_materialized_weight;
    portable.max_reference_depth = options.max_reference_depth;
    const finalize::FinalizeResult materialized =
        finalize::materialize_portable_json(stream->records, portable);
    (void)finalize::write_json(materialized.value.root());
  }
  return 0;
}
