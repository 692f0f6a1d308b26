// Applies an address literal's segments to an ordered working set of namespace nodes. Nothing is
// sorted or deduplicated; the set is bounded so that a hostile selector cannot exhaust memory.
#include "core/address/address_resolution.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/message_template.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace ovra::core {
namespace {

// Resolution walks the address one segment at a time. Resolver::run starts from a single root
// node, hands each node of the current set to apply, which appends its results to the next set,
// and then swaps the two, so results keep the order of the nodes they came from and a node reached
// twice is listed twice. Unparsable text, a segment kind the namespace does not support, a missing
// contextual root or an overfull set gives an outcome with one error, while an address that
// matches nothing gives no error and no bindings. Bindings point into the caller's node trees,
// which must outlive them unchanged.
enum class ResolveCode : std::uint8_t {
#define RESOLVE_CODE(name, code, message) k##name,
#include "core/address/resolve_codes.def"
#undef RESOLVE_CODE
};

struct CodeEntry {
  std::string_view code;
  std::string_view message;
};

// Expanded from the same list as ResolveCode, so an enumerator's value is the index of its entry.
// The two expansions must stay in step, because resolve_failure indexes without a lookup.
constexpr std::array kResolveCodes = {
#define RESOLVE_CODE(name, code, message) CodeEntry{code, message},
#include "core/address/resolve_codes.def"
#undef RESOLVE_CODE
};

ResolveOutcome failure(ResolveDiagnostic diagnostic) {
  ResolveOutcome outcome;
  outcome.ok = false;
  outcome.errors.push_back(std::move(diagnostic));
  return outcome;
}

// `segment_index` counts from zero and stays empty when the failure belongs to no single segment,
// as with a missing root or the binding ceiling. `argument` fills the message template.
ResolveOutcome resolve_failure(ResolveCode code, std::optional<std::uint64_t> segment_index,
                               std::string_view argument = {}) {
  const CodeEntry& entry = kResolveCodes[static_cast<std::size_t>(code)];
  ResolveDiagnostic diagnostic;
  diagnostic.segment_index = segment_index;
  diagnostic.code = std::string(entry.code);
  diagnostic.message = base::fill_message_template(entry.message, {argument});
  return failure(std::move(diagnostic));
}

// The byte length of the scalar (or broken sequence) at `offset`.
std::size_t scalar_size(std::string_view text, std::size_t offset) {
  // The scanning loops advance by this size, so it has to be at least 1 for them to end.
  return base::decode_utf8(text, offset).size;
}

// Full uppercase of one scalar. The multi-character forms tabled here are the ones that are
// plain ASCII; the others hold non-ASCII letters and so can never equal an identifier filter.
void append_uppercase(std::string& out, char32_t c) {
  switch (c) {
    case 0x00DF:
      out.append("SS");
      return;
    case 0xFB00:
      out.append("FF");
      return;
    case 0xFB01:
      out.append("FI");
      return;
    case 0xFB02:
      out.append("FL");
      return;
    case 0xFB03:
      out.append("FFI");
      return;
    case 0xFB04:
      out.append("FFL");
      return;
    case 0xFB05:
    case 0xFB06:
      out.append("ST");
      return;
    default:
      // utf8proc_toupper maps one scalar to one scalar, so the expanding forms have to be caught
      // by the cases above.
      base::append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<int32_t>(c))));
  }
}

// A glob compiled once per pattern step; its scratch rows are reused for every name tested.
class NamePattern {
 public:
  // Tokens are views into `pattern`, so its text must outlive this object. For example, `a\*?`
  // becomes the literal a, a literal star and one arbitrary character. An empty pattern has no
  // tokens and matches only the empty name.
  explicit NamePattern(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size();) {
      const char c = pattern[i];
      if (c == '*') {
        tokens_.push_back({TokenKind::kAny, {}});
        ++i;
      } else if (c == '?') {
        tokens_.push_back({TokenKind::kOne, {}});
        ++i;
      } else if (c == '\\' && i + 1 < pattern.size() &&
                 (pattern[i + 1] == '*' || pattern[i + 1] == '?' || pattern[i + 1] == '\\')) {
        tokens_.push_back({TokenKind::kLiteral, pattern.substr(i + 1, 1)});
        i += 2;
      } else {
        // A backslash before anything else is itself a literal.
        const std::size_t size = scalar_size(pattern, i);
        tokens_.push_back({TokenKind::kLiteral, pattern.substr(i, size)});
        i += size;
      }
    }
  }

  // Fills the table one token at a time, so the cost is tokens times characters with no
  // backtracking. With pattern "a*c" and name "abc" the rows go 1000, 0100, 0111, 0001; the last
  // cell is set, so the name matches.
  bool matches(std::string_view name) {
    chars_.clear();
    for (std::size_t i = 0; i < name.size();) {
      // Splitting by scalar lets "?" consume a whole multi-byte character. A letter followed by a
      // combining mark still counts as two.
      const std::size_t size = scalar_size(name, i);
      chars_.push_back(name.substr(i, size));
      i += size;
    }
    // Two rows of the match table: after token j, row[l] tells whether the first j tokens
    // match the first l characters.
    prev_.assign(chars_.size() + 1, 0);
    cur_.assign(chars_.size() + 1, 0);
    // No tokens match no characters; every later match grows from this cell.
    prev_[0] = 1;
    for (const Token& token : tokens_) {
      // Only leading stars can match an empty prefix. The cell must be written on each pass, since
      // after a swap `cur_` still holds an older row.
      cur_[0] = token.kind == TokenKind::kAny && prev_[0];
      for (std::size_t l = 1; l <= chars_.size(); ++l) {
        switch (token.kind) {
          case TokenKind::kAny:
            // The star either takes nothing (`prev_[l]`) or takes one more character (`cur_[l -
            // 1]`). The second case reads this same row, so the columns must be filled from left
            // to right.
            cur_[l] = prev_[l] || cur_[l - 1];
            break;
          case TokenKind::kOne:
            cur_[l] = prev_[l - 1];
            break;
          case TokenKind::kLiteral:
            cur_[l] = prev_[l - 1] && chars_[l - 1] == token.literal;
            break;
        }
      }
      // The finished row moves to `prev_`, which is why the result is read from there.
      std::swap(prev_, cur_);
    }
    return prev_[chars_.size()] != 0;
  }

 private:
  enum class TokenKind : std::uint8_t { kAny, kOne, kLiteral };
  struct Token {
    TokenKind kind;
    std::string_view literal;  // the bytes of one scalar
  };
  std::vector<Token> tokens_;
  std::vector<std::string_view> chars_;
  std::vector<char> prev_;
  std::vector<char> cur_;
};

// Holds the state of one resolution. The namespace is kept by reference and must outlive the
// resolver.
class Resolver {
 public:
  explicit Resolver(const AddressNamespace& space) : space_(space) {}

  // For a contextual address the caller's root wins over the namespace's own; for any other
  // address `contextual_root` is ignored.
  ResolveOutcome run(const AddressLiteral& literal, const NamespaceNode* contextual_root) {
    std::vector<const NamespaceNode*> set;
    if (!literal.contextual) {
      set.push_back(&space_.root);
    } else if (contextual_root != nullptr) {
      set.push_back(contextual_root);
    } else if (space_.contextual_root) {
      set.push_back(&*space_.contextual_root);
    } else {
      return resolve_failure(ResolveCode::kUnsupportedContextualRoot, std::nullopt);
    }
    std::vector<const NamespaceNode*> next;
    // An empty set ends the walk early, so an unsupported segment after that point is not
    // reported.
    for (std::size_t i = 0; i < literal.segments.size() && !set.empty(); ++i) {
      const AddressSegment& segment = literal.segments[i];
      // Support is checked before any node is looked at, so an unsupported step is an error rather
      // than an empty result.
      switch (segment.kind) {
        case AddressSegmentKind::kParent:
          if (!space_.parent_traversal) {
            return resolve_failure(ResolveCode::kUnsupportedParent, i);
          }
          break;
        case AddressSegmentKind::kAttribute:
          if (!space_.attribute_spaces) {
            return resolve_failure(ResolveCode::kUnsupportedAttributeSpace, i);
          }
          break;
        case AddressSegmentKind::kLocalSpace:
          if (!space_.local_spaces) {
            return resolve_failure(ResolveCode::kUnsupportedLocalSpace, i, segment.text);
          }
          break;
        default:
          break;
      }
      next.clear();
      // Without this reset, a second pattern segment would be matched against the first one's
      // glob.
      pattern_.reset();
      for (const NamespaceNode* node : set) {
        if (!apply(segment, *node, next)) {
          // Hitting the ceiling discards the whole result; no partial set is returned.
          return resolve_failure(ResolveCode::kBindingLimitExceeded, std::nullopt);
        }
      }
      std::swap(set, next);
    }
    ResolveOutcome outcome;
    outcome.bindings = std::move(set);
    return outcome;
  }

 private:
  // The test comes before the push, so a set may hold exactly kMaxResolvedBindings nodes. Each
  // step fills a fresh set, so the ceiling applies to intermediate sets as well as the final one.
  static bool add(std::vector<const NamespaceNode*>& out, const NamespaceNode* node) {
    if (out.size() >= kMaxResolvedBindings) return false;
    out.push_back(node);
    return true;
  }

  // Appends what `segment` yields for `node`; false when the set would pass its ceiling.
  bool apply(const AddressSegment& segment, const NamespaceNode& node,
             std::vector<const NamespaceNode*>& out) {
    switch (segment.kind) {
      case AddressSegmentKind::kMember:
        for (const NamespaceNode& child : node.children) {
          const std::string* name = namespace_node_name(child);
          // Children without a name are skipped, and all children sharing the name are added.
          if (name != nullptr && *name == segment.text && !add(out, &child)) return false;
        }
        return true;
      case AddressSegmentKind::kPosition: {
        const NamespaceNode* child = child_at_position(node, segment.index);
        // A position with no child yields nothing and is not a failure.
        return child == nullptr || add(out, child);
      }
      case AddressSegmentKind::kRange: {
        // Both bounds are inclusive and either may be absent. A child without a position counts by
        // its index: with positions none, 5, none, the range 1 to 3 selects only the third child,
        // at 2.
        const std::uint64_t start = segment.start.value_or(0);
        // A reversed range selects nothing.
        if (segment.end && *segment.end < start) return true;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
          const NamespaceNode& child = node.children[i];
          const std::uint64_t at = child.position.value_or(i);
          if (at >= start && (!segment.end || at <= *segment.end) && !add(out, &child)) {
            return false;
          }
        }
        return true;
      }
      case AddressSegmentKind::kParent:
        // A node without a parent drops out. Two siblings in the set each add their parent, so it
        // appears twice.
        return node.parent == nullptr || add(out, node.parent);
      case AddressSegmentKind::kAttribute: {
        const NamespaceNode* attributes =
            node.attribute_space != nullptr ? node.attribute_space : node.attribute_space_fallback;
        return attributes == nullptr || add(out, attributes);
      }
      case AddressSegmentKind::kLocalSpace:
        for (const auto& [space_name, space_node] : node.local_space_entries) {
          // The first entry with this name wins, unlike members, where duplicates are all kept.
          if (space_name == segment.text) return add(out, &space_node);
        }
        return true;
      case AddressSegmentKind::kDirectExpansion:
        for (const NamespaceNode& child : node.children) {
          if (!add(out, &child)) return false;
        }
        return true;
      case AddressSegmentKind::kDescendantExpansion:
        // `out` already holds the results of earlier nodes in the set, and the limit counts those
        // too.
        return collect_descendants(node, out);
      case AddressSegmentKind::kNamePattern: {
        // Compiled for the first node of the set and reused for the rest.
        if (!pattern_) pattern_.emplace(segment.text);
        for (const NamespaceNode& child : node.children) {
          const std::string* name = namespace_node_name(child);
          if (name != nullptr && pattern_->matches(*name) && !add(out, &child)) return false;
        }
        return true;
      }
      case AddressSegmentKind::kSemanticType:
        // The type and kind steps filter: they keep or drop the node itself instead of moving to
        // its children.
        return !matches_semantic_type(node, segment.text) || add(out, &node);
      case AddressSegmentKind::kRepresentationKind:
        return !matches_representation_kind(node, segment.text) || add(out, &node);
    }
    return true;
  }

  const AddressNamespace& space_;
  std::optional<NamePattern> pattern_;  // the current segment's, compiled on first use
};

}  // namespace

// A name that is present but empty still counts and hides the fallback. The pointer refers into
// `node`.
const std::string* namespace_node_name(const NamespaceNode& node) {
  if (node.name) return &*node.name;
  if (node.name_fallback) return &*node.name_fallback;
  return nullptr;
}

const std::string* namespace_node_datatype(const NamespaceNode& node) {
  if (node.datatype) return &*node.datatype;
  if (node.datatype_fallback) return &*node.datatype_fallback;
  return nullptr;
}

const std::string* namespace_node_kind(const NamespaceNode& node) {
  if (node.kind) return &*node.kind;
  if (node.kind_fallback) return &*node.kind_fallback;
  if (node.kind_last_fallback) return &*node.kind_last_fallback;
  return nullptr;
}

ResolveOutcome resolve_parsed_address(const AddressLiteral& literal, const AddressNamespace& space,
                                      const NamespaceNode* contextual_root) {
  return Resolver(space).run(literal, contextual_root);
}

// Parse errors carry a text offset, whereas resolution errors carry a segment index where one
// applies.
ResolveOutcome resolve_address_text(std::string_view text, const AddressNamespace& space,
                                    const NamespaceNode* contextual_root) {
  auto literal = parse_address_literal(text);
  if (!literal) {
    ResolveDiagnostic diagnostic;
    diagnostic.offset = literal.error().offset;
    diagnostic.code = std::move(literal.error().code);
    diagnostic.message = std::move(literal.error().message);
    return failure(std::move(diagnostic));
  }
  return resolve_parsed_address(*literal, space, contextual_root);
}

// The pattern must cover the whole name. It is compiled on every call, so testing many names is
// cheaper with one NamePattern.
bool match_name_pattern(std::string_view name, std::string_view pattern) {
  return NamePattern(pattern).matches(name);
}

// Explicit positions are searched first and win over the index: if the first child has position 1
// and the second has none, position 1 returns the first. Null when neither lookup finds a child.
const NamespaceNode* child_at_position(const NamespaceNode& node, std::uint64_t position) {
  for (const NamespaceNode& child : node.children) {
    if (child.position && *child.position == position) return &child;
  }
  if (position < node.children.size()) return &node.children[position];
  return nullptr;
}

// Lists descendants in preorder, without `node` itself: a child a holding b, followed by c, gives
// a, b, c. On false, `out` keeps what was added before the limit was reached.
bool collect_descendants(const NamespaceNode& node, std::vector<const NamespaceNode*>& out,
                         std::size_t limit) {
  // An explicit stack of (parent, next child) keeps deep trees off the call stack.
  std::vector<std::pair<const NamespaceNode*, std::size_t>> stack;
  stack.emplace_back(&node, 0);
  while (!stack.empty()) {
    auto& [parent, next] = stack.back();
    if (next == parent->children.size()) {
      stack.pop_back();
      continue;
    }
    // `next` must advance before the push below, which may reallocate the stack and leave `parent`
    // and `next` dangling.
    const NamespaceNode* child = &parent->children[next++];
    if (out.size() >= limit) return false;
    out.push_back(child);
    if (!child->children.empty()) stack.emplace_back(child, 0);
  }
  return true;
}

std::vector<const NamespaceNode*> collect_descendants(const NamespaceNode& node) {
  std::vector<const NamespaceNode*> out;
  // With the largest possible limit the walk is not cut short, so the result can be ignored.
  collect_descendants(node, out, std::numeric_limits<std::size_t>::max());
  return out;
}

// Matches the full datatype or its base name before the first "<" or "[". "list<int32>" matches
// "list<int32>" and "list" but not "list<int64>", and "int32 [4]" matches "int32" once trimmed.
bool matches_semantic_type(const NamespaceNode& node, std::string_view type) {
  const std::string* datatype = namespace_node_datatype(node);
  if (datatype == nullptr) return false;
  if (*datatype == type) return true;
  std::string_view base = *datatype;
  // With neither bracket the search gives npos, which the minimum turns into the full length.
  base = base.substr(0, std::min(base.find_first_of("<["), base.size()));
  return base::trim_unicode_white_space(base) == type;
}

// Accepts the kind as stored or with its first character uppercased, so "objectNode" also matches
// "ObjectNode"; the rest is compared case-sensitively. A missing or empty kind matches nothing,
// not even an empty filter.
bool matches_representation_kind(const NamespaceNode& node, std::string_view kind) {
  const std::string* text = namespace_node_kind(node);
  if (text == nullptr || text->empty()) return false;
  if (*text == kind) return true;
  const base::Utf8Step first = base::decode_utf8(*text, 0);
  std::string upper;
  if (first.valid) {
    append_uppercase(upper, first.scalar);
  } else {
    // A broken first sequence is copied unchanged, so the final comparison fails just as the exact
    // one did.
    upper.append(*text, 0, first.size);
  }
  upper.append(*text, first.size);
  return upper == kind;
}

}  // namespace ovra::core
