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
#include <iterator>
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
#include "core/validate/key_hash_set.h"
#include "core/validate/mode_checks.h"

namespace ovra::core {

namespace {

constexpr std::string_view kHeaderOpener = "ovra:header";
constexpr std::string_view kHeaderCloser = "\n}\n";
constexpr std::size_t kModeCount = 3;  // transport, strict, custom

// Whether `text` holds a byte that opens a container, a node or a span ('(', '<', '[', '{',
// '~'): sixteen bytes a compare, 64 a test, as the scan meets a flat body's every byte.
bool holds_container_opener(std::string_view text) {
  using Bytes = char __attribute__((vector_size(16)));
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    Bytes found{};
    for (std::size_t k = 0; k < 64; k += 16) {
      Bytes bytes;
      std::memcpy(&bytes, data + at + k, sizeof bytes);
      found |= (bytes == '(') | (bytes == '<') | (bytes == '[') | (bytes == '{') | (bytes == '~');
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    if ((halves[0] | halves[1]) != 0) return true;
  }
  for (; at < size; ++at) {
    const char c = data[at];
    if (c == '(' || c == '<' || c == '[' || c == '{' || c == '~') return true;
  }
  return false;
}

bool body_is_flat(std::string_view source) {
  std::string_view body = source;
  if (source.starts_with(kHeaderOpener)) {
    const std::size_t closer = source.find(kHeaderCloser);
    if (closer != std::string_view::npos) body = source.substr(closer + kHeaderCloser.size());
  }
  return !holds_container_opener(body);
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
  if (!binding.attributes().empty()) return false;
  if (!is_structured_header(binding)) return is_plain_literal(binding.value);
  const ObjectNode* object = binding.value.get_if<ObjectNode>();
  if (object == nullptr) return true;  // the header scan reports the misuse on both roads
  for (const ParsedBinding& member : object->members) {
    if (!member.attributes().empty() || !is_plain_literal(member.value)) return false;
  }
  return true;
}

// Body bindings of a flat body are plain literals; any other shape sends the compile whole.
bool body_binding_streams(const ParsedBinding& binding) {
  return binding.attributes().empty() && is_plain_literal(binding.value);
}

// What the events of one batch point into, in one block that every event's value handle shares
// (as flattening shares the parsed tree): the batch's values, spans, path entries and the
// annotations of the few events that carry one. Built in place, so an event costs no allocation
// of its own; every vector is reserved at the batch's size first, so its entries never move.
struct BatchBlock {
  NativePathNode root;
  std::vector<NativePathNode> members;  // under `root`
  std::vector<ParsedValue> values;
  std::vector<Span> spans;
  std::vector<NativeEvent::Extras> extras;
};

// The path text of a body binding's event, written into `text`'s room.
void write_top_level_path(std::string& text, std::string_view key) {
  text.assign(1, '$');
  push_member_segment(text, key);
}

// The path texts of the top-level events so far: finds a repeated key exactly, as the whole
// road's check over the event paths does (every event here is a body binding's). The texts' 64-bit
// hashes go first through a filter whose probes of a batch overlap; a repeated hash (in practice a
// repeated key) turns the check exact for the rest of the compile. The exact check needs every
// text registered before: while the road keeps its events, their keys give them; once it keeps
// none, the texts are kept here.
class TopLevelPaths {
 public:
  // Registers the first `count` of `texts` in order and calls `repeated(i)` for each one seen
  // before. `kept` are the events whose texts were registered and not kept here; `projected(n)`
  // is the number of texts the whole compile is thought to register when n are.
  template <typename Projected, typename Repeated>
  void insert_batch(const std::vector<std::string>& texts, std::size_t count,
                    const std::vector<NativeEvent>& kept, Projected projected, Repeated repeated) {
    if (!exact_.has_value()) {
      // Reserved ahead: growing by doubling would move every hash again, slot miss by miss.
      if (registered_ + count > reserved_) {
        reserved_ = projected(registered_ + count);
        filter_.reserve(reserved_);
      }
      registered_ += count;
      hashes_.clear();
      for (std::size_t i = 0; i < count; ++i) hashes_.push_back(KeyHashSet::stored_hash(texts[i]));
      if (filter_.insert_all(hashes_)) {
        if (keeping_) {
          for (std::size_t i = 0; i < count; ++i) keep(texts[i]);
        }
        return;
      }
      go_exact(kept);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (exact_->contains(absl::string_view(texts[i].data(), texts[i].size()))) {
        repeated(i);
      } else {
        exact_->insert(keep(texts[i]));
      }
    }
  }

  // From here on the texts are kept here: the events that gave those registered so far are
  // `kept`, with the first `count` of `texts` (registered, their events about to be dropped).
  void keep_texts(const std::vector<NativeEvent>& kept, const std::vector<std::string>& texts,
                  std::size_t count) {
    if (keeping_) return;
    keep_texts_of(kept);
    for (std::size_t i = 0; i < count; ++i) keep(texts[i]);
  }

 private:
  // A copy of `text` that never moves; listed while the filter serves, for go_exact.
  absl::string_view keep(std::string_view text) {
    const absl::string_view kept(texts_.copy(text), text.size());
    if (!exact_.has_value()) kept_.push_back(kept);
    return kept;
  }

  void keep_texts_of(const std::vector<NativeEvent>& kept) {
    keeping_ = true;
    std::string text;
    for (const NativeEvent& event : kept) {
      write_top_level_path(text, event.key());
      keep(text);
    }
  }

  // Every text registered so far in the exact set; the filter has served.
  void go_exact(const std::vector<NativeEvent>& kept) {
    if (!keeping_) keep_texts_of(kept);
    exact_.emplace(kept_.begin(), kept_.end());
    filter_ = KeyHashSet();
    std::vector<std::uint64_t>().swap(hashes_);
    std::vector<absl::string_view>().swap(kept_);
  }

  KeyHashSet filter_;
  std::size_t registered_ = 0;
  std::size_t reserved_ = 0;
  std::vector<std::uint64_t> hashes_;  // of one batch
  bool keeping_ = false;
  TextArena texts_;
  std::vector<absl::string_view> kept_;  // every text kept, until the exact set holds them
  std::optional<absl::flat_hash_set<absl::string_view>> exact_;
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
  // The events kept for the result, in order; and how far into the source the batches read.
  std::vector<NativeEvent> events;
  std::size_t source_bytes = 0;
  std::size_t bytes_read = 0;

  // What a list of `need` items kept so far is reserved at when it must grow: the count the
  // source read so far projects for the whole (a little over, at most a few times `need`), so
  // that it grows a few times in all, not by doubling, which at the last step holds three times
  // the list.
  std::size_t projected(std::size_t need) const {
    constexpr std::size_t kMostGrowth = 8;
    const double read = static_cast<double>(std::max<std::size_t>(bytes_read, 1));
    const double whole = static_cast<double>(need) * static_cast<double>(source_bytes) / read;
    return std::clamp(static_cast<std::size_t>(whole * 1.03), need, need * kMostGrowth);
  }

  void drop_events() {
    std::vector<NativeEvent>().swap(events);
  }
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
    make_events(body);
    check_events();
  }

 private:
  // Counts the batch's events; false once over the event budget, when only the count decides
  // the result and nothing more is kept or checked.
  bool count_events(std::size_t count) {
    const std::uint64_t before = state_.event_count;
    const std::uint64_t sum = before + count;
    state_.event_count = sum < before ? UINT64_MAX : sum;
    if (!over_budget(state_.event_count, options_)) return true;
    state_.drop_events();
    return false;
  }

  // The batch's events, each exactly as flattening makes a plain literal binding's (no
  // attributes to carry; the key is the path's), into the batch scratch, with their path texts.
  void make_events(std::vector<ParsedBinding>& body) {
    const std::size_t count = body.size();
    std::size_t annotated = 0;
    for (const ParsedBinding& binding : body) {
      annotated += binding.identity().has_value() || binding.datatype().has_value();
    }
    auto block = std::make_shared<BatchBlock>();
    block->members.reserve(count);
    block->values.reserve(count);
    block->spans.reserve(count);
    block->extras.reserve(annotated);
    if (path_texts_.size() < count) path_texts_.resize(count);
    batch_events_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      ParsedBinding& binding = body[i];
      NativePathNode& member = block->members.emplace_back();
      static_cast<NativePathSegment&>(member) =
          NativePathSegment::member(std::string_view(binding.key));
      member.depth = 2;
      member.parent = &block->root;
      write_top_level_path(path_texts_[i], binding.key);
      const ParsedValue& value = block->values.emplace_back(std::move(binding.value));
      const Span& span = block->spans.emplace_back(binding.span);
      const NativeEvent::Extras* extras = nullptr;
      if (BindingExtras* rare = binding.extras_if_any();
          rare != nullptr && (rare->identity.has_value() || rare->datatype.has_value())) {
        NativeEvent::Extras& made = block->extras.emplace_back();
        made.identity = std::move(rare->identity);
        made.datatype = std::move(rare->datatype);
        extras = &made;
      }
      batch_events_.emplace_back(std::in_place, [&](NativeEvent::Parts& parts) {
        parts.path = &member;
        parts.extras = extras;
        parts.value = SharedValue(block, &value);
        parts.span = &span;
        parts.source_plane = SourcePlane::kBody;
      });
    }
  }

  // Moves the batch's events to the kept ones.
  void keep_batch_events() {
    const std::size_t count = batch_events_.size();
    std::vector<NativeEvent>& kept = state_.events;
    if (kept.size() + count > kept.capacity()) kept.reserve(state_.projected(kept.size() + count));
    std::move(batch_events_.begin(), batch_events_.end(), std::back_inserter(kept));
  }

  // Checks the batch's events (counted already) and keeps them for the result, unless it will
  // drop them.
  void check_events() {
    const std::vector<NativeEvent>& events = batch_events_;
    state_.top_level_paths.insert_batch(
        path_texts_, events.size(), state_.events,
        [&](std::size_t n) { return state_.projected(n); },
        [&](std::size_t i) {
          report_duplicate_event_key(state_.duplicate_findings, path_texts_[i], events[i].span());
        });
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
      state_.top_level_paths.keep_texts(state_.events, path_texts_, events.size());
      state_.drop_events();
    }
    if (!state_.events_dropped) keep_batch_events();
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
  // Scratch of one batch, kept so later batches reuse its room (the path texts' too: only the
  // first `batch_events_.size()` are the batch's).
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
    if (repeat_expected) state.top_level_paths.keep_texts({}, {}, 0);
    state.source_bytes = text.size();
    BatchRunner runner(options, state, scout);
    IncrementalFrontEnd front_end = new_incremental_front_end(options);
    WindowCutter cutter(text);
    for (std::size_t start = 0; start < text.size() && !state.fall_back;) {
      const std::size_t end = cutter.window_end(start);
      std::vector<ParsedBinding> batch =
          incremental_feed(front_end, text.substr(start, end - start));
      front_end.bindings_taken += batch.size();
      state.bytes_read = end;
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
      return stopped_compile(std::string(), std::move(outcome.diagnostics), std::move(warnings));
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
      // The checks' tables are done with: gone before the events are handed on.
      state.top_level_paths = TopLevelPaths();
      result.events = std::move(state.events);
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
