// Canonical layout of parsed records. Every block writer appends its lines after whatever the
// caller put at the start of the first one (an indent, a binding head): the first line comes
// without its indent, each later line after a line feed with its own, and no final line feed, so
// a caller closes an item by appending "," to its last line.
#include "canonical/canonical_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/white_space.h"
#include "canonical/canonical_quoting.h"
#include "canonical/canonical_scanner.h"
#include "canonical/canonical_temporal.h"
#include "core/number_text.h"

namespace ovra::canonical {
namespace {

// Up to this many members are sorted in place.
constexpr std::size_t kInsertionSortLimit = 16;

// Bytewise order; most keys that differ do so in their first byte.
bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0])
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// Stable: an entry moves only past greater keys.
void insertion_sort_by_key(std::span<const CanonicalBinding*> order) {
  for (std::size_t i = 1; i < order.size(); ++i) {
    const CanonicalBinding* moving = order[i];
    std::size_t j = i;
    for (; j > 0 && key_less(moving->key, order[j - 1]->key); --j) order[j] = order[j - 1];
    order[j] = moving;
  }
}

// The members of an object in key order; objects of a few members need no heap for it.
class MemberOrder {
 public:
  explicit MemberOrder(std::span<const CanonicalBinding> members) {
    if (members.size() > kInsertionSortLimit) {
      large_ = sorted_by_key(members);
      order_ = large_;
      return;
    }
    for (std::size_t i = 0; i < members.size(); ++i) small_[i] = &members[i];
    const std::span<const CanonicalBinding*> order(small_.data(), members.size());
    insertion_sort_by_key(order);
    order_ = order;
  }
  MemberOrder(const MemberOrder&) = delete;
  MemberOrder& operator=(const MemberOrder&) = delete;
  auto begin() const { return order_.begin(); }
  auto end() const { return order_.end(); }

 private:
  std::array<const CanonicalBinding*, kInsertionSortLimit> small_;
  std::vector<const CanonicalBinding*> large_;
  std::span<const CanonicalBinding* const> order_;
};

bool is_sequence(CanonicalKind kind) {
  return kind == CanonicalKind::kList || kind == CanonicalKind::kTuple;
}

bool has_head(const CanonicalComposite& c) {
  return !c.identity.empty() || !c.datatype.empty() || !c.attributes.empty();
}

// A word that an item may not begin with: it would read as an anonymous value head.
bool reads_as_head(const CanonicalValue& v) {
  return v.kind == CanonicalKind::kToken && !v.text.empty() &&
         (v.text[0] == '\\' || v.text[0] == '@' || v.text[0] == ':');
}

// An annotated item with an empty head reads back as its inner value, so it is written as that
// (unless the value would then read as a head; it keeps an empty attribute block then).
const CanonicalValue& without_empty_head(const CanonicalValue& v) {
  const CanonicalValue* at = &v;
  while (at->kind == CanonicalKind::kAnnotated && !has_head(*at->composite) &&
         !reads_as_head(at->composite->items[0]))
    at = &at->composite->items[0];
  return *at;
}

// True when the number's canonical text is its own: no sign "+", underscore or exponent, and
// a fraction, if any, after an integer part and without a final zero.
bool is_number_text_canonical(std::string_view number) {
  // A number holds only digits, signs, ".", exponent letters and "_".
  bool fraction = false;
  for (char c : number) {
    if (c >= '0' && c <= '9') continue;
    if (c == '.') {
      fraction = true;
    } else if (c != '-') {
      return false;
    }
  }
  return !fraction || (number[0] != '.' && !number.starts_with("-.") && number.back() != '0');
}

// Identity text, attribute text and datatype text of an item's head; "@{}" for a head that is
// empty but must be written.
void append_item_head(CanonicalSink& out, const CanonicalComposite& head);

void indent(CanonicalSink& out, std::size_t n) { out.append(n, ' '); }

void new_line(CanonicalSink& out, std::size_t n) {
  out.push_back('\n');
  out.append(n, ' ');
}

void append_identity(CanonicalSink& out, std::string_view identity) {
  if (identity.empty()) return;
  out.push_back('\\');
  out.append(identity);
  out.push_back('\\');
}

// ":" and the annotation with one blank after every comma outside quoted clarifier items.
void append_datatype(CanonicalSink& out, std::string_view datatype) {
  if (datatype.empty()) return;
  out.push_back(':');
  if (datatype.find(',') == std::string_view::npos) {
    out.append(datatype);
    return;
  }
  for_each_annotation_byte(datatype, [&](char c, bool quoted) {
    out.push_back(c);
    if (c == ',' && !quoted) out.push_back(' ');
  });
}

void append_attributes(CanonicalSink& out, const CanonicalAttributes& attributes);

KeyFollower follower_of(std::string_view identity, const CanonicalAttributes& attributes,
                        std::string_view datatype) {
  if (!identity.empty()) return KeyFollower::kIdentity;
  if (!attributes.empty()) return KeyFollower::kSpaceOrAttributes;
  if (!datatype.empty()) return KeyFollower::kDatatype;
  return KeyFollower::kSpaceOrAttributes;
}

// Key text, identity text, attribute text and datatype text.
void append_head(CanonicalSink& out, std::string_view key, std::string_view identity,
                 const CanonicalAttributes& attributes, std::string_view datatype) {
  append_canonical_key(out, key, follower_of(identity, attributes, datatype));
  append_identity(out, identity);
  append_attributes(out, attributes);
  append_datatype(out, datatype);
}

void append_node_head(CanonicalSink& out, const CanonicalValue& node) {
  const CanonicalComposite& n = *node.composite;
  out.push_back('<');
  KeyFollower follower = follower_of(n.identity, n.attributes, n.datatype);
  if (n.identity.empty() && n.attributes.empty() && n.datatype.empty())
    follower = KeyFollower::kNodeBody;
  append_canonical_key(out, node.text, follower);
  append_identity(out, n.identity);
  append_attributes(out, n.attributes);
  append_datatype(out, n.datatype);
}

void append_attributes(CanonicalSink& out, const CanonicalAttributes& attributes) {
  if (attributes.empty()) return;
  out.append("@{");
  bool first = true;
  for (const CanonicalAttribute& entry : attributes.entries) {
    if (!first) out.append(", ");
    first = false;
    append_head(out, entry.key, entry.identity, entry.attributes, entry.datatype);
    out.append(" = ");
    append_canonical_value(out, entry.value);
  }
  out.push_back('}');
}

void append_item_head(CanonicalSink& out, const CanonicalComposite& head) {
  append_identity(out, head.identity);
  append_attributes(out, head.attributes);
  append_datatype(out, head.datatype);
  if (!has_head(head)) out.append("@{}");
}

// The rewriting of reference, sigil and other token words.
void append_token(CanonicalSink& out, std::string_view w) {
  if (w.empty()) return;
  if (w[0] == '&') {
    out.append(w);
    return;
  }
  if (w[0] == '%' || w[0] == '#') {
    out.push_back(w[0]);
    for (char c : w.substr(1)) {
      if (c == '_') continue;
      out.push_back(w[0] == '#' && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return;
  }
  std::string rooted;
  std::string_view word = w;
  // The root goes only where what is left reads back as the same reference: a path must
  // follow, and it must not begin with ">" (a pointer) or with another root.
  auto strippable = [](std::string_view rest) {
    return !rest.empty() && rest[0] != '>' && !rest.starts_with("$.");
  };
  if (w.starts_with("~>$.") && strippable(w.substr(4))) {
    rooted = "~>";
    rooted.append(w.substr(4));
    word = rooted;
  } else if (w.starts_with("~$.") && strippable(w.substr(3))) {
    rooted = "~";
    rooted.append(w.substr(3));
    word = rooted;
  }
  std::string unquoted;
  if (word.find(".[\"") != std::string_view::npos) {
    unquoted = unquote_identifier_segments(unquote_identifier_segments(word, ".[\"", "."), ".@.[\"",
                                           ".@.");
    word = unquoted;
  }
  // A rewritten word must still read back whole (a removed quote may have closed an earlier
  // one); the word as read always does.
  if (word.size() != w.size() || word != w) {
    std::size_t target = 0;
    if (word.starts_with("~>")) {
      target = 2;
    } else if (word.starts_with("~")) {
      target = 1;
    }
    const CanonicalWordEnd end = canonical_word_end(word, target);
    const std::string_view read = word.substr(target);
    // A word that is no reference must also stay a plain word: no date, number or name.
    if (end.end != word.size() || end.open_quote || end.open_brackets ||
        base::trim_unicode_white_space(read).size() != read.size() ||
        (target == 0 && (temporal_literal_problem(word) || is_canonical_number(word) ||
                         is_canonical_identifier(word))))
      word = w;
  }
  out.append(word);
}

bool all_inline(std::span<const CanonicalValue> items) {
  return std::none_of(items.begin(), items.end(), needs_block_layout);
}

void append_container(CanonicalSink& out, const CanonicalValue& v, std::size_t n);

void append_members_block(CanonicalSink& out, std::span<const CanonicalBinding> members,
                          std::size_t n) {
  out.push_back('{');
  for (const CanonicalBinding* member : MemberOrder(members)) {
    out.push_back('\n');
    append_canonical_binding(out, *member, n + 2);
  }
  new_line(out, n);
  out.push_back('}');
}

void append_sequence_block(CanonicalSink& out, const CanonicalValue& v, std::size_t n) {
  const bool list = v.kind == CanonicalKind::kList;
  out.push_back(list ? '[' : '(');
  const auto& items = v.composite->items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    new_line(out, n + 2);
    append_container(out, items[i], n + 2);
    if (i + 1 < items.size()) out.push_back(',');
  }
  new_line(out, n);
  out.push_back(list ? ']' : ')');
}

void append_node_block(CanonicalSink& out, const CanonicalValue& node, std::size_t n) {
  append_node_head(out, node);
  const auto& children = node.composite->items;
  if (children.empty()) {
    out.push_back('>');
    return;
  }
  out.push_back('(');
  for (std::size_t i = 0; i < children.size(); ++i) {
    new_line(out, n + 2);
    const CanonicalValue& child = without_empty_head(children[i]);
    if ((is_sequence(child.kind) || child.kind == CanonicalKind::kNode) &&
        all_inline(child.composite->items)) {
      append_canonical_value(out, child);
    } else {
      append_container(out, child, n + 2);
    }
    if (i + 1 < children.size()) out.push_back(',');
  }
  new_line(out, n);
  out.append(")>");
}

bool is_trimtick_block(const CanonicalValue& v) {
  return v.kind == CanonicalKind::kString && v.flag && v.text.find('\n') != std::string_view::npos;
}

// write_canonical_container without the first line's indent.
void append_container(CanonicalSink& out, const CanonicalValue& value, std::size_t n) {
  const CanonicalValue& v = without_empty_head(value);
  switch (v.kind) {
    case CanonicalKind::kAnnotated: {
      const CanonicalComposite& head = *v.composite;
      append_item_head(out, head);
      out.append(" = ");
      append_container(out, head.items[0], n);
      return;
    }
    case CanonicalKind::kObject:
      append_members_block(out, v.composite->members, n);
      return;
    case CanonicalKind::kList:
    case CanonicalKind::kTuple:
      append_sequence_block(out, v, n);
      return;
    case CanonicalKind::kNode:
      append_node_block(out, v, n);
      return;
    default:
      if (is_trimtick_block(v)) {
        append_trimtick_lines(out, v.text, n);
      } else {
        append_canonical_value(out, v);
      }
  }
}

void append_inline_items(CanonicalSink& out, std::span<const CanonicalValue> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    append_canonical_value(out, items[i]);
  }
}

}  // namespace

bool needs_block_layout(const CanonicalValue& value) {
  const CanonicalValue* v = &value;
  while (v->kind == CanonicalKind::kAnnotated) v = &v->composite->items[0];
  switch (v->kind) {
    case CanonicalKind::kObject:
    case CanonicalKind::kList:
    case CanonicalKind::kTuple:
    case CanonicalKind::kNode:
      return true;
    default:
      return is_trimtick_block(*v);
  }
}

std::vector<const CanonicalBinding*> sorted_by_key(std::span<const CanonicalBinding> bindings) {
  std::vector<const CanonicalBinding*> order;
  order.reserve(bindings.size());
  for (const CanonicalBinding& b : bindings) order.push_back(&b);
  sort_by_key(order);
  return order;
}

void sort_by_key(std::vector<const CanonicalBinding*>& order) {
  if (order.size() <= kInsertionSortLimit) {
    insertion_sort_by_key(order);
    return;
  }
  auto by_key = [](const CanonicalBinding* a, const CanonicalBinding* b) {
    return key_less(a->key, b->key);
  };
  if (std::is_sorted(order.begin(), order.end(), by_key)) return;
  std::vector<std::string_view> keys;
  keys.reserve(order.size());
  for (const CanonicalBinding* b : order) keys.push_back(b->key);
  const std::vector<std::size_t> positions = key_order(keys);
  std::vector<const CanonicalBinding*> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : positions) sorted.push_back(order[i]);
  order.swap(sorted);
}

std::vector<std::size_t> key_order(const std::vector<std::string_view>& keys) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (std::is_sorted(keys.begin(), keys.end())) return order;
  // Compared by the first sixteen key bytes first, as two big-endian words (so integer order
  // is byte order), the rest only on a tie. A merge sort: stable, and quick on keys that come
  // in sorted runs (name_1 ... name_9, then name_10 ...).
  struct Entry {
    std::uint64_t high;
    std::uint64_t low;
    std::size_t index;
  };
  auto word_at = [](std::string_view key, std::size_t from) {
    std::uint64_t word = 0;
    for (std::size_t k = from; k < from + 8; ++k)
      word = (word << 8) | (k < key.size() ? static_cast<unsigned char>(key[k]) : 0u);
    return word;
  };
  std::vector<Entry> entries;
  entries.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    entries.push_back({word_at(keys[i], 0), word_at(keys[i], 8), i});
  std::stable_sort(entries.begin(), entries.end(), [&keys](const Entry& a, const Entry& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    const std::string_view ka = keys[a.index];
    const std::string_view kb = keys[b.index];
    // Equal prefixes: the shorter key is padded with zeros.
    return ka.size() > 16 || kb.size() > 16 ? ka < kb : ka.size() < kb.size();
  });
  for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].index;
  return order;
}

void append_canonical_binding(CanonicalSink& out, const CanonicalBinding& b, std::size_t n) {
  indent(out, n);
  append_head(out, b.key, b.identity, b.attributes, b.datatype);
  out.append(" = ");
  // A binding's value is laid out as a block item is, except that a list or tuple of inline
  // items stays on the binding's line.
  const CanonicalValue& v = b.value;
  if (is_sequence(v.kind) && all_inline(v.composite->items)) {
    append_canonical_value(out, v);
  } else {
    append_container(out, v, n);
  }
}

std::vector<std::string> write_canonical_binding(const CanonicalBinding& binding, std::size_t n) {
  const std::string joined =
      written([&](CanonicalSink& out) { append_canonical_binding(out, binding, n); });
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = joined.find('\n', start);
    lines.push_back(joined.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) return lines;
    start = lf + 1;
  }
}

void append_canonical_value(CanonicalSink& out, const CanonicalValue& value) {
  const CanonicalValue& v = without_empty_head(value);
  switch (v.kind) {
    case CanonicalKind::kAnnotated: {
      const CanonicalComposite& head = *v.composite;
      append_item_head(out, head);
      out.append(" = ");
      append_canonical_value(out, head.items[0]);
      return;
    }
    case CanonicalKind::kString:
      if (v.flag) {
        append_trimtick_text(out, v.text);
      } else {
        out.push_back('"');
        if (v.plain) {
          out.append(v.text);
        } else {
          append_escaped(out, v.text, '"');
        }
        out.push_back('"');
      }
      return;
    case CanonicalKind::kSymbolic:
      out.push_back('|');
      append_escaped(out, v.text, '|');
      out.push_back('|');
      return;
    case CanonicalKind::kNumber:
      if (is_number_text_canonical(v.text)) {
        out.append(v.text);
      } else {
        out.append(core::canonical_number_text(v.text));
      }
      return;
    case CanonicalKind::kInfinity:
      out.append(v.text);
      return;
    case CanonicalKind::kNull:
      out.push_back('!');
      if (v.flag) {
        out.push_back('"');
        append_escaped(out, v.text, '"');
        out.push_back('"');
      } else {
        out.append(v.text);
      }
      return;
    case CanonicalKind::kObject: {
      const auto& members = v.composite->members;
      if (members.empty()) {
        out.append("{}");
        return;
      }
      out.append("{ ");
      bool first = true;
      for (const CanonicalBinding* m : MemberOrder(members)) {
        if (!first) out.append(", ");
        first = false;
        append_head(out, m->key, m->identity, m->attributes, m->datatype);
        out.append(" = ");
        append_canonical_value(out, m->value);
      }
      out.append(" }");
      return;
    }
    case CanonicalKind::kList:
    case CanonicalKind::kTuple: {
      const bool list = v.kind == CanonicalKind::kList;
      out.push_back(list ? '[' : '(');
      append_inline_items(out, v.composite->items);
      out.push_back(list ? ']' : ')');
      return;
    }
    case CanonicalKind::kNode:
      append_node_head(out, v);
      if (v.composite->items.empty()) {
        out.push_back('>');
      } else {
        out.push_back('(');
        append_inline_items(out, v.composite->items);
        out.append(")>");
      }
      return;
    case CanonicalKind::kToken:
      append_token(out, v.text);
      return;
  }
}

std::string write_canonical_value(const CanonicalValue& value) {
  return written([&](CanonicalSink& out) { append_canonical_value(out, value); });
}

std::string write_canonical_attributes(const CanonicalAttributes& attributes) {
  return written([&](CanonicalSink& out) { append_attributes(out, attributes); });
}

std::string unquote_identifier_segments(std::string_view text, std::string_view pattern,
                                        std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (true) {
    const std::size_t found = text.find(pattern, i);
    if (found == std::string_view::npos) {
      out.append(text.substr(i));
      return out;
    }
    out.append(text.substr(i, found - i));
    const std::size_t body = found + pattern.size();
    const std::size_t close = text.find("\"]", body);
    if (close != std::string_view::npos &&
        is_canonical_identifier(text.substr(body, close - body))) {
      out.append(replacement);
      out.append(text.substr(body, close - body));
      i = close + 2;
    } else {
      out.append(pattern);
      i = body;
    }
  }
}

}  // namespace ovra::canonical
