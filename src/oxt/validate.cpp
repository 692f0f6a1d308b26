// Stream validation, both forms: the per-event rules fill one PreparedEvent per event, then the
// whole-stream passes (nesting and container limits, structure, references, identities) work on
// the plane lists through fingerprint-keyed path indexes. One body of rules serves typed events
// and records; each form only says how its events are read.
#include "oxt/validate.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstring>

#include "base/internal_fault.h"
#include "base/slot_table.h"
#include "base/text.h"
#include "base/utf8.h"
#include "oxt/messages.h"
#include "oxt/path_builder.h"
#include "oxt/validate_internal.h"

namespace ovra::oxt {
namespace {

// Kind codes of a prepared event beside the 24 kinds.
constexpr std::uint8_t kUnknownKindText = 254;  // a record's kind text that names no kind
constexpr std::uint8_t kNoKind = 255;           // a record without a "kind" field

constexpr std::uint8_t kPathPlane = 0;
constexpr std::uint8_t kHeaderPlane = 1;
constexpr std::uint8_t kNoPlane = 2;

constexpr std::uint32_t kUnresolved = UINT32_MAX;

constexpr std::uint8_t code_of(OxtKind kind) { return static_cast<std::uint8_t>(kind); }

bool is_container(std::uint8_t kind) {
  return kind == code_of(OxtKind::ObjectNode) || kind == code_of(OxtKind::ListNode) ||
         kind == code_of(OxtKind::TupleLiteral) || kind == code_of(OxtKind::NodeLiteral);
}

std::uint64_t saturating_inc(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

// The tag a fingerprint or an identity hash is filed under in a slot table: its bits mixed, so
// that every bit of the hash moves it (a masked fingerprint keeps only its low bits).
std::uint32_t slot_tag(std::uint64_t hash) {
  return static_cast<std::uint32_t>(((hash ^ (hash >> 29)) * 0xBF58476D1CE4E5B9ULL) >> 32);
}

// Notes that position `filed` repeats the text stored at `stored`; `first_of` is made at the
// first repeat, `positions` long and kNone elsewhere, so that it stays empty when nothing
// repeats.
void note_repeat(std::vector<std::uint32_t>& first_of, std::size_t positions, std::uint32_t filed,
                 std::uint32_t stored) {
  if (first_of.empty()) first_of.assign(positions, base::SlotTable::kNone);
  first_of[filed] = stored;
}

// What the per-event pass hands on for one event; its position in the list is the event's. The
// view is kept as the few values the whole-stream passes read of it (typed events walk their own
// chain for ancestors, records find their segment ends again in their canonical text), and the
// address is viewed here so that those passes read one compact array, not the events. The
// whole-stream passes stream through the list several times: it is packed into 32 bytes, and
// the fingerprints are not kept (the index keeps its own tags; the few passes that need a
// fingerprint again take it from the text).
struct PreparedEvent {
  std::string_view address;             // when plane != kNoPlane
  std::uint64_t parent_prefix_len = 0;  // when has_parent
  // An earlier event of the same plane with the parent's text, found while the texts are fresh
  // from the per-event pass; kept by filing only when that event holds its text.
  std::uint32_t parent_holder = kUnresolved;
  // Saturated: the passes ask only whether it is 0, 1 or more, and a saturated count bounds
  // nothing (segments_bound).
  std::uint16_t segment_count = 0;
  std::uint8_t kind = kNoKind;
  std::uint8_t plane : 2 = kNoPlane;
  bool has_view : 1 = false;
  bool has_parent : 1 = false;
  bool holder : 1 = false;  // holds its path's entry in its plane's index
  PathSegmentKind last_kind : 2 = PathSegmentKind::Member;
};
static_assert(sizeof(PreparedEvent) <= 32);

std::uint16_t saturated_segments(std::uint64_t count) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(count, UINT16_MAX));
}
// The most segments the event's address can have.
std::uint64_t segments_bound(const PreparedEvent& p) {
  return p.segment_count == UINT16_MAX ? UINT64_MAX : p.segment_count;
}

struct AddressFingerprints {
  std::uint64_t address = 0;
  std::uint64_t parent = 0;  // when the event has a parent
};

// The fingerprints of an address and of its parent prefix, from one pass over the text: the
// prefix's is a state of that pass. A typed event brings its own.
AddressFingerprints fingerprint_address(const PreparedEvent& p,
                                        std::optional<std::uint64_t> typed) {
  const std::size_t split = p.has_parent ? p.parent_prefix_len : 0;
  const std::uint64_t head =
      fingerprint_extend(path_fingerprint_basis(), p.address.substr(0, split));
  return {typed ? *typed : fingerprint_extend(head, p.address.substr(split)),
          p.has_parent ? head : 0};
}

// An event's text that a whole-stream pass reads (a reference target, an identity), collected
// during the per-event pass for the events of one plane, in stream order.
struct EventText {
  std::uint32_t pos;
  std::uint32_t hash = 0;  // identities only
  std::string_view text;
};

// Where findings go. In limits-only mode (the Runel writers) only OXT_LIMIT_EXCEEDED findings are
// kept, other messages are never formatted, and the call ends at the first kept finding.
class Findings {
 public:
  Findings(std::vector<OxtDiagnostic>& out, bool limits_only)
      : out_(out), limits_only_(limits_only) {}

  bool limits_only() const { return limits_only_; }
  bool done() const { return limits_only_ && !out_.empty(); }

  void add(const msg::OxtCodeEntry& entry, std::initializer_list<std::string_view> args,
           std::optional<std::uint64_t> record, std::optional<std::string_view> path,
           std::optional<std::string_view> field) {
    if (limits_only_) return;
    OxtDiagnostic d = oxt_diagnostic_new(entry.code, msg::fill(entry.message, args));
    if (record) d = oxt_diagnostic_with_record(std::move(d), *record, path);
    if (field) d.field = std::string(*field);
    out_.push_back(std::move(d));
  }

  // The same, for the structural and identity findings that name a further path or event.
  void add_related(const msg::OxtCodeEntry& entry, std::initializer_list<std::string_view> args,
                   std::uint64_t record, std::optional<std::string_view> path,
                   std::optional<std::string_view> field,
                   std::optional<std::string_view> required_path,
                   std::optional<std::uint64_t> first_record) {
    if (limits_only_) return;
    add(entry, args, record, path, field);
    if (required_path) out_.back().required_path = std::string(*required_path);
    out_.back().first_record = first_record;
  }

  void add_datatype_problem(const DatatypeError& e, std::uint64_t record,
                            std::optional<std::string_view> path) {
    if (limits_only_) return;
    OxtDiagnostic d = oxt_diagnostic_new(e.code, e.message);
    d = oxt_diagnostic_with_record(std::move(d), record, path);
    d.field = "datatype";
    out_.push_back(std::move(d));
  }

  void add_limit(std::string_view counter, std::uint64_t observed, std::uint64_t limit,
                 std::optional<std::uint64_t> record, std::optional<std::string_view> path,
                 std::optional<std::string_view> field) {
    if (done()) return;
    OxtDiagnostic d = oxt_limit_diagnostic(counter, observed, limit);
    if (record) d = oxt_diagnostic_with_record(std::move(d), *record, path);
    if (field) d.field = std::string(*field);
    out_.push_back(std::move(d));
  }

 private:
  std::vector<OxtDiagnostic>& out_;
  bool limits_only_;
};

// Code points of a text against a limit; the count is only taken when the byte length could
// exceed it (a text never has more code points than bytes).
std::optional<std::uint64_t> codepoints_over(std::string_view text, std::uint64_t limit) {
  if (text.size() <= limit) return std::nullopt;
  const std::uint64_t count = base::count_utf8_scalars(text);
  if (count <= limit) return std::nullopt;
  return count;
}

void path_limits(std::string_view text, const PathView& view, std::uint64_t index,
                 std::string_view field, const OxtLimits& limits, Findings& findings) {
  if (auto chars = codepoints_over(text, limits.max_path_characters)) {
    findings.add_limit("max_path_characters", *chars, limits.max_path_characters, index, text,
                       field);
  }
  if (view.segment_count() > limits.max_path_depth) {
    findings.add_limit("max_path_depth", view.segment_count(), limits.max_path_depth, index, text,
                       field);
  }
  if (view.attribute_depth() > limits.max_attribute_depth) {
    findings.add_limit("max_attribute_depth", view.attribute_depth(), limits.max_attribute_depth,
                       index, text, field);
  }
  if (view.max_key_codepoints() > limits.max_key_segment_codepoints) {
    view.for_each_segment([&](const PathSegment& s) {
      if (s.name_codepoints && *s.name_codepoints > limits.max_key_segment_codepoints) {
        findings.add_limit("max_key_segment_codepoints", *s.name_codepoints,
                           limits.max_key_segment_codepoints, index, text, field);
      }
    });
  }
}

// String clarifiers of a datatype and of its nested datatypes, in order, without recursion.
void clarifier_codepoints(const OxtDatatype& datatype, std::uint64_t index,
                          std::optional<std::string_view> path, std::uint64_t limit,
                          Findings& findings) {
  struct Frame {
    const OxtDatatype* datatype;
    std::size_t next_generic;
  };
  std::vector<Frame> stack;
  const auto measure = [&](const OxtDatatype& d) {
    for (const OxtClarifier& c : d.clarifiers) {
      if (c.numeric) continue;
      if (auto count = codepoints_over(c.text, limit)) {
        findings.add_limit("max_string_codepoints", *count, limit, index, path, "clarifiers");
      }
    }
  };
  measure(datatype);
  // Most datatypes have no nested datatype: no walk, no stack.
  if (std::all_of(datatype.generics.begin(), datatype.generics.end(),
                  [](const OxtGenericArgument& g) { return g.is_numeric(); })) {
    return;
  }
  const auto enter = [&](const OxtDatatype& d) {
    measure(d);
    stack.push_back({&d, 0});
  };
  stack.push_back({&datatype, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_generic == top.datatype->generics.size()) {
      stack.pop_back();
      continue;
    }
    const OxtGenericArgument& arg = top.datatype->generics[top.next_generic++];
    if (!arg.is_numeric()) enter(arg.datatype());
  }
}

// Lambdas rather than function pointers, so that the scans below are inlined.
constexpr auto is_lower_hex = [](char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
};
constexpr auto is_digit = [](char c) { return c >= '0' && c <= '9'; };

bool digits_only(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool origin_valid(std::string_view origin) {
  return origin.size() == 71 && origin.starts_with("sha256:") &&
         std::all_of(origin.begin() + 7, origin.end(), is_lower_hex);
}

// The text after the last "&", when it reads "local" in any case, must be exactly "local".
bool wtc_reference_valid(std::string_view value) {
  const std::size_t amp = value.rfind('&');
  if (amp == std::string_view::npos) return true;
  const std::string_view rest = value.substr(amp + 1);
  if (rest.size() != 5) return true;
  static constexpr std::string_view kLocal = "local";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = rest[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLocal[i]) return true;
  }
  return rest == kLocal;
}

// What the rules read of one event, filled by its form.
struct EventFacts {
  bool has_address = false;
  OxtPlane plane = OxtPlane::Path;
  std::string_view address;
  // Typed events: the address's chain and count, its fingerprint; the text is not parsed.
  bool typed = false;
  const PathNode* chain = nullptr;
  std::uint64_t chain_count = 0;
  std::uint64_t typed_fingerprint = 0;
  // Records only: findings of the address and kind presence steps.
  bool address_missing = false;
  bool address_multiple = false;
  bool kind_missing = false;
  std::string_view kind_text;   // the kind name, or a record's kind text
  std::optional<OxtKind> kind;  // for records, the kind the text names
  const OxtDatatype* datatype = nullptr;
  bool datatype_empty = false;
  std::optional<std::string_view> value, identity, origin, span;
};

// The state the rules share during one validation call.
struct EventRuleContext {
  std::string_view profile;
  bool document_projection = false;
  absl::flat_hash_set<absl::string_view> registered = {};
  const OxtLimits& limits;
  bool body_seen = false;
  Findings& findings;
  std::vector<PreparedEvent>& prepared;
  std::vector<PathSegment> segments = {};  // scratch for parsing record addresses and targets
  // Per plane (path, header), only when every finding is kept.
  std::vector<EventText> references[2] = {};
  std::vector<EventText> identities[2] = {};
  // The last events per plane that can have children: a parent most often comes a few events
  // before its children, so most parents are found here without a probe of the index.
  struct RecentParents {
    std::uint32_t pos[4] = {kUnresolved, kUnresolved, kUnresolved, kUnresolved};
    std::uint64_t fingerprint[4] = {};  // masked
    unsigned next = 0;
  };
  RecentParents recent_parents[2] = {};
  std::uint64_t mask = UINT64_MAX;  // of the fingerprints, as the index keys them
  // The limits-only pass first keeps only the last prepared event, with its path measured only
  // where a limit could be exceeded; it prepares the stream again, kept and parsed, only when
  // the whole-stream limits need the events filed.
  bool keep_prepared = true;
  PreparedEvent last = {};
  // The path index's words of the kept events with a view, per plane, in stream order.
  std::vector<std::uint64_t> index_words[2] = {};

  void index_later(std::uint8_t plane, std::uint64_t fingerprint, std::uint64_t pos) {
    index_words[plane].push_back(
        base::SlotTable::word(slot_tag(fingerprint & mask), static_cast<std::uint32_t>(pos)));
  }

  void keep(const PreparedEvent& p) {
    if (keep_prepared) {
      prepared.push_back(p);
    } else {
      last = p;
    }
  }
};

// No path limit can be exceeded by this text: a path has no more segments, and no segment name
// more code points, than bytes, and no attribute without an "@".
bool path_limits_out_of_reach(std::string_view text, const OxtLimits& limits) {
  const std::uint64_t n = text.size();
  return n <= limits.max_path_characters && n <= limits.max_path_depth &&
         n <= limits.max_key_segment_codepoints && text.find('@') == std::string_view::npos;
}

void find_recent_parent(EventRuleContext& ctx, PreparedEvent& p, std::uint64_t parent_fingerprint) {
  const std::string_view parent = p.address.substr(0, p.parent_prefix_len);
  const std::uint64_t fingerprint = parent_fingerprint & ctx.mask;
  const EventRuleContext::RecentParents& recent = ctx.recent_parents[p.plane];
  for (std::size_t i = 0; i < std::size(recent.pos); ++i) {
    const std::uint32_t r = recent.pos[i];
    if (r == kUnresolved) continue;
    if (recent.fingerprint[i] == fingerprint && ctx.prepared[r].address == parent) {
      p.parent_holder = r;
      return;
    }
  }
}

void apply_event_rules(EventRuleContext& ctx, std::uint64_t index, const EventFacts& e) {
  Findings& f = ctx.findings;
  const OxtLimits& limits = ctx.limits;
  PreparedEvent prepared;
  AddressFingerprints fingerprints;
  bool reference = false;
  const std::optional<std::string_view> path =
      e.has_address ? std::optional<std::string_view>(e.address) : std::nullopt;

  // Datatype.
  if (e.datatype != nullptr) {
    if (!f.limits_only()) {
      std::uint64_t components = 0;
      if (auto checked = validate_oxt_datatype(*e.datatype, 0, components, limits); !checked) {
        f.add_datatype_problem(checked.error(), index, path);
      }
    }
    clarifier_codepoints(*e.datatype, index, path, limits.max_string_codepoints, f);
  }

  // Address presence and kind presence (records only).
  if (e.address_missing) f.add(msg::kOxtMissingAddress, {}, index, std::nullopt, std::nullopt);
  if (e.address_multiple) {
    f.add(msg::kOxtMultipleAddresses, {}, index, std::nullopt, std::nullopt);
  }
  if (e.kind_missing) f.add(msg::kOxtMissingKind, {}, index, path, "kind");

  // Address text and plane.
  if (e.has_address) {
    const bool body = e.plane == OxtPlane::Path;
    const std::string_view field = body ? "path" : "header";
    prepared.plane = body ? kPathPlane : kHeaderPlane;
    prepared.address = e.address;
    bool has_view = false;
    std::optional<PathView> view;
    if (e.address == "$") {
      f.add(body ? msg::kOxtRootPath : msg::kOxtRootHeaderPath, {}, index, path, field);
    } else if (e.typed) {
      view.emplace(PathView::chain(e.chain, e.chain_count));
      has_view = true;
    } else if (!ctx.keep_prepared && body && path_limits_out_of_reach(e.address, limits)) {
      // Bounds that serve the whole-stream decision: the length for the segment count, and an
      // index last for any text that ends in "]".
      prepared.has_view = true;
      prepared.segment_count = saturated_segments(e.address.size());
      if (e.address.ends_with(']')) prepared.last_kind = PathSegmentKind::Index;
    } else if (auto parsed = parse_canonical_path(e.address, ctx.segments); !parsed) {
      f.add(body ? msg::kOxtInvalidPath : msg::kOxtInvalidHeaderPath, {parsed.error()}, index, path,
            field);
    } else {
      view.emplace(PathView::borrowed(ctx.segments));
      has_view = true;
    }
    if (has_view) path_limits(e.address, *view, index, field, limits, f);
    if (body) {
      ctx.body_seen = true;
    } else {
      if (!ctx.document_projection) {
        f.add(msg::kOxtHeaderRequiresProjection, {kDocumentProjection}, index, path, "header");
      }
      if (ctx.body_seen) f.add(msg::kOxtHeaderOrder, {}, index, path, "header");
      if (has_view && !check_header_path_prefix(e.address, *view)) {
        f.add(msg::kOxtHeaderPrefix, {}, index, path, "header");
        has_view = false;
      }
    }
    if (has_view) {
      prepared.has_view = true;
      prepared.segment_count = saturated_segments(view->segment_count());
      if (auto last = view->last_segment()) prepared.last_kind = last->kind;
      // Only filing reads the parent prefix (on a typed event, one more node).
      if (const auto parent = ctx.keep_prepared ? view->parent_prefix_len() : std::nullopt) {
        prepared.has_parent = true;
        prepared.parent_prefix_len = std::min<std::uint64_t>(*parent, e.address.size());
      }
      // The limits-only pass hashes addresses only when it comes to index them, and looks for
      // no parents.
      if (ctx.keep_prepared) {
        fingerprints = fingerprint_address(
            prepared, e.typed ? std::optional<std::uint64_t>(e.typed_fingerprint) : std::nullopt);
        ctx.index_later(prepared.plane, fingerprints.address, index);
        if (!f.limits_only() && prepared.segment_count >= 2) {
          find_recent_parent(ctx, prepared, fingerprints.parent);
        }
      }
    }
  }

  // Kind, value, payload and reference target.
  if (e.kind) {
    prepared.kind = code_of(*e.kind);
  } else if (!e.kind_missing) {
    prepared.kind = kUnknownKindText;
    f.add(msg::kOxtUnknownKind, {e.kind_text}, index, path, "kind");
  }
  if (e.kind) {
    const OxtKind kind = *e.kind;
    const std::string_view name = oxt_kind_name(kind);
    if (!oxt_kind_carries_value(kind)) {
      if (e.value) f.add(msg::kOxtUnexpectedValue, {name}, index, path, "value");
    } else if (!e.value) {
      f.add(msg::kOxtMissingValue, {name}, index, path, "value");
    } else {
      const std::string_view v = *e.value;
      switch (kind) {
        case OxtKind::NaNLiteral:
          if (v != "NaN" && v != "-NaN")
            f.add(msg::kOxtInvalidPayload, {name, v}, index, path, "value");
          break;
        case OxtKind::InfinityLiteral:
          if (v != "Infinity" && v != "-Infinity") {
            f.add(msg::kOxtInvalidPayload, {name, v}, index, path, "value");
          }
          break;
        case OxtKind::BooleanLiteral:
          if (v != "true" && v != "false") {
            f.add(msg::kOxtInvalidPayload, {name, v}, index, path, "value");
          }
          break;
        case OxtKind::ToggleLiteral:
          if (v != "on" && v != "off" && v != "yes" && v != "no") {
            f.add(msg::kOxtInvalidPayload, {name, v}, index, path, "value");
          }
          break;
        case OxtKind::HexLiteral:
          if (v.empty() || !std::all_of(v.begin(), v.end(), is_lower_hex)) {
            f.add(msg::kOxtInvalidHex, {}, index, path, "value");
          }
          break;
        case OxtKind::NodeHead:
          if (v.empty()) {
            f.add(msg::kOxtEmptyNodeTag, {}, index, path, "value");
          } else if (auto count = codepoints_over(v, limits.max_key_segment_codepoints)) {
            f.add_limit("max_key_segment_codepoints", *count, limits.max_key_segment_codepoints,
                        index, path, "value");
          }
          break;
        case OxtKind::StringLiteral:
          if (auto count = codepoints_over(v, limits.max_string_codepoints)) {
            f.add_limit("max_string_codepoints", *count, limits.max_string_codepoints, index, path,
                        "value");
          }
          break;
        case OxtKind::WTCDateTimeLiteral:
          if (!wtc_reference_valid(v)) f.add(msg::kOxtWtcLocal, {}, index, path, "value");
          break;
        case OxtKind::CloneReference:
        case OxtKind::PointerReference:
          if (v == "$") {
            f.add(msg::kOxtRootReference, {}, index, path, "value");
          } else if (auto parsed = parse_canonical_path(v, ctx.segments); !parsed) {
            f.add(msg::kOxtInvalidReference, {parsed.error()}, index, path, "value");
          } else {
            path_limits(v, PathView::borrowed(ctx.segments), index, "path", limits, f);
            reference = true;
          }
          break;
        default:
          break;
      }
    }
  }

  // Empty optional fields, origin and span: none of them can breach a limit.
  if (f.limits_only()) {
    ctx.keep(prepared);
    return;
  }
  if (e.datatype_empty) f.add(msg::kOxtEmptyField, {"datatype"}, index, path, "datatype");
  if (e.identity && e.identity->empty()) {
    f.add(msg::kOxtEmptyField, {"identity"}, index, path, "identity");
  }
  if (e.origin && !origin_valid(*e.origin))
    f.add(msg::kOxtInvalidOrigin, {}, index, path, "origin");
  if (e.span) {
    if (!e.origin) f.add(msg::kOxtSpanRequiresOrigin, {}, index, path, "span");
    if (!span_is_canonical(*e.span)) f.add(msg::kOxtInvalidSpan, {}, index, path, "span");
  }
  if (prepared.has_view &&
      (is_container(prepared.kind) || prepared.kind == code_of(OxtKind::NodeHead))) {
    EventRuleContext::RecentParents& recent = ctx.recent_parents[prepared.plane];
    recent.pos[recent.next] = static_cast<std::uint32_t>(index);
    recent.fingerprint[recent.next] = fingerprints.address & ctx.mask;
    recent.next = (recent.next + 1) % std::size(recent.pos);
  }
  if (prepared.plane != kNoPlane) {
    const auto pos = static_cast<std::uint32_t>(index);
    if (reference) ctx.references[prepared.plane].push_back({pos, 0, *e.value});
    if (e.identity && !e.identity->empty()) {
      const std::size_t hash = absl::Hash<absl::string_view>()(
          absl::string_view(e.identity->data(), e.identity->size()));
      ctx.identities[prepared.plane].push_back(
          {pos, static_cast<std::uint32_t>(hash ^ (hash >> 32)), *e.identity});
    }
  }
  ctx.keep(prepared);
}

// ---- The two forms ----------------------------------------------------------------------------

// Typed events: every rule reads the event's own members.
struct TypedForm {
  std::span<const OxtEvent> events;

  std::size_t size() const { return events.size(); }

  void check(EventRuleContext& ctx, std::uint64_t index) const {
    const OxtEvent& ev = events[index];
    EventFacts e;
    e.has_address = true;
    e.plane = ev.address.plane;
    e.address = ev.address.text;
    e.typed = true;
    e.chain = ev.address.chain.get();
    e.chain_count = ev.address.segment_count;
    e.typed_fingerprint = ev.address.fingerprint;
    e.kind = ev.kind;
    e.kind_text = oxt_kind_name(ev.kind);
    if (ev.datatype) {
      e.datatype = &*ev.datatype;
      e.datatype_empty = ev.datatype->name.empty();
    }
    if (ev.value) e.value = *ev.value;
    if (ev.identity) e.identity = *ev.identity;
    if (ev.origin) e.origin = *ev.origin;
    if (ev.span) e.span = *ev.span;
    apply_event_rules(ctx, index, e);
  }

  static constexpr bool kTyped = true;

  std::string_view kind_text(std::size_t pos) const { return oxt_kind_name(events[pos].kind); }
  std::uint64_t fingerprint(std::size_t pos, std::string_view) const {
    return events[pos].address.fingerprint;
  }
  // The ends of every segment but the last, in increasing order.
  void ancestor_ends(std::size_t pos, std::string_view, std::vector<std::uint64_t>& out) const {
    out.clear();
    const OxtAddress& a = events[pos].address;
    PathView::chain(a.chain.get(), a.segment_count).for_each_ancestor_len([&](std::uint64_t end) {
      out.push_back(end);
    });
    std::reverse(out.begin(), out.end());
  }
};

// Built-in field slots of a record: the first field of each name.
enum RecordSlot : std::uint8_t {
  kPath,
  kHeader,
  kKind,
  kDatatype,
  kIdentity,
  kValue,
  kOrigin,
  kSpan,
  kSlotCount
};
constexpr std::uint32_t kAbsent = UINT32_MAX;

// The built-in slot of a name, kSlotCount for "generics" and "clarifiers", -1 for other names.
int builtin_slot(std::string_view name) {
  switch (name.size()) {
    case 4:
      if (name == "path") return kPath;
      if (name == "kind") return kKind;
      if (name == "span") return kSpan;
      return -1;
    case 5:
      return name == "value" ? kValue : -1;
    case 6:
      if (name == "header") return kHeader;
      if (name == "origin") return kOrigin;
      return -1;
    case 8:
      if (name == "datatype") return kDatatype;
      if (name == "identity") return kIdentity;
      if (name == "generics") return kSlotCount;
      return -1;
    case 10:
      return name == "clarifiers" ? kSlotCount : -1;
    default:
      return -1;
  }
}

// Records: one scan of each record's fields finds the first field of every built-in name.
struct RecordForm {
  std::span<const OxtRecord> records;

  static constexpr bool kTyped = false;

  std::size_t size() const { return records.size(); }

  void check(EventRuleContext& ctx, std::uint64_t index) const {
    const OxtRecord& r = records[index];
    std::uint32_t first[kSlotCount];
    std::fill(std::begin(first), std::end(first), kAbsent);
    bool extensions = false;
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
      const int slot = builtin_slot(r.fields[i].name);
      if (slot < 0) extensions = true;
      if (slot >= 0 && slot < kSlotCount && first[slot] == kAbsent) {
        first[slot] = static_cast<std::uint32_t>(i);
      }
    }
    const auto text = [&](RecordSlot s) -> std::optional<std::string_view> {
      if (first[s] == kAbsent) return std::nullopt;
      return r.fields[first[s]].value;
    };
    EventFacts e;
    const bool has_path = first[kPath] != kAbsent;
    const bool has_header = first[kHeader] != kAbsent;
    if (has_path != has_header) {
      e.has_address = true;
      e.plane = has_path ? OxtPlane::Path : OxtPlane::Header;
      e.address = r.fields[has_path ? first[kPath] : first[kHeader]].value;
    } else {
      e.address_missing = !has_path;
      e.address_multiple = has_path;
    }
    const std::optional<std::string_view> path =
        e.has_address ? std::optional<std::string_view>(e.address) : std::nullopt;
    // Field names: every field, repeated names included.
    for (const OxtField& field : extensions ? r.fields : OxtFieldList()) {
      if (builtin_slot(field.name) >= 0) continue;
      if (!ctx.registered.empty() &&
          ctx.registered.contains(absl::string_view(field.name.data(), field.name.size()))) {
        continue;
      }
      ctx.findings.add(msg::kOxtUnknownField, {field.name, ctx.profile}, index, path, field.name);
    }
    if (first[kKind] == kAbsent) {
      e.kind_missing = true;
    } else {
      e.kind_text = r.fields[first[kKind]].value;
      e.kind = oxt_kind_from_name(e.kind_text);
    }
    e.datatype = r.datatype.get();
    e.datatype_empty = first[kDatatype] != kAbsent && r.fields[first[kDatatype]].value.empty();
    e.value = text(kValue);
    e.identity = text(kIdentity);
    e.origin = text(kOrigin);
    e.span = text(kSpan);
    apply_event_rules(ctx, index, e);
  }

  std::uint64_t fingerprint(std::size_t, std::string_view text) const {
    return path_fingerprint(text);
  }
  // The first "kind" field's text; asked only for a finding.
  std::string_view kind_text(std::size_t pos) const {
    for (const OxtField& f : records[pos].fields) {
      if (f.name == "kind") return f.value;
    }
    return {};
  }
  // A record's address parsed as canonical, so its segment ends can be found again without
  // decoding: after a bare name, after "]" of an index, after the "]" that closes a quoted name.
  void ancestor_ends(std::size_t, std::string_view text, std::vector<std::uint64_t>& out) const {
    out.clear();
    std::size_t i = 1;
    const std::size_t n = text.size();
    while (i < n) {
      if (text[i] == '.') {
        i += text.compare(i, 3, ".@.") == 0 ? 3 : 1;
        if (i < n && text[i] == '[') {
          i += 2;  // '[' and the opening quote
          while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
          i += 2;  // the closing quote and ']'
        } else {
          while (i < n && (base::is_ascii_alnum(text[i]) || text[i] == '_')) ++i;
        }
      } else {
        while (i < n && text[i] != ']') ++i;
        ++i;
      }
      out.push_back(std::min(i, n));
    }
    if (!out.empty()) out.pop_back();
  }
};

// ---- Path index -------------------------------------------------------------------------------

struct PathKey {
  std::string_view text;
  std::uint64_t fingerprint;
};
// Hashed by the path fingerprint itself; two keys are one only when their texts are equal.
struct PathKeyHash {
  std::size_t operator()(const PathKey& k) const { return static_cast<std::size_t>(k.fingerprint); }
};
struct PathKeyEq {
  bool operator()(const PathKey& a, const PathKey& b) const { return a.text == b.text; }
};
template <typename V>
using PathTable = absl::flat_hash_map<PathKey, V, PathKeyHash, PathKeyEq>;

// One validation call over one form.
template <typename Form>
class StreamValidator {
  // The last two answers of the index: siblings look their parent up one after another, and a
  // container's children look up the container, so most lookups repeat one of them.
  struct RecentLookup {
    std::uint64_t fingerprint = 0;
    std::string_view text;
    std::optional<std::size_t> held;
    bool used = false;
  };
  // The path index holds only the position of each path's first holder beside a tag of its
  // fingerprint; its text is read from the prepared event, so the table stays small.
  struct PathIndex {
    base::SlotTable entries;
    std::vector<std::pair<std::size_t, std::size_t>> duplicates;  // (later, first)
    mutable RecentLookup recent[2];
    mutable unsigned next_recent = 0;
  };
  // One plane's share of the stream.
  struct Plane {
    PathIndex index;
    std::vector<std::uint32_t> containers;  // first holders of container kinds, in order
    std::vector<std::uint32_t> sequences;   // first holders that are lists or tuples, in order
    PathTable<std::uint64_t> children;    // indexed children counted under each parent prefix
    std::optional<PathKey> run_parent;
    std::uint32_t run_holder = kUnresolved;  // the run parent's holder, when known
    std::uint64_t run_count = 0;
  };

 public:
  StreamValidator(const Form& form, std::string_view profile,
                  std::optional<std::string_view> projection, const OxtLimits& limits,
                  std::span<const std::string> extension_fields, bool limits_only,
                  const testing::IndexHooks& hooks)
      : form_(form),
        profile_(profile),
        projection_(projection),
        limits_(limits),
        extension_fields_(extension_fields),
        findings_(result_.diagnostics, limits_only),
        mask_(hooks.fingerprint_mask),
        region_slots_(hooks.region_slots) {}

  OxtValidationResult run() {
    result_.profile = std::string(profile_);
    const std::uint64_t count = form_.size();
    if (count > limits_.max_events) {
      findings_.add_limit("max_events", count, limits_.max_events, std::nullopt, std::nullopt,
                          std::nullopt);
    }
    const bool complete = profile_ == kCompleteProfile;
    if (!complete && profile_ != kPartialProfile) {
      findings_.add(msg::kOxtUnsupportedProfile, {profile_}, std::nullopt, std::nullopt,
                    std::nullopt);
    }
    if (projection_ && *projection_ != kDocumentProjection) {
      findings_.add(msg::kOxtUnsupportedProjection, {*projection_}, std::nullopt, std::nullopt,
                    std::nullopt);
    }
    const bool document = projection_ && *projection_ == kDocumentProjection;

    // The per-event pass, then each plane's path index and nesting inputs filled from the
    // prepared events: a path's first holder is known when it is indexed, so its indexed
    // children are counted at once, and the later passes visit only the events they concern.
    EventRuleContext ctx{.profile = profile_,
                         .document_projection = document,
                         .limits = limits_,
                         .findings = findings_,
                         .prepared = prepared_,
                         .mask = mask_};
    if (!findings_.limits_only()) {
      for (const std::string& name : extension_fields_) {
        ctx.registered.insert(absl::string_view(name.data(), name.size()));
      }
    }
    if (form_.size() > UINT32_MAX) base::internal_fault("OXT stream too long to index");
    // The limits-only pass files the events only when a nesting or container finding is
    // possible at all: no container deeper in segments than the depth limit can nest deeper,
    // and no list or tuple can hold more indexed children than the stream has events with an
    // index last.
    const bool defer = findings_.limits_only();
    ctx.keep_prepared = !defer;
    if (!defer) {
      prepared_.reserve(form_.size());
      ctx.index_words[kPathPlane].reserve(form_.size());
    }
    std::uint64_t deepest_container = 0, indexed = 0;
    bool lists = false, tuples = false;
    for (std::size_t i = 0; i < form_.size() && !findings_.done(); ++i) {
      form_.check(ctx, i);
      if (!defer) continue;
      const PreparedEvent& p = ctx.last;
      if (!p.has_view) continue;
      // A container counts itself, also on an address without segments.
      if (is_container(p.kind)) {
        deepest_container =
            std::max({deepest_container, segments_bound(p), std::uint64_t{1}});
        lists = lists || p.kind == code_of(OxtKind::ListNode);
        tuples = tuples || p.kind == code_of(OxtKind::TupleLiteral);
      }
      if (p.last_kind == PathSegmentKind::Index) ++indexed;
    }
    if (findings_.done()) return finish();
    if (defer && deepest_container <= limits_.max_value_nesting_depth &&
        (!lists || indexed <= limits_.max_list_items) &&
        (!tuples || indexed <= limits_.max_tuple_items)) {
      return finish();
    }
    if (defer) {
      // The same per-event rules again, kept: they find nothing new.
      ctx.keep_prepared = true;
      prepared_.reserve(form_.size());
      ctx.index_words[kPathPlane].reserve(form_.size());
      for (std::size_t i = 0; i < form_.size(); ++i) form_.check(ctx, i);
    }
    file_prepared(ctx.index_words);
    for (Plane& plane : planes_) {
      if (plane.run_parent) plane.children[*plane.run_parent] += plane.run_count;
    }
    const PathIndex& path_index = planes_[0].index;
    const PathIndex& header_index = planes_[1].index;

    check_nesting(planes_[0], "path");
    if (!findings_.done()) check_nesting(planes_[1], "header");
    if (findings_.limits_only()) return finish();

    if (complete) {
      check_structure(kPathPlane, path_index);
      check_references(ctx.references[kPathPlane], path_index);
      if (document) check_references(ctx.references[kHeaderPlane], path_index);
    }
    if (document) check_structure(kHeaderPlane, header_index);
    if (complete || document) {
      // One list, path plane first.
      std::vector<EventText>& identities = ctx.identities[kPathPlane];
      if (!complete) identities.clear();
      if (document) {
        identities.insert(identities.end(), ctx.identities[kHeaderPlane].begin(),
                          ctx.identities[kHeaderPlane].end());
      }
      check_identities(identities);
    }
    return finish();
  }

 private:
  OxtValidationResult finish() {
    result_.ok = result_.diagnostics.empty();
    return std::move(result_);
  }

  PathKey key(std::string_view text, std::uint64_t fingerprint) const {
    return PathKey{text, fingerprint & mask_};
  }

  std::optional<std::size_t> lookup(const PathIndex& index, std::string_view text,
                                    std::uint64_t fingerprint) const {
    if (index.entries.size() == 0) return std::nullopt;
    const PathKey k = key(text, fingerprint);
    for (const RecentLookup& r : index.recent) {
      if (r.used && r.fingerprint == k.fingerprint && r.text == text) return r.held;
    }
    const std::uint32_t found = index.entries.find(
        slot_tag(k.fingerprint), [&](std::uint32_t pos) { return prepared_[pos].address == text; });
    const std::optional<std::size_t> held =
        found == base::SlotTable::kNone ? std::nullopt : std::optional<std::size_t>(found);
    index.recent[index.next_recent] = RecentLookup{k.fingerprint, text, held, true};
    index.next_recent ^= 1u;
    return held;
  }

  // Files the prepared events into their planes' indexes, a plane's events in one batch, then
  // each event in stream order into the rest of its plane. Only the first event of each text
  // holds it; the others are its duplicates.
  void file_prepared(std::vector<std::uint64_t> (&words)[2]) {
    // The earlier event a duplicate repeats, by position; kept only once there is one.
    std::vector<std::uint32_t> first_of;
    for (std::uint8_t plane : {kPathPlane, kHeaderPlane}) {
      const std::vector<std::uint64_t>& batch = words[plane];
      planes_[plane].index.entries.file_all(
          batch.size(), [&](std::size_t i) { return batch[i]; },
          [&](std::uint32_t stored, std::uint32_t filed) {
            return prepared_[stored].address == prepared_[filed].address;
          },
          [&](std::uint32_t filed, std::uint32_t stored) {
            note_repeat(first_of, prepared_.size(), filed, stored);
          },
          region_slots_);
      words[plane] = {};
    }
    for (std::size_t pos = 0; pos < prepared_.size(); ++pos) {
      if (prepared_[pos].has_view) take(pos, first_of);
    }
  }

  // Files an indexed event into the rest of its plane: its duplicate finding, or containers,
  // lists and tuples and the count of its parent's indexed children.
  void take(std::size_t pos, const std::vector<std::uint32_t>& first_of) {
    PreparedEvent& p = prepared_[pos];
    Plane& plane = planes_[p.plane];
    const std::string_view text = p.address;
    p.holder = first_of.empty() || first_of[pos] == base::SlotTable::kNone;
    // The earlier event found holds its text only if it is its text's first event; it has been
    // taken already.
    if (p.parent_holder != kUnresolved && !prepared_[p.parent_holder].holder) {
      p.parent_holder = kUnresolved;
    }
    if (!p.holder) {
      plane.index.duplicates.emplace_back(pos, first_of[pos]);
      return;
    }
    const auto position = static_cast<std::uint32_t>(pos);
    if (is_container(p.kind)) plane.containers.push_back(position);
    if (p.kind == code_of(OxtKind::ListNode) || p.kind == code_of(OxtKind::TupleLiteral)) {
      plane.sequences.push_back(position);
    }
    if (p.last_kind == PathSegmentKind::Index && p.segment_count >= 2) {
      // Siblings come one after another: their parent's count is kept aside until another
      // parent comes, and only then hashed.
      // One holder is one text; otherwise the texts are compared.
      const std::string_view parent = text.substr(0, p.parent_prefix_len);
      const bool same_holder =
          p.parent_holder != kUnresolved && plane.run_holder == p.parent_holder;
      if (!plane.run_parent || (!same_holder && plane.run_parent->text != parent)) {
        if (plane.run_parent) plane.children[*plane.run_parent] += plane.run_count;
        plane.run_parent = key(parent, path_fingerprint(parent));
        plane.run_holder = p.parent_holder;
        plane.run_count = 0;
      }
      ++plane.run_count;
    }
  }

  // Nearest ancestor held in the index, or none; found once per event. The prefix fingerprints
  // are the intermediate states of one pass over the text.
  std::optional<std::size_t> nearest_ancestor(std::size_t pos, const PathIndex& index) {
    const std::string_view text = prepared_[pos].address;
    // A record's last ancestor end is its parent prefix, so a parent already found is the
    // answer. (A typed event's chain is taken as given and is walked as it stands.)
    if (!Form::kTyped && prepared_[pos].parent_holder != kUnresolved) {
      return prepared_[pos].parent_holder;
    }
    form_.ancestor_ends(pos, text, ends_);
    prefix_fingerprints_.clear();
    std::uint64_t fp = path_fingerprint_basis();
    std::size_t done = 0;
    for (std::uint64_t end : ends_) {
      fp = fingerprint_extend(fp, text.substr(done, end - done));
      done = end;
      prefix_fingerprints_.push_back(fp);
    }
    for (std::size_t i = ends_.size(); i-- > 0;) {
      if (auto held = lookup(index, text.substr(0, ends_[i]), prefix_fingerprints_[i])) {
        return held;
      }
    }
    return std::nullopt;
  }

  // Containers among an event's existing ancestors and itself. Each event's nearest ancestor is
  // found once and its count kept, so deep and wide streams cost one walk per event.
  std::uint64_t container_depth(std::size_t pos, const PathIndex& index) {
    std::size_t cur = pos;
    std::uint64_t base = 0;
    walk_.clear();
    for (;;) {
      if (depth_known_[cur]) {
        base = depth_[cur];
        break;
      }
      walk_.push_back(cur);
      const auto up = nearest_ancestor(cur, index);
      if (!up) break;
      cur = *up;
    }
    while (!walk_.empty()) {
      const std::size_t y = walk_.back();
      walk_.pop_back();
      if (is_container(prepared_[y].kind)) base = saturating_inc(base);
      depth_[y] = base;
      depth_known_[y] = true;
    }
    return depth_[pos];
  }

  void check_nesting(const Plane& plane, std::string_view field) {
    if (!plane.containers.empty() && depth_known_.empty()) {
      // The memo serves both planes: an event lies in one plane only.
      depth_.assign(prepared_.size(), 0);
      depth_known_.assign(prepared_.size(), false);
    }
    for (std::size_t pos : plane.containers) {
      const std::uint64_t depth = container_depth(pos, plane.index);
      if (depth > limits_.max_value_nesting_depth) {
        findings_.add_limit("max_value_nesting_depth", depth, limits_.max_value_nesting_depth,
                            pos, prepared_[pos].address, field);
        if (findings_.done()) return;
      }
    }
    for (std::size_t pos : plane.sequences) {
      const PreparedEvent& p = prepared_[pos];
      const bool list_node = p.kind == code_of(OxtKind::ListNode);
      const std::string_view text = p.address;
      const auto found = plane.children.empty()
                             ? plane.children.end()
                             : plane.children.find(key(text, form_.fingerprint(pos, text)));
      const std::uint64_t count = found == plane.children.end() ? 0 : found->second;
      const std::uint64_t limit = list_node ? limits_.max_list_items : limits_.max_tuple_items;
      if (count > limit) {
        findings_.add_limit(list_node ? "max_list_items" : "max_tuple_items", count, limit, pos,
                            text, field);
        if (findings_.done()) return;
      }
    }
  }

  // The events of one plane, in stream order.
  void check_structure(std::uint8_t plane, const PathIndex& index) {
    for (const auto& [later, first] : index.duplicates) {
      const std::string_view text = prepared_[later].address;
      findings_.add_related(msg::kOxtDuplicatePath, {text}, later, text, std::nullopt,
                            std::nullopt, first);
    }
    constexpr std::uint8_t kNodeHead = code_of(OxtKind::NodeHead);
    constexpr std::uint8_t kNodeLiteral = code_of(OxtKind::NodeLiteral);
    for (std::size_t pos = 0; pos < prepared_.size(); ++pos) {
      const PreparedEvent& p = prepared_[pos];
      if (p.plane != plane || !p.has_view || p.segment_count == 0) continue;
      const std::string_view text = p.address;
      if (p.segment_count == 1) {
        if (p.last_kind != PathSegmentKind::Member) {
          findings_.add_related(msg::kOxtRootChild, {}, pos, text, std::nullopt, "$",
                                std::nullopt);
        }
        if (p.kind == kNodeHead) findings_.add(msg::kOxtInvalidNodeHead, {}, pos, text, {});
        continue;
      }
      const std::string_view parent = text.substr(0, p.parent_prefix_len);
      const auto held = p.parent_holder != kUnresolved
                            ? std::optional<std::size_t>(p.parent_holder)
                            : lookup(index, parent, path_fingerprint(parent));
      if (!held) {
        findings_.add_related(msg::kOxtMissingParent, {parent}, pos, text, std::nullopt, parent,
                              std::nullopt);
        continue;
      }
      const PreparedEvent& q = prepared_[*held];
      const std::uint8_t pk = q.kind;
      std::optional<std::string_view> expected;
      if (p.last_kind == PathSegmentKind::Member) {
        if (pk != code_of(OxtKind::ObjectNode)) expected = "ObjectNode";
      } else if (p.last_kind == PathSegmentKind::Index) {
        const bool admits = pk == code_of(OxtKind::ListNode) ||
                            pk == code_of(OxtKind::TupleLiteral) || pk == kNodeHead ||
                            (pk == kNodeLiteral && p.kind == kNodeHead);
        if (!admits) {
          expected = pk == kNodeLiteral ? "NodeHead child"
                                        : "ListNode, TupleLiteral, NodeLiteral, or NodeHead";
        }
      }
      if (expected) {
        findings_.add_related(msg::kOxtIncompatibleParent,
                              {parent, form_.kind_text(*held), *expected}, pos, text, std::nullopt,
                              parent, std::nullopt);
      }
      if (p.kind == kNodeHead && !(p.last_kind == PathSegmentKind::Index && pk == kNodeLiteral)) {
        findings_.add(msg::kOxtInvalidNodeHead, {}, pos, text, {});
      }
    }
  }

  void check_references(const std::vector<EventText>& references, const PathIndex& path_index) {
    for (const auto& [pos, hash, target] : references) {
      if (!lookup(path_index, target, path_fingerprint(target))) {
        findings_.add_related(msg::kOxtMissingReferenceTarget, {target}, pos,
                              prepared_[pos].address, "value", target, std::nullopt);
      }
    }
  }

  // Filed in one batch as the path index is, positions in the list keyed by their hashes;
  // each repeat is then reported in stream order.
  void check_identities(const std::vector<EventText>& identities) {
    std::vector<std::uint32_t> first_of;
    base::SlotTable table;
    table.file_all(
        identities.size(),
        [&](std::size_t i) {
          return base::SlotTable::word(slot_tag(identities[i].hash), static_cast<std::uint32_t>(i));
        },
        [&](std::uint32_t stored, std::uint32_t filed) {
          return identities[stored].text == identities[filed].text;
        },
        [&](std::uint32_t filed, std::uint32_t stored) {
          note_repeat(first_of, identities.size(), filed, stored);
        },
        region_slots_);
    for (std::size_t i = 0; i < first_of.size(); ++i) {
      if (first_of[i] == base::SlotTable::kNone) continue;
      const auto& [pos, hash, identity] = identities[i];
      findings_.add_related(msg::kOxtDuplicateIdentity, {identity}, pos, prepared_[pos].address,
                            "identity", std::nullopt, identities[first_of[i]].pos);
    }
  }

  const Form& form_;
  std::string_view profile_;
  std::optional<std::string_view> projection_;
  const OxtLimits& limits_;
  std::span<const std::string> extension_fields_;
  OxtValidationResult result_;
  Findings findings_;
  std::uint64_t mask_;
  std::size_t region_slots_;
  std::vector<PreparedEvent> prepared_;
  Plane planes_[2];  // path, header
  // Scratch of the ancestor walks, reused from event to event.
  std::vector<std::uint64_t> ends_;
  std::vector<std::uint64_t> prefix_fingerprints_;
  std::vector<std::size_t> walk_;
  std::vector<std::uint64_t> depth_;
  std::vector<bool> depth_known_;
};

constexpr testing::IndexHooks kNoHooks;

template <typename Form>
OxtValidationResult run_validation(const Form& form, std::string_view profile,
                                   std::optional<std::string_view> projection,
                                   std::span<const std::string> extension_fields,
                                   const OxtLimits& limits, bool limits_only,
                                   const testing::IndexHooks& hooks) {
  return StreamValidator<Form>(form, profile, projection, limits, extension_fields, limits_only,
                               hooks)
      .run();
}

std::optional<OxtDiagnostic> first_finding(OxtValidationResult result) {
  if (result.diagnostics.empty()) return std::nullopt;
  return std::move(result.diagnostics.front());
}

}  // namespace

OxtValidationResult validate_oxt_events(std::span<const OxtEvent> events, std::string_view profile,
                                        std::optional<std::string_view> projection,
                                        const OxtLimits& limits) {
  return run_validation(TypedForm{events}, profile, projection, {}, limits, false, kNoHooks);
}

OxtValidationResult validate_oxt_records(std::span<const OxtRecord> records,
                                         std::string_view profile,
                                         std::optional<std::string_view> projection,
                                         std::span<const std::string> extension_fields,
                                         const OxtLimits& limits) {
  return run_validation(RecordForm{records}, profile, projection, extension_fields, limits, false,
                        kNoHooks);
}

std::optional<OxtDiagnostic> first_oxt_limit_finding(std::span<const OxtEvent> events,
                                                     std::string_view profile,
                                                     std::optional<std::string_view> projection,
                                                     const OxtLimits& limits) {
  return first_finding(
      run_validation(TypedForm{events}, profile, projection, {}, limits, true, kNoHooks));
}

std::optional<OxtDiagnostic> first_oxt_limit_finding(std::span<const OxtRecord> records,
                                                     std::string_view profile,
                                                     std::optional<std::string_view> projection,
                                                     const OxtLimits& limits) {
  return first_finding(
      run_validation(RecordForm{records}, profile, projection, {}, limits, true, kNoHooks));
}

bool span_is_canonical(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view start = text.substr(0, colon);
  const std::string_view end = text.substr(colon + 1);
  if (!digits_only(start) || !digits_only(end)) return false;
  if ((start.size() > 1 && start[0] == '0') || (end.size() > 1 && end[0] == '0')) return false;
  if (start.size() != end.size()) return start.size() < end.size();
  return start < end;
}

bool check_header_path_prefix(std::string_view text, const PathView& view) {
  const auto first = view.first_segment();
  if (!first || first->kind != PathSegmentKind::Member) return false;
  if (first->end < 3 || first->end > text.size() || !text.starts_with("$.[")) return false;
  auto quoted = parse_quoted_member(text.substr(0, first->end), 3);
  if (!quoted) return false;
  return quoted->text.size() >= 6 && quoted->text.starts_with("ovra:");
}

void check_path_limits(std::string_view text, const PathView& view, std::uint64_t index,
                       std::string_view field, const OxtLimits& limits,
                       std::vector<OxtDiagnostic>& diagnostics) {
  Findings findings(diagnostics, false);
  path_limits(text, view, index, field, limits, findings);
}

namespace testing {

OxtValidationResult validate_oxt_events_masked(std::span<const OxtEvent> events,
                                               std::string_view profile,
                                               std::optional<std::string_view> projection,
                                               const OxtLimits& limits,
                                               std::uint64_t fingerprint_mask) {
  return run_validation(TypedForm{events}, profile, projection, {}, limits, false,
                        IndexHooks{.fingerprint_mask = fingerprint_mask});
}

OxtValidationResult validate_oxt_records_masked(std::span<const OxtRecord> records,
                                                std::string_view profile,
                                                std::optional<std::string_view> projection,
                                                std::span<const std::string> extension_fields,
                                                const OxtLimits& limits,
                                                std::uint64_t fingerprint_mask) {
  return run_validation(RecordForm{records}, profile, projection, extension_fields, limits, false,
                        IndexHooks{.fingerprint_mask = fingerprint_mask});
}

OxtValidationResult validate_oxt_events_hooked(std::span<const OxtEvent> events,
                                               std::string_view profile,
                                               std::optional<std::string_view> projection,
                                               const OxtLimits& limits, const IndexHooks& hooks) {
  return run_validation(TypedForm{events}, profile, projection, {}, limits, false, hooks);
}

OxtValidationResult validate_oxt_records_hooked(std::span<const OxtRecord> records,
                                                std::string_view profile,
                                                std::optional<std::string_view> projection,
                                                std::span<const std::string> extension_fields,
                                                const OxtLimits& limits, const IndexHooks& hooks) {
  return run_validation(RecordForm{records}, profile, projection, extension_fields, limits, false,
                        hooks);
}

}  // namespace testing
}  // namespace ovra::oxt
