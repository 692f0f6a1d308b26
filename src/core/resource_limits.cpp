// Lexical resource limits: an ordered walk of the parsed bindings on an explicit stack, the
// structured-comment re-lex, and the path limits of flattened events.
#include "core/resource_limits.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"
#include "core/flatten/model_view.h"
#include "core/lexer/lexer.h"
#include "core/path_text.h"

namespace ovra::core {

using namespace flatten_detail;

namespace {

std::uint64_t characters(std::string_view text) { return base::count_utf8_scalars(text); }

// The ordered walk. Tasks are pushed in reverse so they run in document order; every breach is
// reported with the span of the binding (or object member) the piece belongs to.
class LimitWalk {
 public:
  explicit LimitWalk(const CompileOptions& options) : options_(options) {}

  std::optional<Diagnostic> run(const ParsedBinding& binding) {
    push_binding(binding);
    while (!tasks_.empty()) {
      Task task = tasks_.back();
      tasks_.pop_back();
      std::optional<Diagnostic> breach;
      if (task.binding != nullptr) {
        breach = take_binding(*task.binding);
      } else if (task.entry != nullptr) {
        breach = take_entry(*task.key, *task.entry, task.span);
      } else if (task.map != nullptr) {
        push_map(*task.map, task.span);
      } else {
        breach = take_value(*task.value, task.span);
      }
      if (breach.has_value()) return breach;
    }
    return std::nullopt;
  }

 private:
  struct Task {
    const ParsedBinding* binding = nullptr;
    const std::string* key = nullptr;
    const AttributeEntry* entry = nullptr;
    const AttributeMap* map = nullptr;
    const ParsedValue* value = nullptr;
    Span span{};
  };

  std::optional<Diagnostic> over(std::string_view name, std::uint64_t observed,
                                 std::uint64_t limit, Span span) const {
    if (observed <= limit) return std::nullopt;
    return limit_exceeded_diagnostic(name, observed, limit, span);
  }

  void push_binding(const ParsedBinding& binding) { tasks_.push_back({.binding = &binding}); }

  void push_map(const AttributeMap& map, Span span) {
    // Entries in the map's own (byte-wise) order.
    for (auto it = map.items().rbegin(); it != map.items().rend(); ++it) {
      tasks_.push_back({.key = &it->key, .entry = &it->entry, .span = span});
    }
  }

  std::optional<Diagnostic> take_binding(const ParsedBinding& binding) {
    if (auto breach = over("max_key_segment_codepoints", characters(binding.key),
                           options_.max_key_segment_codepoints, binding.span)) {
      return breach;
    }
    tasks_.push_back({.value = &binding.value, .span = binding.span});
    if (!binding.attributes.empty()) {
      tasks_.push_back({.map = &binding.attributes, .span = binding.span});
    }
    return std::nullopt;
  }

  std::optional<Diagnostic> take_entry(const std::string& key, const AttributeEntry& entry,
                                       Span span) {
    if (auto breach = over("max_key_segment_codepoints", characters(key),
                           options_.max_key_segment_codepoints, span)) {
      return breach;
    }
    if (!entry.object_members.empty()) tasks_.push_back({.map = &entry.object_members, .span = span});
    if (!entry.attributes.empty()) tasks_.push_back({.map = &entry.attributes, .span = span});
    if (const ParsedValue* value = entry_value(entry)) {
      tasks_.push_back({.value = value, .span = span});
    }
    return std::nullopt;
  }

  void push_values(const std::vector<ParsedValue>& values, Span span) {
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
      tasks_.push_back({.value = &*it, .span = span});
    }
  }

  std::optional<Diagnostic> take_value(const ParsedValue& value, Span span) {
    if (const TypedValue* typed = as_typed(value)) {
      tasks_.push_back({.value = &*typed->value, .span = span});
      if (!typed->attributes.empty()) tasks_.push_back({.map = &typed->attributes, .span = span});
    } else if (const auto* number = value_as<NumberLiteral>(value)) {
      return over("max_numeric_literal_characters", characters(number->text),
                  options_.max_numeric_literal_characters, span);
    } else if (const auto* string = value_as<StringLiteral>(value)) {
      return over("max_string_codepoints", characters(string->text),
                  options_.max_string_codepoints, span);
    } else if (const auto* symbolic = value_as<SymbolicLiteral>(value)) {
      return over("max_string_codepoints", characters(symbolic->text),
                  options_.max_string_codepoints, span);
    } else if (const NodeLiteral* node = as_node(value)) {
      if (auto breach = over("max_key_segment_codepoints", characters(node->tag),
                             options_.max_key_segment_codepoints, span)) {
        return breach;
      }
      push_values(node->children, span);
      for (auto it = node->attribute_blocks.rbegin(); it != node->attribute_blocks.rend(); ++it) {
        tasks_.push_back({.map = &*it, .span = span});
      }
    } else if (const auto* list = value_as<ListNode>(value)) {
      if (auto breach = over("max_list_items", list->items.size(), options_.max_list_items, span)) {
        return breach;
      }
      push_values(list->items, span);
    } else if (const auto* tuple = value_as<TupleLiteral>(value)) {
      if (auto breach =
              over("max_tuple_items", tuple->items.size(), options_.max_tuple_items, span)) {
        return breach;
      }
      push_values(tuple->items, span);
    } else if (const ObjectNode* object = as_object(value)) {
      for (auto it = object->members.rbegin(); it != object->members.rend(); ++it) {
        push_binding(*it);
      }
    } else if (const auto* path = reference_path(value)) {
      if (auto breach = over("max_path_depth", path->size(), options_.max_path_depth, span)) {
        return breach;
      }
      return over("max_path_characters", characters(reference_path_text(*path)),
                  options_.max_path_characters, span);
    }
    return std::nullopt;
  }

  const CompileOptions& options_;
  std::vector<Task> tasks_;
};

std::uint64_t path_depth(const std::vector<NativePathSegment>& path) {
  std::uint64_t depth = 0;
  for (const NativePathSegment& segment : path) {
    if (segment.kind != NativePathSegment::Kind::kRoot) ++depth;
  }
  return depth;
}

template <typename TextOf>
std::optional<Diagnostic> first_path_breach(const std::vector<NativeEvent>& events,
                                            std::size_t texts, const CompileOptions& options,
                                            TextOf text_of) {
  std::size_t count = std::min(events.size(), texts);
  for (std::size_t i = 0; i < count; ++i) {
    const NativeEvent& event = events[i];
    std::uint64_t depth = path_depth(event.path);
    if (depth > options.max_path_depth) {
      return limit_exceeded_diagnostic("max_path_depth", depth, options.max_path_depth,
                                       event.span);
    }
    std::uint64_t length = characters(text_of(i));
    if (length > options.max_path_characters) {
      return limit_exceeded_diagnostic("max_path_characters", length, options.max_path_characters,
                                       event.span);
    }
  }
  return std::nullopt;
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

std::optional<Diagnostic> check_binding_limits(const ParsedBinding& binding,
                                               const CompileOptions& options) {
  return LimitWalk(options).run(binding);
}

std::optional<Diagnostic> check_resource_limits(std::string_view source,
                                                const std::vector<ParsedBinding>& bindings,
                                                const CompileOptions& options) {
  LimitWalk walk(options);
  for (const ParsedBinding& binding : bindings) {
    if (auto breach = walk.run(binding)) return breach;
  }
  // Without a slash there can be no comment.
  if (source.find('/') == std::string_view::npos) return std::nullopt;
  return check_structured_comment_limit(source, options);
}

std::optional<Diagnostic> check_event_path_limits(const std::vector<NativeEvent>& events,
                                                  const std::vector<std::string>& path_texts,
                                                  const CompileOptions& options) {
  return first_path_breach(events, path_texts.size(), options,
                           [&](std::size_t i) -> std::string_view { return path_texts[i]; });
}

std::optional<Diagnostic> check_event_path_limits(const std::vector<NativeEvent>& events,
                                                  const std::vector<EventLookupRecord>& records,
                                                  const CompileOptions& options) {
  return first_path_breach(events, records.size(), options,
                           [&](std::size_t i) -> std::string_view { return records[i].path; });
}

}  // namespace ovra::core
