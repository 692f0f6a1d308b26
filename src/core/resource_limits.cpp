// Lexical resource limits: an ordered visitor of the tree walk over the parsed bindings, and the
// structured-comment re-lex.
#include "core/resource_limits.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/utf8.h"
#include "core/flatten/model_view.h"
#include "core/flatten/tree_walk.h"
#include "core/lexer/lexer.h"
#include "core/path_text.h"

namespace ovra::core {

using namespace flatten_detail;

namespace {

std::uint64_t characters(std::string_view text) { return base::count_utf8_scalars(text); }

// The ordered walk, in document order: a binding's attribute block before its value, a typed
// value's block before what it wraps, a node's block before its children, an entry's value before
// its nested block and members. Every breach is reported with the span of the binding (or object
// member) the piece belongs to; the first one ends the walk.
class LimitWalk {
 public:
  struct State {
    const Span* span = nullptr;  // of the binding the frame's parts belong to
  };
  static constexpr tree_walk::Policy kPolicy{.typed = tree_walk::Typed::kParts, .attributes = true};

  explicit LimitWalk(const CompileOptions& options) : options_(options) {}

  std::optional<Diagnostic> run(const ParsedBinding* bindings, std::size_t count) {
    tree_walk::TreeWalk<LimitWalk> walk;
    walk.start_bindings(bindings, count, {}, *this);
    walk.run(*this);
    return std::exchange(breach_, std::nullopt);
  }

  const DocumentTally& tally() const { return tally_; }

  bool enter_binding(const ParsedBinding& binding, const ParsedValue&, State&, State& child) {
    if (!binding.is_header) ++tally_.events;
    child.span = &binding.span;
    return !over_characters("max_key_segment_codepoints", binding.key,
                            options_.max_key_segment_codepoints, &binding.span);
  }

  bool enter_entry(const std::string& key, const AttributeEntry& entry, State& parent,
                   State& child) {
    child = parent;
    if (over_characters("max_key_segment_codepoints", key, options_.max_key_segment_codepoints,
                        parent.span)) {
      return false;
    }
    if (entry.value) {
      tally_.attribute_values = true;
      if (entry.datatype) tally_.typed_attribute_values = true;
    }
    return true;
  }

  bool enter_element(std::size_t, const ParsedValue& element, const ParsedValue&, State& parent,
                     State& child) {
    return enter_value(element, parent, child);
  }

  bool enter_value(const ParsedValue& value, State& parent, State& child) {
    child = parent;
    return take_value(value, parent.span);
  }

  bool stopped() const { return breach_.has_value(); }

 private:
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

  // The checks and tallies of one value; true when its parts are to be walked.
  bool take_value(const ParsedValue& value, const Span* span) {
    switch (value.kind()) {
      case ValueKind::kNumberLiteral:
        return !over_characters("max_numeric_literal_characters",
                                value.get_if<NumberLiteral>()->text,
                                options_.max_numeric_literal_characters, span);
      case ValueKind::kStringLiteral:
        return !over_characters("max_string_codepoints", value.get_if<StringLiteral>()->text,
                                options_.max_string_codepoints, span);
      case ValueKind::kSymbolicLiteral:
        return !over_characters("max_string_codepoints", value.get_if<SymbolicLiteral>()->text,
                                options_.max_string_codepoints, span);
      case ValueKind::kNodeLiteral: {
        const NodeLiteral& node = *value.get_if<NodeLiteral>();
        tally_.events += node.children.size();
        return !over_characters("max_key_segment_codepoints", node.tag,
                                options_.max_key_segment_codepoints, span);
      }
      case ValueKind::kListNode: {
        const auto& items = value.get_if<ListNode>()->items;
        tally_.events += items.size();
        return !over("max_list_items", items.size(), options_.max_list_items, span);
      }
      case ValueKind::kTupleLiteral: {
        const auto& items = value.get_if<TupleLiteral>()->items;
        tally_.events += items.size();
        return !over("max_tuple_items", items.size(), options_.max_tuple_items, span);
      }
      case ValueKind::kObjectNode: {
        const auto& members = value.get_if<ObjectNode>()->members;
        if (!tally_.repeated_member_keys)
          tally_.repeated_member_keys = members_repeat_a_key(members);
        return true;
      }
      case ValueKind::kCloneReference:
      case ValueKind::kPointerReference: {
        tally_.has_references = true;
        const std::vector<ReferenceSegment>& path = *reference_path(value);
        if (!over("max_path_depth", path.size(), options_.max_path_depth, span)) {
          over_characters("max_path_characters", reference_path_text(path),
                          options_.max_path_characters, span);
        }
        return false;
      }
      default:
        return true;  // a typed value's parts; nothing below the other kinds
    }
  }

  const CompileOptions& options_;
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
  return LimitWalk(options).run(&binding, 1);
}

std::optional<Diagnostic> check_resource_limits(std::string_view source,
                                                const std::vector<ParsedBinding>& bindings,
                                                const CompileOptions& options,
                                                DocumentTally* tally) {
  LimitWalk walk(options);
  if (auto breach = walk.run(bindings.data(), bindings.size())) return breach;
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
