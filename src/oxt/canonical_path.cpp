// Canonical path grammar: parsing, member quoting and the segment views.
#include "oxt/canonical_path.h"

#include "base/text.h"
#include "base/utf8.h"
#include "oxt/messages.h"

namespace ovra::oxt {
namespace {

// The message quotes the whole text, not the faulty part.
std::unexpected<std::string> path_error(std::string_view tmpl, std::string_view text) {
  return std::unexpected(msg::fill(tmpl, {text}));
}

bool is_ident_start(char c) { return base::is_ascii_alpha(c) || c == '_'; }
bool is_ident_char(char c) { return base::is_ascii_alnum(c) || c == '_'; }

}  // namespace

// Releases ancestors one at a time while this chain is their sole owner. At the first shared node
// the loop stops, and dropping `p` merely lowers its count.
PathNode::~PathNode() {
  std::shared_ptr<const PathNode> p = std::move(parent);
  // The parent is moved out through const_cast, so nodes must not be created as const objects.
  while (p && p.use_count() == 1) {
    // Sole owner: detach the grandparent first so destroying `p` does not recurse.
    std::shared_ptr<const PathNode> next = std::move(const_cast<PathNode&>(*p).parent);
    // The old node dies here with its parent already empty, so its own destructor has nothing to
    // loop over.
    p = std::move(next);
  }
}

// ASCII only: a name with an accented letter or a leading digit is no identifier and takes the
// quoted form.
bool is_ascii_identifier(std::string_view text) {
  if (text.empty() || !is_ident_start(text[0])) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!is_ident_char(text[i])) return false;
  }
  return true;
}

void append_escaped_quoted_member(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the control byte test
    // below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case 0x08:
        out.append("\\b");
        break;
      case 0x09:
        out.append("\\t");
        break;
      case 0x0A:
        out.append("\\n");
        break;
      case 0x0C:
        out.append("\\f");
        break;
      case 0x0D:
        out.append("\\r");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_member_selector(std::string& out, std::string_view name) {
  out.push_back('.');
  if (is_ascii_identifier(name)) {
    out.append(name);
    return;
  }
  out.push_back('[');
  append_escaped_quoted_member(out, name);
  out.push_back(']');
}

std::string render_member_selector(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  append_member_selector(out, name);
  return out;
}

std::string escape_quoted_member(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_escaped_quoted_member(out, text);
  return out;
}

std::expected<QuotedMember, std::string> parse_quoted_member(std::string_view text,
                                                             std::size_t start) {
  QuotedMember result;
  std::size_t i = start + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      result.close = i;
      return result;
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) return path_error(msg::kUnterminatedQuotedMember, text);
      const char e = text[i + 1];
      switch (e) {
        case '"':
          result.text.push_back('"');
          break;
        case '\\':
          result.text.push_back('\\');
          break;
        case '/':
          result.text.push_back('/');
          break;
        case 'b':
          result.text.push_back('\b');
          break;
        case 'f':
          result.text.push_back('\f');
          break;
        case 'n':
          result.text.push_back('\n');
          break;
        case 'r':
          result.text.push_back('\r');
          break;
        case 't':
          result.text.push_back('\t');
          break;
        case 'u': {
          const long hi = base::read_hex4(text, i + 2);
          // A low surrogate cannot come first, so a lone one is refused along with bad hex digits.
          if (hi < 0 || (hi >= 0xDC00 && hi <= 0xDFFF)) {
            return path_error(msg::kInvalidQuotedMember, text);
          }
          char32_t cp = static_cast<char32_t>(hi);
          if (hi >= 0xD800 && hi <= 0xDBFF) {
            if (i + 7 >= text.size() || text[i + 6] != '\\' || text[i + 7] != 'u') {
              return path_error(msg::kInvalidQuotedMember, text);
            }
            const long lo = base::read_hex4(text, i + 8);
            if (lo < 0xDC00 || lo > 0xDFFF) return path_error(msg::kInvalidQuotedMember, text);
            cp = static_cast<char32_t>(0x10000 + (hi - 0xD800) * 0x400 + (lo - 0xDC00));
            // Skips the first escape of the pair; the common step below skips the second, 12 bytes
            // in all.
            i += 6;
          }
          base::append_utf8(result.text, cp);
          i += 6;
          // The index has already moved past the escape, so the two-byte step for short escapes
          // must be skipped.
          continue;
        }
        default:
          return path_error(msg::kInvalidQuotedMember, text);
      }
      i += 2;
      continue;
    }
    // Raw control bytes must be written as escapes.
    if (static_cast<unsigned char>(c) < 0x20) return path_error(msg::kInvalidQuotedMember, text);
    result.text.push_back(c);
    ++i;
  }
  return path_error(msg::kUnterminatedQuotedMember, text);
}

std::expected<PathMember, std::string> parse_path_member(std::string_view text, std::size_t start) {
  if (start >= text.size()) return path_error(msg::kInvalidMember, text);
  const char c = text[start];
  if (c == '[') {
    if (start + 1 >= text.size() || text[start + 1] != '"') {
      return path_error(msg::kExpectedQuotedMember, text);
    }
    auto quoted = parse_quoted_member(text, start + 1);
    if (!quoted) return std::unexpected(std::move(quoted.error()));
    const std::size_t close = quoted->close;
    if (close + 1 >= text.size() || text[close + 1] != ']') {
      return path_error(msg::kUnterminatedQuotedMember, text);
    }
    // The slice includes both quotes. For ["a b"] at 0 the closing quote is at 5, so it takes five
    // bytes from offset 1.
    const std::string_view written = text.substr(start + 1, close - start);
    if (quoted->text.empty() || is_ascii_identifier(quoted->text) ||
        escape_quoted_member(quoted->text) != written) {
      return path_error(msg::kNonCanonicalQuotedMember, text);
    }
    return PathMember{close + 2, base::count_utf8_scalars(quoted->text)};
  }
  if (is_ident_start(c)) {
    std::size_t i = start + 1;
    while (i < text.size() && is_ident_char(text[i])) ++i;
    // Identifier characters are ASCII, so the byte length is also the code point count.
    return PathMember{i, i - start};
  }
  return path_error(msg::kInvalidMember, text);
}

// "$" alone succeeds with no segments. "$.a.@.b[0]" gives a member ending at 3, an attribute
// ending at 7 and an index ending at 10.
std::expected<void, std::string> parse_canonical_path(std::string_view text,
                                                      std::vector<PathSegment>& segments) {
  segments.clear();
  if (text.empty() || text[0] != '$') return path_error(msg::kExpectedAbsolutePath, text);
  std::size_t i = 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '.') {
      // "@" cannot start a bare name, so this test does not take over any valid member.
      const bool attribute = text.compare(i, 3, ".@.") == 0;
      auto member = parse_path_member(text, i + (attribute ? 3 : 1));
      if (!member) return std::unexpected(std::move(member.error()));
      segments.push_back({member->name_codepoints, member->end,
                          attribute ? PathSegmentKind::Attribute : PathSegmentKind::Member});
      i = member->end;
    } else if (c == '[') {
      std::size_t j = i + 1;
      while (j < text.size() && base::is_ascii_digit(text[j])) ++j;
      const std::size_t digits = j - i - 1;
      // Needs at least one digit and no leading zero, so [0] passes and [01] fails. The index
      // value is not computed or stored.
      if (digits == 0 || (digits > 1 && text[i + 1] == '0') || j >= text.size() || text[j] != ']') {
        return path_error(msg::kInvalidIndex, text);
      }
      segments.push_back({std::nullopt, j + 1, PathSegmentKind::Index});
      i = j + 1;
    } else {
      return path_error(msg::kInvalidSegment, text);
    }
  }
  return {};
}

PathView PathView::owned(std::vector<PathSegment> segments) {
  PathView v;
  v.owned_ = std::move(segments);
  v.owns_ = true;
  return v;
}

// Keeps only a view, so the caller's segments must outlive the PathView.
PathView PathView::borrowed(std::span<const PathSegment> segments) {
  PathView v;
  v.borrowed_ = segments;
  return v;
}

// Holds a plain pointer and does not keep the chain alive. The count is taken as given, except
// that a null `last` forces zero.
PathView PathView::chain(const PathNode* last, std::uint64_t segment_count) {
  PathView v;
  v.last_ = last;
  v.count_ = last == nullptr ? 0 : segment_count;
  v.is_chain_ = true;
  return v;
}

std::uint64_t PathView::segment_count() const { return is_chain_ ? count_ : list().size(); }

std::optional<PathSegment> PathView::first_segment() const {
  if (is_chain_) {
    if (last_ == nullptr) return std::nullopt;
    // Nodes link only towards the root, so finding the first segment walks the whole chain.
    const PathNode* n = last_;
    while (n->parent) n = n->parent.get();
    return n->segment;
  }
  const auto segs = list();
  if (segs.empty()) return std::nullopt;
  return segs.front();
}

std::optional<PathSegment> PathView::last_segment() const {
  if (is_chain_) {
    if (last_ == nullptr) return std::nullopt;
    return last_->segment;
  }
  const auto segs = list();
  if (segs.empty()) return std::nullopt;
  return segs.back();
}

// Gives the length of the text without its last segment: 3 for "$.a.b", which leaves "$.a". A path
// of one segment yields nullopt, not the length of "$".
std::optional<std::uint64_t> PathView::parent_prefix_len() const {
  if (is_chain_) {
    if (last_ == nullptr || !last_->parent) return std::nullopt;
    return last_->parent->segment.end;
  }
  const auto segs = list();
  if (segs.size() < 2) return std::nullopt;
  return segs[segs.size() - 2].end;
}

// The longest run of consecutive attributes, not their total. A chain reads it from its last node,
// while the list forms scan and reset the run at other segments.
std::uint64_t PathView::attribute_depth() const {
  if (is_chain_) return last_ == nullptr ? 0 : last_->max_attribute_run;
  std::uint64_t run = 0, best = 0;
  for (const PathSegment& s : list()) {
    if (s.kind == PathSegmentKind::Attribute) {
      if (run != UINT64_MAX) ++run;
      if (run > best) best = run;
    } else {
      run = 0;
    }
  }
  return best;
}

std::uint64_t PathView::max_key_codepoints() const {
  if (is_chain_) return last_ == nullptr ? 0 : last_->max_key_codepoints;
  std::uint64_t best = 0;
  for (const PathSegment& s : list()) {
    // Index segments carry no name and are skipped.
    if (s.name_codepoints && *s.name_codepoints > best) best = *s.name_codepoints;
  }
  return best;
}

}  // namespace ovra::oxt
