// Compares the one-pass JSON road, with each of its walks, against the whole-document compile:
// wherever the road writes, the compile must have no errors and give the same events byte for
// byte, and the road's binding views (alone, then beside the JSON) must be those of the whole
// road's result; where it met a repeated top-level key, the compile has errors and the compile
// told of the repeat gives the same result, as it does where the scout told of a repeat ahead
// that may be none; the item-limit breach the token walk counts to must be the whole compile's
// one finding. The first byte picks the options and the token walk's window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/compile.h"
#include "core/progressive/event_json.h"
#include "core/progressive/one_pass_json.h"
#include "core/progressive/view_text.h"

namespace {

ovra::core::CompileOptions options_of(std::uint8_t pick) {
  ovra::core::CompileOptions options = ovra::core::default_compile_options();
  switch (pick % 8) {
    case 1:
      options.max_events = 4;
      break;
    case 2:
      options.keep_events_on_error = true;
      break;
    case 3:
      options.mode = ovra::core::CompileMode::kTransport;
      break;
    case 4:
      options.max_list_items = 2;
      options.max_tuple_items = 2;
      options.max_string_codepoints = 3;
      break;
    case 5:
      options.max_path_depth = 3;
      options.max_path_characters = 12;
      options.max_key_segment_codepoints = 2;
      break;
    case 6:
      options.datatype_policy = ovra::core::DatatypePolicy::kReservedOnly;
      options.max_numeric_literal_characters = 3;
      break;
    case 7:
      options.profile_id = std::string(ovra::core::kGeneralPurposeProfileId);
      break;
    default:
      break;
  }
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  const ovra::core::CompileOptions options = options_of(data[0]);
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  // The item-limit breach the token walk counts to is the whole compile's one finding.
  if (const std::optional<ovra::core::Diagnostic> breach =
          ovra::core::one_pass_limit_breach(source, options)) {
    const ovra::core::CompileResult whole = ovra::core::compile_whole_source(source, options);
    if (whole.errors.size() != 1 || !(whole.errors[0] == *breach) || !whole.events.empty()) {
      std::fprintf(stderr, "counted breach differs: %s\nwhole: %s (%zu errors)\n",
                   breach->message.c_str(),
                   whole.errors.empty() ? "-" : whole.errors[0].message.c_str(),
                   whole.errors.size());
      std::abort();
    }
  }
  std::string expected;
  std::string expected_views;
  bool compiled = false;
  bool repeat_compared = false;
  // The road as it runs, with token-walk windows of a few bytes, and its parse-tree walk alone.
  const ovra::core::OnePassWalks variants[] = {
      {}, {.window_bytes = 1u + data[0] / 8u}, {.token_walk = false}};
  for (const ovra::core::OnePassWalks& walks : variants) {
    ovra::core::StringJsonBuffer out;
    const ovra::core::OnePassOutcome outcome =
        ovra::core::write_events_json_one_pass(source, options, out, 0, walks);
    if (outcome.repeated_key && !repeat_compared) {
      // The compile told of the repeat the road met gives the compile's result.
      const ovra::core::CompileResult whole = ovra::core::compile(source, options);
      const ovra::core::CompileResult told = ovra::core::compile_after_repeat(source, options);
      if (whole.errors.empty() || !(told.errors == whole.errors) ||
          told.events.size() != whole.events.size() ||
          told.header_fields.has_value() != whole.header_fields.has_value()) {
        std::fprintf(stderr, "a compile told of a repeated key differs (%zu errors, %zu told)\n",
                     whole.errors.size(), told.errors.size());
        std::abort();
      }
      repeat_compared = true;
    }
    if (outcome.status != ovra::core::OnePassStatus::kWritten) continue;
    if (!compiled) {
      const ovra::core::CompileResult whole = ovra::core::compile(source, options);
      if (!whole.errors.empty()) {
        std::fprintf(stderr, "one-pass road wrote a compile with errors (%s, token walk %d)\n",
                     whole.errors.front().code.c_str(), walks.token_walk);
        std::abort();
      }
      ovra::core::append_events_json(expected, whole.events);
      ovra::core::ViewTextSink views(ovra::core::kEventsJsonShapes);
      if (ovra::core::feed_binding_views(whole, views) != std::optional<bool>(true)) {
        std::fprintf(stderr, "one-pass road wrote a compile the views do not cover\n");
        std::abort();
      }
      expected_views = std::move(views.text);
      compiled = true;
    }
    if (out.text.compare(0, outcome.end, expected) != 0 || outcome.end != expected.size()) {
      std::fprintf(stderr, "roads differ (token walk %d, window %zu)\none-pass: %.*s\nwhole: %s\n",
                   walks.token_walk, walks.window_bytes, static_cast<int>(outcome.end),
                   out.text.data(), expected.c_str());
      std::abort();
    }
    ovra::core::ViewTextSink views(ovra::core::kEventsJsonShapes);
    ovra::core::StringJsonBuffer both;
    const ovra::core::OnePassOutcome with_views = ovra::core::compile_one_pass(
        source, options,
        {.json = &both, .views = &views, .json_shapes = ovra::core::kEventsJsonShapes}, walks);
    if (with_views.status != ovra::core::OnePassStatus::kWritten || views.text != expected_views ||
        both.text.compare(0, with_views.end, expected) != 0) {
      std::fprintf(stderr, "views differ (token walk %d, window %zu)\none-pass:\n%s\nwhole:\n%s\n",
                   walks.token_walk, walks.window_bytes, views.text.c_str(),
                   expected_views.c_str());
      std::abort();
    }
  }
  // A repeat told by the scout where there may be none: the road declines as at a repeat, and
  // the compile told of it still gives the compile's result.
  ovra::core::StringJsonBuffer told_out;
  if (ovra::core::write_events_json_one_pass(source, options, told_out, 0,
                                             {.scout = ovra::core::ScoutWord::kRepeat})
          .repeated_key) {
    const ovra::core::CompileResult whole = ovra::core::compile(source, options);
    const ovra::core::CompileResult told = ovra::core::compile_after_repeat(source, options);
    std::string whole_events;
    std::string told_events;
    ovra::core::append_events_json(whole_events, whole.events);
    ovra::core::append_events_json(told_events, told.events);
    if (!(told.errors == whole.errors) || told_events != whole_events ||
        told.header_fields.has_value() != whole.header_fields.has_value()) {
      std::fprintf(stderr, "a compile told of a repeat that is none differs (%zu errors, %zu told)\n",
                   whole.errors.size(), told.errors.size());
      std::abort();
    }
  }
  return 0;
}
