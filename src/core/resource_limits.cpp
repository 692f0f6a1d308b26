// Lexical resource limits: an ordered walk of the parsed bindings on an explicit stack and the
// structured-comment re-lex.
#include "core/resource_limits.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/utf8.h"
#include "core/flatten/model_view.h"
#include "core/lexer/lexer.h"
#include "core/path_text.h"

namespace ovra::core {

using namespace flatten_detail;

namespace {

std::uint64_t characters(std::string_view text) { return base::count_utf8_scalars(text); }

// The ordered walk. Tasks are pushed in reverse so they run in document order; every breach is
// reported with the span of the binding (or object member) the piece belongs to. Tasks stay
// small (the span is pointed to, inside its binding) because every value passes through one.
class LimitWalk {
 public:
  explicit LimitWalk(const CompileOptions& options) : options_(options) {}

  std::optional<Diagnostic> run(const ParsedBinding& binding) {
    tasks_.push_back({.kind = Kind::kBinding, .binding = &binding});
    while (!tasks_.empty() && !breach_.has_value()) {
      Task task = tasks_.back();
      tasks_.pop_back();
      switch (task.kind) {
        case Kind::kBinding:
          take_binding(*task.binding);
          break;
        case Kind::kEntry:
          take_entry(*task.item, *task.span);
          break;
        case Kind::kMap:
          push_map(*task.map, task.span);
          break;
        case Kind::kValue:
          take_value(*task.value, task.span);
          break;
      }
    }
    tasks_.clear();
    return std::exchange(breach_, std::nullopt);
  }

  const DocumentTally& tally() const { return tally_; }

 private:
  enum class Kind : std::uint8_t { kBinding, kEntry, kMap, kValue };
  struct Task {
    Kind kind;
    const ParsedBinding* binding = nullptr;
    const AttributeMapItem* item = nullptr;
    const AttributeMap* map = nullptr;
    const ParsedValue* value = nullptr;
    const Span* span = nullptr;
  };

  // Records a breach when `observed` is over `limit`; true when one was found.
  bool over(std::string_view name, std::uint64_t observed, std::uint64_t limit, const Span* span) {
    if (observed <= limit) return false;
    breach_ = limit_exceeded_diagnostic(name, observed, limit, *span);
    return true;
  }
  // The same for the character count of `text`, counted only when its byte length could be over
  // the limit: a text has no more characters than bytes.
  bool over_characters(std::string_view name, std::string_view text, std::uint64_t limit,
                       const Span* span) {
    if (text.size() <= limit) return false;
    const std::uint64_t observed = characters(text);
    if (observed <= limit) return false;
    breach_ = limit_exceeded_diagnostic(name, observed, limit, *span);
    return true;
  }

  void push_value(const ParsedValue& value, const Span* span) {
    tasks_.push_back({.kind = Kind::kValue, .value = &value, .span = span});
  }
  void push_map_task(const AttributeMap& map, const Span* span) {
    if (!map.empty()) tasks_.push_back({.kind = Kind::kMap, .map = &map, .span = span});
  }
  void push_map(const AttributeMap& map, const Span* span) {
    // Entries in the map's own (byte-wise) order.
    for (auto it = map.items().rbegin(); it != map.items().rend(); ++it) {
      tasks_.push_back({.kind = Kind::kEntry, .item = &*it, .span = span});
    }
  }

  void take_binding(const ParsedBinding& binding) {
    if (!binding.is_header) ++tally_.events;
    if (over_characters("max_key_segment_codepoints", binding.key,
                        options_.max_key_segment_codepoints, &binding.span)) {
      return;
    }
    push_value(binding.value, &binding.span);
    push_map_task(binding.attributes, &binding.span);
  }

  void take_entry(const AttributeMapItem& item, const Span& span) {
    if (over_characters("max_key_segment_codepoints", item.key, options_.max_key_segment_codepoints,
                        &span)) {
      return;
    }
    const AttributeEntry& entry = item.entry;
    if (entry.value) {
      tally_.attribute_values = true;
      if (entry.datatype) tally_.typed_attribute_values = true;
    }
    push_map_task(entry.object_members, &span);
    push_map_task(entry.attributes, &span);
    if (const ParsedValue* value = entry_value(entry)) push_value(*value, &span);
  }

  void push_values(const std::vector<ParsedValue>& values, const Span* span) {
    for (auto it = values.rbegin(); it != values.rend(); ++it) push_value(*it, span);
  }

  void take_value(const ParsedValue& value, const Span* span) {
    switch (value.kind()) {
      case ValueKind::kTypedValue: {
        const TypedValue& typed = *value.get_if<TypedValue>();
        push_value(*typed.value, span);
        push_map_task(typed.attributes, span);
        return;
      }
      case ValueKind::kNumberLiteral:
        over_characters("max_numeric_literal_characters", value.get_if<NumberLiteral>()->text,
                        options_.max_numeric_literal_characters, span);
        return;
      case ValueKind::kStringLiteral:
        over_characters("max_string_codepoints", value.get_if<StringLiteral>()->text,
                        options_.max_string_codepoints, span);
        return;
      case ValueKind::kSymbolicLiteral:
        over_characters("max_string_codepoints", value.get_if<SymbolicLiteral>()->text,
                        options_.max_string_codepoints, span);
        return;
      case ValueKind::kNodeLiteral: {
        const NodeLiteral& node = *value.get_if<NodeLiteral>();
        tally_.events += node.children.size();
        if (over_characters("max_key_segment_codepoints", node.tag,
                            options_.max_key_segment_codepoints, span)) {
          return;
        }
        push_values(node.children, span);
        for (auto it = node.attribute_blocks.rbegin(); it != node.attribute_blocks.rend(); ++it) {
          push_map_task(*it, span);
        }
        return;
      }
      case ValueKind::kListNode: {
        const auto& items = value.get_if<ListNode>()->items;
        tally_.events += items.size();
        if (!over("max_list_items", items.size(), options_.max_list_items, span)) {
          push_values(items, span);
        }
        return;
      }
      case ValueKind::kTupleLiteral: {
        const auto& items = value.get_if<TupleLiteral>()->items;
        tally_.events += items.size();
        if (!over("max_tuple_items", items.size(), options_.max_tuple_items, span)) {
          push_values(items, span);
        }
        return;
      }
      case ValueKind::kObjectNode: {
        const auto& members = value.get_if<ObjectNode>()->members;
        if (!tally_.repeated_member_keys) tally_.repeated_member_keys = members_repeat_a_key(members);
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
          tasks_.push_back({.kind = Kind::kBinding, .binding = &*it});
        }
        return;
      }
      case ValueKind::kCloneReference:
      case ValueKind::kPointerReference: {
        tally_.has_references = true;
        const std::vector<ReferenceSegment>& path = *reference_path(value);
        if (!over("max_path_depth", path.size(), options_.max_path_depth, span)) {
          over_characters("max_path_characters", reference_path_text(path),
                          options_.max_path_characters, span);
        }
        return;
      }
      default:
        return;
    }
  }

  const CompileOptions& options_;
  std::vector<Task> tasks_;
  std::optional<Diagnostic> breach_;
  DocumentTally tally_;
};

// True when some slash is followed by a structured block opener character, or by a second
// slash and a structured line marker: without one, no structured comment exists.
bool may_open_structured_comment(std::string_view source) {
  constexpr std::string_view kBlockMarks = "#@?([{";
  constexpr std::string_view kLineMarks = "!#(?@[{";
  for (std::size_t at = source.find('/'); at != std::string_view::npos;
       at = source.find('/', at + 1)) {
    if (at + 1 >= source.size()) break;
    char next = source[at + 1];
    if (kBlockMarks.find(next) != std::string_view::npos) return true;
    if (next == '/' && at + 2 < source.size() &&
        kLineMarks.find(source[at + 2]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Re-lexes the source for the first structured comment over the limit, in pieces cut at
// character boundaries; the lexer's tokens and findings are dropped as they come.
std::optional<Diagnostic> check_structured_comment_limit(std::string_view source,
                                                         const CompileOptions& options) {
  constexpr std::size_t kPiece = 8192;
  Lexer lexer = new_structured_comment_lexer(options);
  while (!source.empty()) {
    std::size_t cut = std::min(kPiece, source.size());
    while (cut < source.size() && cut > 0 &&
           base::is_utf8_continuation(static_cast<unsigned char>(source[cut]))) {
      --cut;
    }
    if (cut == 0) cut = std::min(kPiece, source.size());  // not UTF-8 there: push as it is
    lexer_push(lexer, source.substr(0, cut));
    source.remove_prefix(cut);
  }
  lexer_finish(lexer);
  const std::optional<StructuredCommentBreach>& breach = lexer.breach();
  if (!breach.has_value()) return std::nullopt;
  return limit_exceeded_diagnostic("max_structured_comment_characters", breach->observed,
                                   breach->limit, Span{breach->start, breach->end});
}

}  // namespace

bool members_repeat_a_key(const std::vector<ParsedBinding>& members) {
  constexpr std::size_t kPairwiseLimit = 16;
  if (members.size() <= kPairwiseLimit) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (members[i].key == members[j].key) return true;
      }
    }
    return false;
  }
  absl::flat_hash_set<absl::string_view> seen;
  seen.reserve(members.size());
  for (const ParsedBinding& member : members) {
    if (!seen.insert(absl::string_view(member.key.data(), member.key.size())).second) return true;
  }
  return false;
}

std::optional<Diagnostic> check_binding_limits(const ParsedBinding& binding,
                                               const CompileOptions& options) {
  return LimitWalk(options).run(binding);
}

std::optional<Diagnostic> check_resource_limits(std::string_view source,
                                                const std::vector<ParsedBinding>& bindings,
                                                const CompileOptions& options,
                                                DocumentTally* tally) {
  LimitWalk walk(options);
  for (const ParsedBinding& binding : bindings) {
    if (auto breach = walk.run(binding)) return breach;
  }
  if (tally != nullptr) *tally = walk.tally();
  return check_structured_comments(source, options);
}

std::optional<Diagnostic> check_structured_comments(std::string_view source,
                                                    const CompileOptions& options) {
  // The re-lex can only find a breach when some comment could hold more characters than the
  // limit and some slash could open a structured comment; both are cheap to rule out first.
  if (source.size() <= options.max_structured_comment_characters) return std::nullopt;
  if (!may_open_structured_comment(source)) return std::nullopt;
  return check_structured_comment_limit(source, options);
}

}  // namespace ovra::core
