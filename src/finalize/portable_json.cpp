// Portable JSON: a validated OXT record stream becomes one JSON value. The records are indexed
// once per address plane by path (entries and child lists); every value is then read from its
// record's fields by name. Walks run on heap frames, as native finalization does.
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "finalize/finalize.h"
#include "finalize/finalize_support.h"
#include "finalize/task.h"
#include "oxt/canonical_path.h"
#include "oxt/validate.h"

namespace ovra::finalize {

using detail::FinalizeCode;
using detail::Task;

namespace {

// Turns validated records into a JSON document, or into an empty skeleton when validation or the
// profile check leaves an error. materialize_portable_json runs those checks, then builds a
// PortableMaterializer, whose constructor fills both trees before run() picks planes by scope. The
// walk goes down through member_value and value to scalar, object, indexed, node or clone, while
// attributes are gathered separately into "@" objects beside the values. Clones share a depth
// count, a table of open targets and one running weight total. Problems go to the shared findings,
// and the walk carries on with a substitute value or without the item.
absl::string_view av(std::string_view text) { return {text.data(), text.size()}; }

// The form of a path's last segment: .name is a member, .@.name an attribute and [3] an index.
enum class SegmentKind : std::uint8_t { kMember, kAttribute, kIndex };

// One indexed record. kind and key describe the last path segment alone; the segments before it
// are found again through the parent's child list.
struct PortableEntry {
  SegmentKind kind = SegmentKind::kMember;
  std::string key;        // decoded name, or the index digits
  // Views the record's own text, so the records must outlive the entry.
  std::string_view path;  // the record's whole path text
  std::uint32_t record = 0;
  // Both trees number their entries in one shared vector, so this flag tells children() which tree
  // to search.
  bool header_plane = false;
};

using ChildList = std::vector<std::uint32_t>;  // entry numbers, in record order

// The keys of both maps are views into record text. A parent can have children here without an
// entry of its own, as "$" does.
struct PortableTree {
  absl::flat_hash_map<absl::string_view, std::uint32_t> entries;  // path text to entry
  absl::flat_hash_map<absl::string_view, ChildList> children;     // parent text to children
};

// A member name at `at`: a bare identifier, or ["..."] read as a JSON string; with the offset
// after it.
std::optional<std::pair<std::string, std::size_t>> parse_member_name(std::string_view text,
                                                                     std::size_t at) {
  if (at < text.size() && text[at] == '[') {
    // Starts past the opening bracket and quote. For $.["a b"] with at = 2, the scan starts at 4,
    // stops on the quote at 7, and the returned offset is 9.
    std::size_t i = at + 2;
    if (at + 1 >= text.size() || text[at + 1] != '"') return std::nullopt;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    // A trailing backslash can carry i one past the end, hence >= and not ==. The closing quote
    // must be followed directly by the bracket.
    if (i >= text.size() || i + 1 >= text.size() || text[i + 1] != ']') return std::nullopt;
    // The text is cut just after the closing quote, and the offset passed is that of the opening
    // quote.
    auto decoded = oxt::parse_quoted_member(text.substr(0, i + 1), at + 1);
    if (!decoded) return std::nullopt;
    return std::pair{std::move(decoded->text), i + 2};
  }
  std::size_t i = at;
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (i < text.size() && word(text[i])) ++i;
  // Rejects an empty name and one that starts with a digit; digits are accepted from the second
  // character on.
  if (i == at || (text[at] >= '0' && text[at] <= '9')) return std::nullopt;
  return std::pair{std::string(text.substr(at, i - at)), i};
}

// Ordered by index value: a shorter index text first, equal lengths bytewise.
bool index_less(std::string_view a, std::string_view b) {
  // Gives numeric order without parsing, so an index of any length works: "9" sorts before "10" by
  // size. This holds because build_tree refuses leading zeros.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Drops a leading "$." for display: "~" with "$.a.b" gives "~a.b", while "$[0]" keeps its root and
// gives "~$[0]".
std::string shown_target(std::string_view sigil, std::string_view target) {
  std::string out(sigil);
  out.append(target.size() > 1 && target.starts_with("$.") ? target.substr(2) : target);
  return out;
}

// Holds references to the options, the arena and the findings, and views into the records, so all
// of them must outlive it. Its coroutines suspend in the middle of loops over entries and child
// lists, which works because neither changes after construction.
class PortableMaterializer {
 public:
  PortableMaterializer(std::span<const oxt::OxtRecord> records, const PortableJsonOptions& options,
                       JsonDocument& document, detail::Findings& findings)
      : records_(records),
        options_(options),
        arena_(document.arena()),
        findings_(findings),
        weight_bound_(
            detail::effective_bound(options.max_materialized_weight, kMaterializedWeightCeiling)),
        depth_bound_(detail::effective_bound(options.max_reference_depth, kReferenceDepthCeiling)) {
    // Runs in the body, once all members exist, since both calls append to the shared entries_.
    build_tree("path", false, path_tree_);
    build_tree("header", true, header_tree_);
  }

  // PromiseBase::operator new calls this on the owning object to place each coroutine frame, so
  // every coroutine here has to be a non-static member.
  detail::FrameStack& frames() { return frames_; }

  Task<JsonValue> run() {
    const core::DocumentScope scope = options_.scope;
    // Both planes start as empty objects, so a full document has both keys even when the header is
    // not read.
    JsonValue payload = arena_.object({});
    JsonValue header = arena_.object({});
    if (scope != core::DocumentScope::kHeader) payload = co_await root(false);
    // The header plane is read only under the document projection; with another projection, or
    // none, the header stays {}.
    if (scope != core::DocumentScope::kPayload && options_.projection &&
        *options_.projection == oxt::kDocumentProjection) {
      header = co_await root(true);
    }
    if (scope == core::DocumentScope::kPayload) co_return payload;
    if (scope == core::DocumentScope::kHeader) co_return header;
    detail::ObjectBuilder full;
    full.append_new(arena_, "header", header);
    full.append_new(arena_, "payload", payload);
    co_return full.build(arena_);
  }

 private:
  // ---- The record tree ----------------------------------------------------------------------

  void build_tree(std::string_view field, bool header_plane, PortableTree& tree) {
    for (std::uint32_t index = 0; index < records_.size(); ++index) {
      const std::optional<std::string_view> path = oxt::record_get_field(records_[index], field);
      // The bare root "$" is skipped too, so it never gets an entry; root() finds its children by
      // the text "$".
      if (!path || path->size() < 2 || (*path)[0] != '$') continue;
      std::size_t at = 1;
      // Follows the start of the latest segment, so after the loop the text before it is the
      // parent path. For $.a[3] it ends at 3, giving the parent "$.a", the kind kIndex and the key
      // "3".
      std::size_t parent_end = 1;
      PortableEntry entry;
      bool ok = true;
      while (at < path->size()) {
        parent_end = at;
        const std::string_view rest = path->substr(at);
        // Must be tested before the plain "." case, which also matches this text but would then
        // fail on "@" as a name.
        if (rest.starts_with(".@.")) {
          auto name = parse_member_name(*path, at + 3);
          if (!name) {
            ok = false;
            break;
          }
          entry.kind = SegmentKind::kAttribute;
          entry.key = std::move(name->first);
          at = name->second;
        } else if (rest.starts_with("[")) {
          // A quoted name is read only after "." or ".@.", so a bracket met here must hold an
          // index.
          const std::size_t close = path->find(']', at);
          if (close == std::string_view::npos) {
            ok = false;
            break;
          }
          const std::string_view digits = path->substr(at + 1, close - at - 1);
          const bool all_digits =
              !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                             [](char c) { return c >= '0' && c <= '9'; });
          // Refuses "01" but keeps "0". Each index then has one spelling, which index_less and the
          // comparison in indexed() both rely on.
          if (!all_digits || (digits.size() > 1 && digits[0] == '0')) {
            ok = false;
            break;
          }
          entry.kind = SegmentKind::kIndex;
          entry.key = std::string(digits);
          at = close + 1;
        } else if (rest.starts_with(".")) {
          auto name = parse_member_name(*path, at + 1);
          if (!name) {
            ok = false;
            break;
          }
          entry.kind = SegmentKind::kMember;
          entry.key = std::move(name->first);
          at = name->second;
        } else {
          ok = false;
          break;
        }
      }
      // A path that does not parse drops its record from this tree without a finding.
      if (!ok) continue;
      entry.path = *path;
      entry.record = index;
      entry.header_plane = header_plane;
      // Taken before the push, so it is the position the new entry is about to get.
      const auto number = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back(std::move(entry));
      // With a repeated path, the later record wins this lookup, while the child list below keeps
      // both numbers.
      tree.entries.insert_or_assign(av(*path), number);
      // Children are filed by parent text, so a child may come before its parent in the record
      // stream.
      tree.children[av(path->substr(0, parent_end))].push_back(number);
    }
  }

  const PortableEntry& entry(std::uint32_t number) const { return entries_[number]; }
  const oxt::OxtRecord& record_of(std::uint32_t number) const {
    return records_[entries_[number].record];
  }
  // A record without a kind reads as "", which matches no known kind and ends in scalar() as an
  // unsupported one.
  std::string_view kind_text(std::uint32_t number) const {
    return oxt::record_get_field(record_of(number), "kind").value_or("");
  }
  std::string_view value_text(std::uint32_t number) const {
    return oxt::record_get_field(record_of(number), "value").value_or("");
  }
  // Returns a reference, so an entry without children needs a list that outlives the call;
  // kNoChildren serves for that.
  const ChildList& children(std::uint32_t number) const {
    const PortableEntry& e = entries_[number];
    const PortableTree& tree = e.header_plane ? header_tree_ : path_tree_;
    const auto it = tree.children.find(av(e.path));
    return it == tree.children.end() ? kNoChildren : it->second;
  }

  // On false the finding is already reported, and callers skip the member together with its
  // annotation.
  bool key_allowed(std::string_view key, std::string_view path) {
    if (!is_reserved_json_key(key)) return true;
    findings_.report(FinalizeCode::kReservedKey, {key}, path);
    return false;
  }

  // ---- Values -------------------------------------------------------------------------------

  static bool is_composite(std::string_view kind) {
    // Must list the same kinds that value() dispatches on. A composite left out here would go from
    // member_value straight to scalar() and be reported as unsupported.
    return kind == "ObjectNode" || kind == "ListNode" || kind == "TupleLiteral" ||
           kind == "NodeLiteral" || kind == "CloneReference";
  }

  Task<JsonValue> root(bool header_plane) {
    const PortableTree& tree = header_plane ? header_tree_ : path_tree_;
    detail::ObjectBuilder object;
    detail::ObjectBuilder annotations;
    // The root has no entry number, so it cannot go through object() and looks up its child list
    // by text instead.
    const auto it = tree.children.find("$");
    if (it != tree.children.end()) {
      for (const std::uint32_t child : it->second) {
        if (entry(child).kind != SegmentKind::kMember) continue;
        std::string_view key = entry(child).key;
        // Header names lose a leading "ovra:", five characters, before the reserved-key test, so
        // that test sees the key as it will be written.
        if (header_plane && key.starts_with("ovra:")) key.remove_prefix(5);
        if (!key_allowed(key, entry(child).path)) continue;
        object.insert(arena_, key, co_await member_value(child));
        if (!may_annotate(child)) continue;
        if (std::optional<JsonValue> note = co_await annotation(child)) {
          annotations.insert(arena_, key, *note);
        }
      }
    }
    // Notes on members share one sibling object keyed by member name. A member $.a of 5 with
    // $.a.@.unit of "kg" gives {"a":5,"@":{"a":{"unit":"kg"}}}.
    if (!annotations.empty()) object.append_new(arena_, "@", annotations.build(arena_));
    co_return object.build(arena_);
  }

  // Clone targets also enter here and may be of any kind, so whatever is not composite falls
  // through to scalar().
  Task<JsonValue> value(std::uint32_t number) {
    const std::string_view kind = kind_text(number);
    if (kind == "ObjectNode") co_return co_await object(number);
    if (kind == "ListNode" || kind == "TupleLiteral") co_return co_await indexed(number);
    if (kind == "NodeLiteral") co_return co_await node(number);
    if (kind == "CloneReference") co_return co_await clone(number);
    co_return scalar(number, kind);
  }

  // An ordinary function and not a coroutine, since a scalar has nothing to await. Each kind gives
  // a value even when it also reports a finding.
  JsonValue scalar(std::uint32_t number, std::string_view kind) {
    const std::string_view text = value_text(number);
    const std::string_view path = entry(number).path;
    if (kind == "StringLiteral" || kind == "HexLiteral" || kind == "EncodingLiteral" ||
        kind == "SeparatorLiteral" || kind == "DateLiteral" || kind == "TimeLiteral" ||
        kind == "DateTimeLiteral" || kind == "WTCDateTimeLiteral" ||
        kind == "KivroAddressLiteral") {
      return arena_.string(text);
    }
    if (kind == "NumberLiteral") return number_value(text, path);
    // JSON has no number for these, so the source text is kept as a string and the loss is
    // reported.
    if (kind == "InfinityLiteral" || kind == "NaNLiteral") {
      findings_.report(
          kind == "NaNLiteral" ? FinalizeCode::kPortableNaN : FinalizeCode::kPortableInfinity,
          {kind, text}, path);
      return arena_.string(text);
    }
    if (kind == "SymbolicLiteral") {
      findings_.report(FinalizeCode::kProfileSymbol, {text}, path);
      return arena_.string(text);
    }
    if (kind == "NullLiteral") {
      // Only "none" becomes a JSON null. Other nulls turn into strings starting with "!", such as
      // "!notSet", so they stay distinct from it.
      if (text == "none") return JsonValue();
      findings_.report(FinalizeCode::kPortableNull, {text}, path);
      if (text == "notApplicable" || text == "tombstone" || text == "notSet") {
        return arena_.string("!" + std::string(text));
      }
      return arena_.string("!" + base::json_string_literal(text));
    }
    // Any text other than "true" reads as false; the toggle below treats "on" and "yes" the same
    // way.
    if (kind == "BooleanLiteral") return JsonValue::boolean(text == "true");
    if (kind == "ToggleLiteral") return JsonValue::boolean(text == "on" || text == "yes");
    if (kind == "RadixLiteral") {
      const std::string digits = detail::remove_underscores(text);
      // Without a usable declared radix the digits go unchecked. Even digits beyond the radix are
      // still returned, next to the finding.
      if (const std::optional<unsigned> radix = declared_radix(number)) {
        if (detail::radix_digits_exceed(digits, *radix)) {
          findings_.report(FinalizeCode::kPortableRadix, {*radix, digits}, path);
        }
      }
      return arena_.string(digits);
    }
    // node() reads its head directly, so a head arrives here only when it is asked for as a value,
    // for example as a clone target.
    if (kind == "NodeHead") {
      findings_.report(FinalizeCode::kOrphanNodeHead, {}, path);
      return arena_.string(text);
    }
    if (kind == "PointerReference") {
      const std::string shown = shown_target("~>", text);
      findings_.report(FinalizeCode::kPointerSymbolic, {shown}, path);
      return arena_.string(shown);
    }
    // The null is a placeholder that keeps the member or list position in the output.
    findings_.report(FinalizeCode::kUnsupportedOxtKind, {kind}, path);
    return JsonValue();
  }

  // Yields a JSON number only within plus or minus 9007199254740991, the range in which a double
  // holds every integer exactly. Anything else stays a string and is reported.
  JsonValue number_value(std::string_view text, std::string_view path) {
    const std::string cleaned = detail::remove_underscores(text);
    std::string_view digits = cleaned;
    const bool has_sign = !digits.empty() && (digits[0] == '+' || digits[0] == '-');
    if (has_sign) digits.remove_prefix(1);
    const bool integer = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    bool safe = false;
    if (integer) {
      // For all zeros the search returns npos, which min turns into the full length; the
      // significant part is then empty and passes.
      const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
      const std::string_view significant = digits.substr(first);
      // Fewer than 16 digits always fit, and at exactly 16 the byte order equals numeric order. So
      // 9007199254740991 passes and 9007199254740992 does not.
      safe = significant.size() < 16 ||
             (significant.size() == 16 && significant <= "9007199254740991");
    } else {
      // Fractions and exponents are judged by their double value, so 1e20 is out of range although
      // its text is short.
      const std::optional<double> real = detail::read_double(cleaned);
      safe = real && std::isfinite(*real) && std::fabs(*real) <= 9007199254740991.0;
    }
    // Range alone is not enough: 007 passes the digit test above, but JSON forbids leading zeros.
    if (safe && detail::is_json_number_text(cleaned)) {
      // The range test bounds the magnitude far below the int64 limit.
      if (integer) return JsonValue::integer(*detail::read_int64(cleaned));
      return JsonValue::number(*detail::read_double(cleaned));
    }
    findings_.report(FinalizeCode::kPortableUnsafeNumber, {text}, path);
    // Returns the original text with any underscores, not the stripped copy.
    return arena_.string(text);
  }

  // A datatype name that itself fixes a radix comes first; otherwise the datatype must be "radix"
  // with a numeric first clarifier. An empty result means the caller has no radix to check
  // against.
  std::optional<unsigned> declared_radix(std::uint32_t number) const {
    const oxt::OxtRecord& record = record_of(number);
    const std::optional<std::string_view> name = oxt::record_get_field(record, "datatype");
    if (!name) return std::nullopt;
    if (const std::optional<unsigned> named = detail::named_radix(*name)) return named;
    if (*name != "radix" || !record.datatype || record.datatype->clarifiers.empty()) {
      return std::nullopt;
    }
    const oxt::OxtClarifier& clarifier = record.datatype->clarifiers.front();
    if (!clarifier.numeric) return std::nullopt;
    std::string_view digits = clarifier.text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      // Leading zeros are allowed; anything past three significant digits is out of range.
      if (value > 64) return std::nullopt;
      // The test above keeps value at 64 or less before this step, so it peaks at 64 * 10 + 9 =
      // 649 and cannot overflow.
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Catches what the loop lets through: "100" reaches 100 on its last digit and is refused here,
    // while "1000" is stopped inside the loop.
    if (value < 2 || value > 64) return std::nullopt;
    return value;
  }

  // Writes members and their notes only. The object's own attributes are left to whoever holds it,
  // through annotation().
  Task<JsonValue> object(std::uint32_t number) {
    detail::ObjectBuilder out;
    detail::ObjectBuilder annotations;
    for (const std::uint32_t child : children(number)) {
      if (entry(child).kind != SegmentKind::kMember) continue;
      if (!key_allowed(entry(child).key, entry(child).path)) continue;
      out.insert(arena_, entry(child).key, co_await member_value(child));
      if (!may_annotate(child)) continue;
      if (std::optional<JsonValue> note = co_await annotation(child)) {
        annotations.insert(arena_, entry(child).key, *note);
      }
    }
    if (!annotations.empty()) out.append_new(arena_, "@", annotations.build(arena_));
    co_return out.build(arena_);
  }

  // Only attributes, or items of a container or node, make an annotation.
  bool may_annotate(std::uint32_t number) const {
    const std::string_view kind = kind_text(number);
    // A cheap filter that spares a coroutine frame. True is no promise: a list without attributes
    // still gets an empty result from annotation().
    if (kind == "ListNode" || kind == "TupleLiteral" || kind == "NodeLiteral") return true;
    // An object qualifies by its own attributes alone, since object() has already written the
    // notes of its members.
    for (const std::uint32_t child : children(number)) {
      if (entry(child).kind == SegmentKind::kAttribute) return true;
    }
    return false;
  }

  // A child's value: scalars directly, composites through their own frame.
  Task<JsonValue> member_value(std::uint32_t number) {
    const std::string_view kind = kind_text(number);
    if (!is_composite(kind)) co_return scalar(number, kind);
    co_return co_await value(number);
  }

  // Attributes can carry attributes, so this and annotation() call each other; each round moves to
  // a longer path, which ends the recursion.
  Task<std::optional<JsonValue>> attributes(std::uint32_t number) {
    detail::ObjectBuilder out;
    detail::ObjectBuilder nested;
    for (const std::uint32_t child : children(number)) {
      if (entry(child).kind != SegmentKind::kAttribute) continue;
      if (!key_allowed(entry(child).key, entry(child).path)) continue;
      out.insert(arena_, entry(child).key, co_await member_value(child));
      if (!may_annotate(child)) continue;
      if (std::optional<JsonValue> note = co_await annotation(child)) {
        nested.insert(arena_, entry(child).key, *note);
      }
    }
    if (!nested.empty()) out.append_new(arena_, "@", nested.build(arena_));
    // Also covers the case where every attribute had a reserved key.
    if (out.empty()) co_return std::nullopt;
    co_return out.build(arena_);
  }

  // Joins the entry's own attributes with those of its items, the latter under "@items" by index.
  // A lone $.l[1].@.u of "x" gives {"@items":{"1":{"u":"x"}}} for $.l.
  Task<std::optional<JsonValue>> annotation(std::uint32_t number) {
    std::optional<JsonValue> own = co_await attributes(number);
    const std::string_view kind = kind_text(number);
    std::vector<std::uint32_t> items;
    if (kind == "ListNode" || kind == "TupleLiteral") {
      items = children(number);
    } else if (kind == "NodeLiteral") {
      // A node's items sit one level lower, under its head, so they are collected from the
      // children of each child.
      for (const std::uint32_t head : children(number)) {
        const ChildList& below = children(head);
        items.insert(items.end(), below.begin(), below.end());
      }
    }
    detail::ObjectBuilder by_index;
    for (const std::uint32_t item : items) {
      if (entry(item).kind != SegmentKind::kIndex) continue;
      if (std::optional<JsonValue> item_attributes = co_await attributes(item)) {
        by_index.insert(arena_, entry(item).key, *item_attributes);
      }
    }
    // Passes on the own attributes as they are, which may be nothing at all.
    if (by_index.empty()) co_return own;
    detail::ObjectBuilder out;
    // The own attributes are already a finished value, so their members are copied into a new
    // builder to make room for "@items".
    if (own) {
      for (const JsonMember& member : own->members())
        out.append_new(arena_, member.key, member.value);
    }
    out.insert(arena_, "@items", by_index.build(arena_));
    co_return out.build(arena_);
  }

  Task<JsonValue> indexed(std::uint32_t number) {
    std::vector<std::uint32_t> items;
    for (const std::uint32_t child : children(number)) {
      if (entry(child).kind == SegmentKind::kIndex) items.push_back(child);
    }
    // Child lists are in record order, so the items are sorted by index before gaps are looked
    // for.
    std::stable_sort(items.begin(), items.end(), [&](std::uint32_t a, std::uint32_t b) {
      return index_less(entry(a).key, entry(b).key);
    });
    std::vector<JsonValue> out;
    out.reserve(items.size());
    std::string expected;
    for (const std::uint32_t item : items) {
      expected.clear();
      base::append_json_uint(expected, out.size());
      // The next index must equal the count written so far. Keys 0, 2, 3 give one element and two
      // findings, because after a gap the count no longer moves. A repeated 0 is reported, and a
      // following 1 still fits.
      if (entry(item).key != expected) {
        findings_.report(FinalizeCode::kNonContiguousIndex, {entry(item).key}, entry(number).path);
        continue;
      }
      out.push_back(co_await member_value(item));
    }
    co_return arena_.array(out);
  }

  Task<JsonValue> node(std::uint32_t number) {
    std::vector<std::uint32_t> heads;
    for (const std::uint32_t child : children(number)) {
      if (entry(child).kind == SegmentKind::kIndex) heads.push_back(child);
    }
    // The JSON form has room for one head, so a node with none, several or one of another kind
    // becomes null with a finding.
    if (heads.size() != 1 || entry(heads[0]).key != "0" || kind_text(heads[0]) != "NodeHead") {
      findings_.report(FinalizeCode::kUnrepresentableNodeHeads, {}, entry(number).path);
      co_return JsonValue();
    }
    const std::uint32_t head = heads[0];
    detail::ObjectBuilder out;
    out.append_new(arena_, "$node", arena_.string(value_text(head)));
    // These attributes belong to the head; those on the node itself go into the note its holder
    // writes.
    if (std::optional<JsonValue> head_attributes = co_await attributes(head)) {
      out.append_new(arena_, "@", *head_attributes);
    }
    // Items hang below the head and not below the node, so the head's number is passed.
    out.append_new(arena_, "$children", co_await indexed(head));
    co_return out.build(arena_);
  }

  // ---- References ---------------------------------------------------------------------------

  Task<JsonValue> clone(std::uint32_t number) {
    const std::string_view target = value_text(number);
    const std::string_view path = entry(number).path;
    const std::string shown = shown_target("~", target);
    // Targets are looked up in the path plane even when the clone itself stands in the header.
    const auto found = path_tree_.entries.find(av(target));
    if (found == path_tree_.entries.end()) {
      findings_.report(FinalizeCode::kCloneUnavailable, {shown}, path);
      co_return arena_.string(shown);
    }
    // If $.a clones $.b and $.b clones $.a, expanding $.a opens $.b, then $.a, then meets $.b
    // still open and stops with "~b". The count is compared because closed targets stay in the map
    // at zero.
    if (const auto open = on_stack_.find(av(target)); open != on_stack_.end() && open->second > 0) {
      findings_.report(FinalizeCode::kPortableCycle, {target}, path);
      co_return arena_.string(shown);
    }
    // Counts nested expansions, not clones in total: with a bound of 2, a third level is refused
    // and reported as 3.
    if (stack_depth_ >= depth_bound_) {
      findings_.report(FinalizeCode::kPortableDepthExceeded,
                       {static_cast<std::uint64_t>(stack_depth_ + 1), depth_bound_}, path);
      co_return arena_.string(shown);
    }
    // Weighed before expansion, so a target over budget is never built.
    const std::uint64_t weight = co_await weight_of(found->second);
    const std::uint64_t total = detail::saturating_add(accumulated_weight_, weight);
    if (total > weight_bound_) {
      findings_.report(FinalizeCode::kBudgetExceeded, {target, total, weight_bound_}, path);
      co_return arena_.string(shown);
    }
    // Grows over the whole run and is never given back. With a bound of 5 and a target of weight
    // 3, the first clone leaves 3 and the second is refused at 6, but a later one of weight 2
    // still fits.
    accumulated_weight_ = total;
    ++on_stack_[av(target)];
    ++stack_depth_;
    // The target counts as open for exactly this await, which is how clones nested inside it see
    // it.
    const JsonValue result = co_await value(found->second);
    --stack_depth_;
    // Looked up afresh, because nested clones may have inserted keys and moved the map's slots.
    --on_stack_[av(target)];
    co_return result;
  }

  // Estimates a value's size with clones expanded, without building anything. A list of one scalar
  // and a clone of a two-scalar object weighs 1 + 2 = 3.
  Task<std::uint64_t> weight_of(std::uint32_t number) {
    const absl::string_view path = av(entry(number).path);
    if (const auto memo = weight_memo_.find(path); memo != weight_memo_.end()) {
      co_return memo->second;
    }
    // An entry met again while still being weighed counts as 1, which ends the recursion on clone
    // cycles.
    if (visiting_.contains(path)) co_return 1;
    visiting_.emplace(path, true);
    const std::string_view kind = kind_text(number);
    std::uint64_t weight = 1;
    if (kind == "ListNode" || kind == "ObjectNode" || kind == "TupleLiteral") {
      weight = 0;
      for (const std::uint32_t child : children(number)) {
        // Chained clones can double the weight at each level, so the sum saturates and does not
        // wrap back under the bound.
        weight = detail::saturating_add(weight, co_await weight_of(child));
      }
    } else if (kind == "NodeLiteral") {
      weight = 0;
      for (const std::uint32_t head : children(number)) {
        // Each direct child of a node adds 1 for itself, on top of what lies below it.
        weight = detail::saturating_add(weight, 1);
        for (const std::uint32_t item : children(head)) {
          weight = detail::saturating_add(weight, co_await weight_of(item));
        }
      }
    } else if (kind == "CloneReference") {
      // A clone weighs as much as its target, or 1 when the target cannot be found.
      const auto found = path_tree_.entries.find(av(value_text(number)));
      if (found != path_tree_.entries.end()) weight = co_await weight_of(found->second);
    }
    visiting_.erase(path);
    weight_memo_.insert_or_assign(path, weight);
    co_return weight;
  }

  static inline const ChildList kNoChildren{};

  std::span<const oxt::OxtRecord> records_;
  const PortableJsonOptions& options_;
  JsonArena& arena_;
  detail::Findings& findings_;
  detail::FrameStack frames_;
  // Filled only during construction, so references to entries and views of their keys stay valid
  // across awaits.
  std::vector<PortableEntry> entries_;
  PortableTree path_tree_;
  PortableTree header_tree_;
  absl::flat_hash_map<absl::string_view, std::uint32_t> on_stack_;  // clone targets open
  std::uint64_t stack_depth_ = 0;
  absl::flat_hash_map<absl::string_view, std::uint64_t> weight_memo_;
  // Used as a set: presence of the path matters, not the bool.
  absl::flat_hash_map<absl::string_view, bool> visiting_;
  std::uint64_t accumulated_weight_ = 0;
  std::uint64_t weight_bound_;
  std::uint64_t depth_bound_;
};

// Carries over the code, message and path, and leaves the other diagnostic fields at their
// defaults.
core::Diagnostic oxt_finding_to_diagnostic(const oxt::OxtDiagnostic& finding) {
  core::Diagnostic diagnostic;
  diagnostic.code = finding.code;
  diagnostic.message = finding.message;
  diagnostic.path = finding.path;
  return diagnostic;
}

}  // namespace

PortableJsonOptions portable_json_default_options() { return PortableJsonOptions{}; }

// Takes the options by value; the materializer and the projection view below refer to this copy,
// which lives until the return.
FinalizeResult materialize_portable_json(std::span<const oxt::OxtRecord> records,
                                         PortableJsonOptions options) {
  FinalizeResult result;
  detail::Findings findings(options.mode);
  const std::optional<std::string_view> projection =
      options.projection ? std::optional<std::string_view>(*options.projection) : std::nullopt;
  const oxt::OxtValidationResult validation = oxt::validate_oxt_records(
      records, options.profile, projection, options.registered_fields, options.limits);
  for (const oxt::OxtDiagnostic& finding : validation.diagnostics) {
    findings.add_error(oxt_finding_to_diagnostic(finding));
  }
  if (options.profile != oxt::kCompleteProfile) {
    findings.report(FinalizeCode::kPartialOxtUnsupported, {oxt::kCompleteProfile, options.profile},
                    std::nullopt);
  }
  // Nothing is materialized after an error, so the walk can rely on validated records. The caller
  // still gets a root: {"header":{},"payload":{}} for the full scope, otherwise {}.
  if (findings.has_errors()) {
    detail::ObjectBuilder empty;
    JsonArena& arena = result.value.arena();
    if (options.scope == core::DocumentScope::kFull) {
      empty.append_new(arena, "header", arena.object({}));
      empty.append_new(arena, "payload", arena.object({}));
    }
    result.value.set_root(empty.build(arena));
  } else {
    PortableMaterializer materializer(records, options, result.value, findings);
    // The first run() only creates the suspended task, and the second drives it to its end. The
    // materializer must outlive that task, whose frames lie in its frame stack.
    result.value.set_root(materializer.run().run());
  }
  // Taken last, since the walk itself adds findings.
  result.errors = findings.take_errors();
  result.warnings = findings.take_warnings();
  return result;
}

}  // namespace ovra::finalize
