// The TYRN portable pattern profile: the restricted regular-expression dialect that schemas may
// use in `pattern` and `reference_target_pattern`, and its matcher. Patterns come from outside,
// so they run on a linear-time engine with bounded memory, never on a backtracking one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace ovra::tyrn {

inline constexpr std::size_t kMaxPortablePatternBytes = 512;
// The engine's memory bound per compiled pattern.
inline constexpr std::int64_t kPatternMaxMemory = 8 << 20;

// Accepted when the pattern is at most 512 bytes, uses no backreference, lookaround, named group,
// inline flag, property escape or letter escape outside \0 \b \B \d \D \s \S \w \W \f \n \r \t \v,
// quantifies no group that already holds a quantifier, and compiles.
bool check_portable_pattern(std::string_view pattern);

// The pattern rewritten for the engine so that it keeps the dialect's meaning: \d \w \s and
// their negations over Unicode scalar values. \b and \B stay ASCII word boundaries, as do \W and
// \S inside a negated class (the engine has no class subtraction).
std::string translate_portable_pattern(std::string_view pattern);

// A profile pattern compiled once, anchored to the whole text as ^(?:P)$, so that an
// alternation cannot escape the anchors. A pattern outside the profile (or failing to compile)
// matches nothing.
class PortablePattern {
 public:
  explicit PortablePattern(std::string_view pattern);
  ~PortablePattern();
  PortablePattern(PortablePattern&&) noexcept;
  PortablePattern& operator=(PortablePattern&&) noexcept;

  bool valid() const { return regex_ != nullptr; }
  bool matches(std::string_view text) const;

 private:
  std::unique_ptr<re2::RE2> regex_;
};

// True when the pattern is in the profile, compiles, and matches the whole text.
bool pattern_matches(std::string_view pattern, std::string_view text);

// The patterns of one contract, each compiled on first use and kept for every later node.
class PatternCache {
 public:
  const PortablePattern& get(std::string_view pattern);
  bool matches(std::string_view pattern, std::string_view text) {
    return get(pattern).matches(text);
  }

 private:
  std::map<std::string, PortablePattern, std::less<>> patterns_;
};

}  // namespace ovra::tyrn
