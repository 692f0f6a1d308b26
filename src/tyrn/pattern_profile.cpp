// The profile's two scans, the rewrite of the dialect's escapes for RE2, and the anchored
// matcher. RE2 runs in time linear in the text and within its memory bound.
#include "tyrn/pattern_profile.h"

#include <re2/re2.h>

#include <optional>
#include <vector>

#include "base/utf8.h"

namespace ovra::tyrn {
namespace {

// Decides whether a pattern belongs to the profile and turns it into an RE2 matcher. Text is
// decoded to scalars, passed through first_scan and second_scan, rewritten, then compiled; the
// scans come first because the rewrite does not itself refuse foreign syntax. A pattern that fails
// at a step leaves its PortablePattern without a regex, and such an object matches nothing.
// PatternCache stores these objects under the pattern text, refused ones included, so a bad
// pattern is also judged once per cache.
bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `?` does not count, so (a?)+ passes second_scan while (a+)+ does not.
bool is_quantifier(char32_t c) { return c == '*' || c == '+' || c == '{'; }

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, i);
    out.push_back(step.scalar);
    i += step.size;
  }
  return out;
}

// Checks escapes, group openings and balance in one pass. Parentheses inside a class are plain
// characters and do not touch the group count.
bool first_scan(const std::vector<char32_t>& p) {
  bool escaped = false;
  bool in_class = false;
  std::size_t groups = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    // At the last scalar the lookahead is 0, which equals none of the characters it is compared
    // with.
    const char32_t next = i + 1 < p.size() ? p[i + 1] : 0;
    if (escaped) {
      escaped = false;
      if (c >= '1' && c <= '9') return false;
      if ((c == 'p' || c == 'P') && next == '{') return false;
      if (c == 'k' && next == '<') return false;
      // The ASCII test comes first, so the narrowing to char cannot turn a wider scalar into one
      // of the listed letters.
      if (is_ascii_alnum(c) &&
          std::string_view("0bBdDsSwWfnrtv").find(static_cast<char>(c)) == std::string_view::npos) {
        return false;
      }
      continue;
    }
    if (c == '\\') {
      escaped = true;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
    } else if (c == '(') {
      // After `(?` only `:` may follow; this one test refuses lookaround, named groups and inline
      // flags, and also a pattern that ends in `(?`.
      if (next == '?' && (i + 2 >= p.size() || p[i + 2] != ':')) return false;
      ++groups;
    } else if (c == ')') {
      if (groups == 0) return false;
      --groups;
    }
  }
  // A trailing backslash, an open class or an open group each refuses the pattern.
  return !escaped && !in_class && groups == 0;
}

// Refuses a quantified group that already holds a quantifier.
bool second_scan(const std::vector<char32_t>& p) {
  bool escaped = false;
  bool in_class = false;
  // One flag per open group, innermost last, set once a quantifier is met in it. For (a+)+ the `(`
  // pushes false, the first `+` sets it, and `)` pops true with `+` next, so the pattern is
  // refused.
  std::vector<bool> marks;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    const char32_t next = i + 1 < p.size() ? p[i + 1] : 0;
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
    } else if (c == '(') {
      marks.push_back(false);
    } else if (is_quantifier(c)) {
      if (!marks.empty()) marks.back() = true;
    } else if (c == ')' && !marks.empty()) {
      const bool marked = marks.back();
      marks.pop_back();
      if (is_quantifier(next)) {
        if (marked) return false;
        // The quantifier after an inner group belongs to the enclosing one, so ((a)+)* is refused
        // at its outer `)`.
        if (!marks.empty()) marks.back() = true;
      }
    }
  }
  return true;
}

re2::RE2::Options engine_options() {
  re2::RE2::Options options;
  // A failed compile is reported through ok() alone, not in the log.
  options.set_log_errors(false);
  options.set_max_mem(kPatternMaxMemory);
  return options;
}

// Written without brackets so that the items can be spliced into a class that is already open.
constexpr std::string_view kWordItems = R"(\p{L}\p{M}\p{Nd}\p{Pc}\p{Nl})";
constexpr std::string_view kSpaceItems =
    R"(\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// Writes a scalar as a hex escape, which has no syntactic meaning inside or outside a class: `.`
// is 0x2E and becomes \x{2E}. The loop runs at least once, so zero still yields a digit.
void append_literal(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.append("\\x{");
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  out.append(digits).push_back('}');
}

// A class between its `[` and `]`. The body holds text already rewritten for the engine; each
// alternative is a complete bracketed class.
struct Class {
  bool negated = false;
  std::string body;
  std::vector<std::string> alternatives;  // negated shorthands of a plain class
};

// An escape inside or outside a class, rewritten for the engine.
void append_escape(std::string& out, char32_t c, Class* in_class) {
  switch (c) {
    case 'd':
      out.append(R"(\p{Nd})");
      return;
    case 'D':
      out.append(R"(\P{Nd})");
      return;
    case 'w':
      if (in_class) {
        out.append(kWordItems);
      } else {
        out.append("[").append(kWordItems).append("]");
      }
      return;
    case 's':
      if (in_class) {
        out.append(kSpaceItems);
      } else {
        out.append("[").append(kSpaceItems).append("]");
      }
      return;
    case 'W':
    case 'S': {
      const std::string negation =
          std::string("[^").append(c == 'W' ? kWordItems : kSpaceItems).append("]");
      // Outside a class the negated set stands alone. In a plain class it cannot join the body, so
      // it is set aside and joined by alternation when the class closes.
      if (in_class == nullptr) {
        out.append(negation);
      } else if (!in_class->negated) {
        in_class->alternatives.push_back(negation);
      } else {
        // No subtraction of classes in the engine: ASCII meaning inside a negated class.
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      }
      return;
    }
    case '0':
      out.append(R"(\x00)");
      return;
    case 'b':
    case 'B':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      return;
    default:
      // Every other escaped character stands for itself.
      append_literal(out, c);
  }
}

std::unique_ptr<re2::RE2> compile(const std::string& text) {
  auto regex = std::make_unique<re2::RE2>(text, engine_options());
  // Callers get a usable regex or null, never an object in an error state.
  if (!regex->ok()) return nullptr;
  return regex;
}

}  // namespace

std::string translate_portable_pattern(std::string_view pattern) {
  const std::vector<char32_t> p = scalars(pattern);
  std::string out;
  out.reserve(pattern.size() * 2);
  std::optional<Class> open;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    // Chosen anew for each scalar, because opening or closing a class changes where the text goes.
    std::string& target = open ? open->body : out;
    // A final backslash has no partner to consume and is copied as it stands.
    if (c == '\\' && i + 1 < p.size()) {
      append_escape(target, p[++i], open ? &*open : nullptr);
    } else if (open && c == ']') {
      Class done = std::move(*open);
      open.reset();
      if (done.alternatives.empty()) {
        out.append(done.negated ? "[^" : "[").append(done.body).push_back(']');
      } else {
        // The group makes the alternation a single atom for a following quantifier: [x\W]+ becomes
        // (?:[x]|[^...])+. An empty body is left out, so [\W] yields no empty brackets.
        out.append("(?:");
        if (!done.body.empty()) out.append("[").append(done.body).append("]|");
        for (std::size_t k = 0; k < done.alternatives.size(); ++k) {
          if (k != 0) out.push_back('|');
          out.append(done.alternatives[k]);
        }
        out.push_back(')');
      }
    } else if (!open && c == '[') {
      open.emplace();
      // `^` negates only directly after `[`; later it is copied as a member.
      if (i + 1 < p.size() && p[i + 1] == '^') {
        open->negated = true;
        ++i;
      }
    } else {
      base::append_utf8(target, c);
    }
  }
  // An unclosed class is written without its `]`, so the result does not compile. first_scan
  // refuses such patterns, so this is reached only by direct calls.
  if (open) out.append(open->negated ? "[^" : "[").append(open->body);
  return out;
}

bool check_portable_pattern(std::string_view pattern) {
  // The size is tested in bytes before decoding, which bounds the work of both scans.
  if (pattern.size() > kMaxPortablePatternBytes) return false;
  const std::vector<char32_t> p = scalars(pattern);
  if (!first_scan(p) || !second_scan(p)) return false;
  return compile(translate_portable_pattern(pattern)) != nullptr;
}

PortablePattern::PortablePattern(std::string_view pattern) {
  if (pattern.size() > kMaxPortablePatternBytes) return;
  const std::vector<char32_t> p = scalars(pattern);
  if (!first_scan(p) || !second_scan(p)) return;
  const std::string translated = translate_portable_pattern(pattern);
  // The translation must compile on its own, as the profile test asks, before it is anchored.
  if (compile(translated) == nullptr) return;
  regex_ = compile("^(?:" + translated + ")$");
}

// Defined here because the header only forward-declares RE2, and unique_ptr needs the complete
// type to destroy it.
PortablePattern::~PortablePattern() = default;
PortablePattern::PortablePattern(PortablePattern&&) noexcept = default;
PortablePattern& PortablePattern::operator=(PortablePattern&&) noexcept = default;

bool PortablePattern::matches(std::string_view text) const {
  return regex_ != nullptr &&
         re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *regex_);
}

// Compiles the pattern on each call; PatternCache avoids that for repeated use.
bool pattern_matches(std::string_view pattern, std::string_view text) {
  return PortablePattern(pattern).matches(text);
}

// The reference stays valid while the cache lives, since std::map does not move its elements on
// insertion and nothing is erased here. A lookup that hits builds no std::string.
const PortablePattern& PatternCache::get(std::string_view pattern) {
  auto found = patterns_.find(pattern);
  if (found == patterns_.end()) {
    found = patterns_.emplace(std::string(pattern), PortablePattern(pattern)).first;
  }
  return found->second;
}

}  // namespace ovra::tyrn
