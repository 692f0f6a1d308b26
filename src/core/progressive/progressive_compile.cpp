// The streaming road of compile: windows of the source through the incremental front end, each
// batch of completed bindings turned into events and checked at once, and a whole-source compile
// whenever streaming could not give the same result.
#include "core/progressive/progressive_compile.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/flatten/native_event.h"
#include "core/front_end/incremental_front_end.h"
#include "core/header.h"
#include "core/parser/parsed_text.h"
#include "core/parser/token_rules.h"
#include "core/path_text.h"
#include "core/progressive/one_pass_json.h"
#include "core/progressive/repeat_scout.h"
#include "core/resource_limits.h"
#include "core/validate/binding_datatypes.h"
#include "core/validate/datatype_descriptor.h"
#include "core/validate/duplicate_keys.h"
#include "core/validate/mode_checks.h"

namespace ovra::core {

namespace {

constexpr std::string_view kHeaderOpener = "ovra:header";
constexpr std::string_view kHeaderCloser = "\n}\n";
constexpr std::size_t kModeCount = 3;  // transport, strict, custom

bool body_is_flat(std::string_view source) {
  std::string_view body = source;
  if (source.starts_with(kHeaderOpener)) {
    const std::size_t closer = source.find(kHeaderCloser);
    if (closer != std::string_view::npos) body = source.substr(closer + kHeaderCloser.size());
  }
  // Compares the compiler turns into wide vector tests, a block at a time, so a body that holds
  // a container stops the scan near it.
  constexpr std::size_t kBlock = 4096;
  for (std::size_t at = 0; at < body.size(); at += kBlock) {
    const std::string_view block = body.substr(at, kBlock);
    unsigned char found = 0;
    for (char c : block) {
      found |= static_cast<unsigned char>((c == '(') | (c == '<') | (c == '[') | (c == '{') |
                                          (c == '~'));
    }
    if (found != 0) return false;
  }
  return true;
}

// A value the batch road turns into exactly one event with nothing to register.
bool is_plain_literal(const ParsedValue& value) {
  return !value.get_if<TypedValue>() && !value.get_if<NodeLiteral>() && !value.get_if<ListNode>() &&
         !value.get_if<TupleLiteral>() && !value.get_if<ObjectNode>() &&
         !value.get_if<CloneReference>() && !value.get_if<PointerReference>();
}

bool is_structured_header(const ParsedBinding& binding) {
  return binding.is_header && binding.key == kStructuredHeaderKey;
}

// Header bindings make no events and skip the nested checks on this road, so only headers of
// plain fields stream; anything richer would lose its events or findings.
bool header_binding_streams(const ParsedBinding& binding) {
  if (!binding.attributes.empty()) return false;
  if (!is_structured_header(binding)) return is_plain_literal(binding.value);
  const ObjectNode* object = binding.value.get_if<ObjectNode>();
  if (object == nullptr) return true;  // the header scan reports the misuse on both roads
  for (const ParsedBinding& member : object->members) {
    if (!member.attributes.empty() || !is_plain_literal(member.value)) return false;
  }
  return true;
}

// Body bindings of a flat body are plain literals; any other shape sends the compile whole.
bool body_binding_streams(const ParsedBinding& binding) {
  return binding.attributes.empty() && is_plain_literal(binding.value);
}

// The one event of a body binding whose value is a plain literal, exactly as flattening makes
// it; the binding has no attributes to carry. The value has already been moved into the batch's
// value block, which `value` shares.
NativeEvent plain_event(std::string key, std::optional<std::string> identity,
                        std::optional<std::string> datatype, const Span& span, SharedValue value) {
  NativeEvent::Fields event;
  event.path.reserve(2);
  event.path.push_back(NativePathSegment::root());
  event.path.push_back(NativePathSegment::member(std::string_view(key)));
  event.key = std::move(key);
  event.identity = std::move(identity);
  event.datatype = std::move(datatype);
  event.value = std::move(value);
  event.span = span;
  event.source_plane = SourcePlane::kBody;
  return NativeEvent(std::move(event));
}

// The events of one batch as the road keeps them until the end: what plain_event makes an event
// of, a quarter of the event's size (most bindings carry no annotation), and the batch's value
// block. Only a result without errors turns them into events, batch by batch.
struct KeptBatch {
  struct Event {
    static constexpr std::uint32_t kNoAnnotations = UINT32_MAX;
    std::string key;
    Span span;
    std::uint32_t annotations = kNoAnnotations;  // in `annotations`
  };
  struct Annotations {
    std::optional<std::string> identity;
    std::optional<std::string> datatype;
  };
  std::shared_ptr<std::vector<ParsedValue>> values;
  std::vector<Event> events;
  std::vector<Annotations> annotations;

  void keep(NativeEvent&& event) {
    Event& kept = events.emplace_back(Event{std::string(event.key()), event.span()});
    if (event.identity().has_value() || event.datatype().has_value()) {
      kept.annotations = static_cast<std::uint32_t>(annotations.size());
      annotations.push_back({event.identity(), event.datatype()});
    }
  }

  // Appends the batch's events and empties it.
  void release_into(std::vector<NativeEvent>& out) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      Event& kept = events[i];
      Annotations none;
      Annotations& annotated =
          kept.annotations == Event::kNoAnnotations ? none : annotations[kept.annotations];
      out.push_back(plain_event(std::move(kept.key), std::move(annotated.identity),
                                std::move(annotated.datatype), kept.span,
                                SharedValue(values, &(*values)[i])));
    }
    *this = KeptBatch();
  }
};

// The path texts of the top-level events so far, each kept once: finds a repeated key exactly, as
// the whole road's check over the event paths does (every event here is a body binding's).
class TopLevelPaths {
 public:
  void reserve(std::size_t count) { seen_.reserve(count); }

  // False when `path` was seen before.
  bool insert(std::string_view path) {
    if (seen_.contains(absl::string_view(path.data(), path.size()))) return false;
    // The arena's copies never move, so the set's views of them stay valid.
    seen_.insert(absl::string_view(texts_.copy(path), path.size()));
    return true;
  }

 private:
  absl::flat_hash_set<absl::string_view> seen_;
  TextArena texts_;
};

struct ProgressiveState {
  std::optional<Diagnostic> resource_breach;
  std::optional<Diagnostic> comment_limit_breach;
  std::optional<Diagnostic> path_breach;
  std::array<DiagnosticList, kModeCount> event_datatype_findings;  // in event order
  std::array<DiagnosticList, kModeCount> binding_list_findings;
  std::array<DiagnosticList, kModeCount> mode_findings;
  DiagnosticList profile_findings;
  HeaderScan header_scan;
  std::uint64_t event_count = 0;  // saturating
  std::vector<KeptBatch> kept;
  std::size_t kept_events = 0;
  std::vector<ParsedBinding> header_bindings;
  TopLevelPaths top_level_paths;
  // A repeated top-level key: the whole road reports each repeating event, and then drops the
  // events' own datatype and profile findings with the events.
  DiagnosticList duplicate_findings;
  // The result will carry errors, so no event is returned: none is kept from here on. Set on
  // the scout's word too (a repeated top-level key ahead): a compile that then turns out clean
  // is made again on the whole road.
  bool events_dropped = false;
  bool fall_back = false;  // a binding this road cannot compile exactly as the whole road does
  // Bindings were checked in transport mode alone, no header having decided the mode yet: a
  // header that decides another one later (a shorthand field may follow the body) sends the
  // compile whole. Keeping every binding's findings of the other modes in case cost more than
  // the rest of the road's memory.
  bool checked_as_transport = false;
};

// The decided mode, or nothing while the header has not given one.
std::optional<CompileMode> decided_mode(const CompileOptions& options, const HeaderScan& scan) {
  if (options.mode != CompileMode::kFromHeader) return options.mode;
  if (scan.header_mode < kModeCount) return static_cast<CompileMode>(scan.header_mode);
  return std::nullopt;
}

// The mode bindings are checked in: the decided one, or transport, the mode of a document whose
// header gives none.
CompileMode checked_mode(const CompileOptions& options, const HeaderScan& scan) {
  return decided_mode(options, scan).value_or(CompileMode::kTransport);
}

std::size_t mode_slot(CompileMode mode) { return static_cast<std::size_t>(mode); }

bool over_budget(std::uint64_t count, const CompileOptions& options) {
  return options.max_events.has_value() && count > *options.max_events;
}

class BatchRunner {
 public:
  BatchRunner(const CompileOptions& options, ProgressiveState& state, const RepeatScout& scout)
      : options_(options), state_(state), scout_(scout), limits_(datatype_limits_of(options)) {}

  void run(std::vector<ParsedBinding> batch) {
    if (batch.empty() || state_.fall_back) return;
    for (const ParsedBinding& binding : batch) {
      if (state_.resource_breach.has_value()) break;
      state_.resource_breach = check_binding_limits(binding, options_);
    }
    bool any_header = false;
    for (const ParsedBinding& binding : batch) {
      scan_header_binding(state_.header_scan, binding);
      const bool streams =
          binding.is_header ? header_binding_streams(binding) : body_binding_streams(binding);
      if (!streams) {
        state_.fall_back = true;
        return;
      }
      any_header = any_header || binding.is_header;
    }
    // Most batches hold body bindings only and are used as they are.
    std::vector<ParsedBinding> body;
    if (any_header) {
      body.reserve(batch.size());
      for (ParsedBinding& binding : batch) {
        (binding.is_header ? state_.header_bindings : body).push_back(std::move(binding));
      }
    } else {
      body = std::move(batch);
    }
    if (body.empty()) return;
    if (!decided_mode(options_, state_.header_scan).has_value()) {
      state_.checked_as_transport = true;
    }
    // Mode findings skip header bindings, so the body alone gives the batch's findings.
    const CompileMode mode = checked_mode(options_, state_.header_scan);
    validate_binding_list(body, mode, options_.datatype_policy, limits_,
                          state_.binding_list_findings[mode_slot(mode)]);
    if (mode != CompileMode::kTransport) {
      resolve_validation_mode(body, mode, state_.mode_findings[mode_slot(mode)]);
    }
    if (!count_events(body.size())) return;
    // The batch's values live in one block that its events share, as flattening shares the
    // parsed tree: one allocation per batch instead of one per event.
    auto values = std::make_shared<std::vector<ParsedValue>>();
    values->reserve(body.size());
    for (ParsedBinding& binding : body) values->push_back(std::move(binding.value));
    batch_events_.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
      ParsedBinding& binding = body[i];
      batch_events_.push_back(plain_event(std::move(binding.key), std::move(binding.identity),
                                          std::move(binding.datatype), binding.span,
                                          SharedValue(values, &(*values)[i])));
    }
    check_events(std::move(values));
  }

 private:
  // Counts the batch's events; false once over the event budget, when only the count decides
  // the result and nothing more is kept or checked.
  bool count_events(std::size_t count) {
    const std::uint64_t before = state_.event_count;
    const std::uint64_t sum = before + count;
    state_.event_count = sum < before ? UINT64_MAX : sum;
    if (!over_budget(state_.event_count, options_)) return true;
    std::vector<KeptBatch>().swap(state_.kept);
    return false;
  }

  // Checks the batch's events (counted already), whose values are in `values`, and keeps them
  // for the result, unless it will drop them.
  void check_events(std::shared_ptr<std::vector<ParsedValue>> values) {
    const std::vector<NativeEvent>& events = batch_events_;
    path_texts_.resize(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      path_texts_[i] = canonical_path_text(events[i].path());
      if (!state_.top_level_paths.insert(path_texts_[i])) {
        report_duplicate_event_key(state_.duplicate_findings, path_texts_[i], events[i].span());
      }
    }
    if (!state_.path_breach.has_value()) {
      state_.path_breach = check_event_path_limits(events, path_texts_, path_limits_of(options_));
    }
    const CompileMode mode = checked_mode(options_, state_.header_scan);
    DiagnosticList& findings = state_.event_datatype_findings[mode_slot(mode)];
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (std::optional<Diagnostic> finding = validate_binding_datatype(
              events[i], path_texts_[i], mode, options_.datatype_policy, limits_)) {
        findings.push_back(*finding);
      }
    }
    check_profile_datatypes(
        events, [&](std::size_t i) -> std::string_view { return path_texts_[i]; },
        state_.profile_findings);
    if (!state_.events_dropped && (errors_certain() || scout_.repeat_seen())) {
      state_.events_dropped = true;
      std::vector<KeptBatch>().swap(state_.kept);
    }
    if (!state_.events_dropped) {
      KeptBatch& kept = state_.kept.emplace_back();
      kept.values = std::move(values);
      kept.events.reserve(batch_events_.size());
      for (NativeEvent& event : batch_events_) kept.keep(std::move(event));
      state_.kept_events += batch_events_.size();
    }
    batch_events_.clear();
  }

  // Whether the result will carry errors whatever the rest of the source holds: every exit of
  // assemble_errors then does, and findings only grow. A header that decides another mode
  // later sends the compile whole, where no event kept here is used. (Profile findings wait for
  // the header.)
  bool errors_certain() const {
    if (!state_.duplicate_findings.empty() || state_.path_breach.has_value()) return true;
    const std::size_t slot = mode_slot(checked_mode(options_, state_.header_scan));
    return !state_.event_datatype_findings[slot].empty() ||
           !state_.binding_list_findings[slot].empty() || !state_.mode_findings[slot].empty();
  }

  const CompileOptions& options_;
  ProgressiveState& state_;
  const RepeatScout& scout_;
  DatatypeLimits limits_;
  // Scratch of one batch, kept so later batches reuse its room.
  std::vector<NativeEvent> batch_events_;
  std::vector<std::string> path_texts_;
};

bool profile_rules_apply(const CompileOptions& options, const HeaderScan& scan) {
  return (options.profile_id.has_value() && *options.profile_id == kGeneralPurposeProfileId) ||
         scan.gp_profile;
}

DiagnosticList assemble_errors(const CompileOptions& options, ProgressiveState& state) {
  DiagnosticList errors;
  if (std::optional<Diagnostic> header_error = finish_header_scan(state.header_scan)) {
    errors.push_back(std::move(*header_error));
    return errors;
  }
  if (over_budget(state.event_count, options)) {
    errors.push_back(event_count_diagnostic(state.event_count, *options.max_events));
    return errors;
  }
  const std::size_t chosen = mode_slot(checked_mode(options, state.header_scan));
  if (state.path_breach.has_value()) errors.push_back(std::move(*state.path_breach));
  if (!state.duplicate_findings.empty()) {
    // As the whole road reports a repeated key: its check over the event keys, then the checks
    // of the bindings themselves; the events, and their findings, are gone.
    errors.append(state.duplicate_findings);
    errors.append(state.binding_list_findings[chosen]);
    errors.append(state.mode_findings[chosen]);
    return errors;
  }
  // No typed references reach here: a flat body holds none. The datatype findings are already
  // in event order.
  errors.append(state.event_datatype_findings[chosen]);
  errors.append(state.binding_list_findings[chosen]);
  if (profile_rules_apply(options, state.header_scan)) errors.append(state.profile_findings);
  errors.append(state.mode_findings[chosen]);
  return errors;
}

// Whether some list or tuple of `source` may hold more items than `least_limit`: its separators
// (commas, line feeds) counted per open bracket, strings and comments not told apart. Only the
// road tried first depends on it (the token walk that counts such a list declines whatever else
// it meets), so a miscount costs time, never a result. Deeper brackets than the token walk
// follows are not counted.
bool may_hold_a_long_sequence(std::string_view source, std::uint64_t least_limit) {
  constexpr std::size_t kDepths = 40;
  std::array<std::uint64_t, kDepths> separators{};
  std::array<bool, kDepths> sequence{};
  std::size_t depth = 0;
  for (const char c : source) {
    switch (c) {
      case '[':
      case '(':
      case '{':
        if (++depth < kDepths) {
          separators[depth] = 0;
          sequence[depth] = c != '{';
        }
        break;
      case ']':
      case ')':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
      case '\n':
        if (depth < kDepths && sequence[depth] && ++separators[depth] >= least_limit) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

bool source_streams(std::string_view source, const CompileOptions& options) {
  return !options.keep_events_on_error && !is_validation_only(options) &&
         source.size() >= kStreamingThreshold && body_is_flat(source);
}

std::size_t WindowCutter::window_end(std::size_t start) {
  const std::size_t size = source_.size();
  if (start >= size || size - start <= window_bytes_) return size;
  const std::size_t nominal = start + window_bytes_;
  if (no_line_feed_from_ == std::string_view::npos || nominal < no_line_feed_from_) {
    // A line feed within a few more windows ends this one; a longer line is cut, so that one
    // long line (a deep or long value) never becomes one window lexed at once.
    const std::size_t reach = std::min(size - nominal, kLineFeedReach * window_bytes_);
    const void* found = std::memchr(source_.data() + nominal, '\n', reach);
    if (found != nullptr) {
      return static_cast<std::size_t>(static_cast<const char*>(found) - source_.data()) + 1;
    }
    if (reach == size - nominal) no_line_feed_from_ = nominal;
  }
  std::size_t end = nominal;
  while (end > start && (static_cast<unsigned char>(source_[end]) & 0xC0) == 0x80) --end;
  return end > start ? end : nominal;
}

namespace {

// The streamed compile of `text`; nothing when the source must be compiled whole. The result's
// source is left for the caller to set.
std::optional<CompileResult> streamed_compile(std::string_view text, const CompileOptions& options,
                                             SourceForecast forecast) {
  DiagnosticList warnings = portable_floor_warnings(options);
  CompileResult result;
  {
    const bool repeat_expected = forecast == SourceForecast::kRepeatedKey;
    // A repeated key near the end would otherwise have every event before it kept to no end.
    // Where one is expected already no event is kept, and the scout has nothing to tell.
    const RepeatScout scout(repeat_expected ? std::string_view() : text);
    ProgressiveState state;
    state.events_dropped = repeat_expected;
    state.top_level_paths.reserve(source_binding_bound(text));
    BatchRunner runner(options, state, scout);
    IncrementalFrontEnd front_end = new_incremental_front_end(options);
    WindowCutter cutter(text);
    for (std::size_t start = 0; start < text.size() && !state.fall_back;) {
      const std::size_t end = cutter.window_end(start);
      std::vector<ParsedBinding> batch =
          incremental_feed(front_end, text.substr(start, end - start));
      front_end.bindings_taken += batch.size();
      runner.run(std::move(batch));
      start = end;
    }
    if (state.fall_back) return std::nullopt;
    IncrementalFinishOutcome outcome = incremental_finish(front_end, text);
    if (outcome.whole_source_required) return std::nullopt;
    state.comment_limit_breach = std::move(outcome.comment_limit_diagnostic);
    runner.run(std::move(outcome.bindings));
    if (state.fall_back) return std::nullopt;
    if (!outcome.diagnostics.empty()) {
      return stopped_compile(std::string(), std::move(outcome.diagnostics),
                             std::move(warnings));
    }
    if (std::optional<Diagnostic> breach = state.resource_breach.has_value()
                                               ? std::move(state.resource_breach)
                                               : std::move(state.comment_limit_breach)) {
      return stopped_compile(std::string(), DiagnosticList{*breach}, std::move(warnings));
    }
    // The bindings read before a header decided another mode were not checked in it.
    if (state.checked_as_transport &&
        checked_mode(options, state.header_scan) != CompileMode::kTransport) {
      return std::nullopt;
    }
    result.errors = assemble_errors(options, state);
    // The forecast or the scout misread (equal hashes of unequal keys): events are wanted.
    if (result.errors.empty() && state.events_dropped) return std::nullopt;
    if (options.build_header_fields) {
      auto lowered = lower_header(std::move(state.header_bindings));
      if (lowered.has_value()) {
        result.header_fields = collect_header_fields(share_bindings(std::move(*lowered)));
      }
    }
    if (result.errors.empty()) {
      result.events.reserve(state.kept_events);
      for (KeptBatch& batch : state.kept) batch.release_into(result.events);
      if (options.build_event_lookup) result.build_event_lookups();
    }
  }
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace

CompileResult progressive_compile(std::string source, const CompileOptions& options,
                                  SourceForecast forecast) {
  if (!source_streams(source, options)) {
    // A large source that cannot stream may stop at a list or tuple too long to be worth its
    // tree (a few bytes of source an item, some sixty bytes of tree): the token walk counts it.
    if (source.size() >= kStreamingThreshold &&
        may_hold_a_long_sequence(source,
                                 std::min(options.max_list_items, options.max_tuple_items))) {
      if (std::optional<Diagnostic> breach = one_pass_limit_breach(source, options)) {
        return stopped_compile(std::move(source), DiagnosticList{*breach},
                               portable_floor_warnings(options));
      }
    }
    return compile_whole_source(std::move(source), options);
  }
  // The streaming state (every event built so far) is gone before a whole-source compile
  // begins: a repeated key near the end would otherwise hold both roads' records at once.
  std::optional<CompileResult> streamed = streamed_compile(source, options, forecast);
  if (!streamed.has_value()) return compile_whole_source(std::move(source), options);
  streamed->source = std::move(source);
  return std::move(*streamed);
}

}  // namespace ovra::core
