// The portable pattern profile: accepted and rejected patterns, whole-text anchoring (an
// alternation cannot escape it), the dialect's Unicode classes on RE2, and the per-contract cache.
#include "tyrn/pattern_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovra::tyrn {
namespace {

TEST(PatternProfile, AcceptedAndRejected) {
  for (const char* pattern :
       {"\\d+", "\\.", "\\-", "(?:ab)+", "(a|b)+", "(a+)?", "(a?)*", "((a*))+", "[(]", "[a-z]{2,3}",
        "", "\\0\\b\\B\\D\\s\\S\\w\\W\\f\\n\\r\\t\\v", "[\\]]", "\\é", "(a|aa)+", "((a*))+b"}) {
    EXPECT_TRUE(check_portable_pattern(pattern)) << pattern;
  }
  for (const char* pattern :
       {"\\1",   "\\p{L}",  "\\pL",     "\\k<n>",   "\\k",     "\\x41", "\\u0041", "(?i)a",
        "(?=a)", "(?<n>a)", "(?P<n>a)", "(?",       "a)",      "(a",    "[a",      "a\\",
        "(a*)*", "(a{2})*", "(ab+){3}", "(x+x+)+y", "((a)+)+", "*a",    "a{2,1}"}) {
    EXPECT_FALSE(check_portable_pattern(pattern)) << pattern;
  }
  EXPECT_TRUE(check_portable_pattern(std::string(512, 'a')));
  EXPECT_FALSE(check_portable_pattern(std::string(513, 'a')));
}

TEST(PatternProfile, MatchesTheWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"", "a", false},
      {"ab", "ab", true},
      {"ab", "xaby", false},
      {"^abc$", "abc", true},
      {"^abc$", "abcd", false},
      // The alternation stays inside the anchors.
      {"a|b", "a", true},
      {"a|b", "b", true},
      {"a|b", "ax", false},
      {"a|b", "xb", false},
      {"a|b", "xa", false},
      {"a\\$", "a$", true},
      {"a.c", "a\nc", false},
      {"a.c", "aéc", true},
      {"(a+)?", "", true},
      {"(?i)a", "a", false},  // outside the profile: matches nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern_matches(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(PatternProfile, UnicodeClassesOfTheDialect) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"\\d+", "١٢٣", true},  // Arabic-Indic digits are decimal digits
      {"\\w+", "héllo_ω1", true},
      {"\\W", "é", false},
      {"\\W", "-", true},
      {"\\s", "\xC2\xA0", true},  // no-break space
      {"\\s", "\v", true},
      {"\\S", "\xE3\x80\x80", false},  // ideographic space
      {"\\D", "٣", false},
      {"[\\d.]+", "٣.5", true},
      {"[\\s]", "\xE2\x80\xA8", true},
      // Negated shorthands inside a plain class keep their Unicode meaning.
      {"[\\Wa]", "a", true},
      {"[\\Wa]", "-", true},
      {"[\\Wa]", "é", false},
      {"[\\S]", " ", false},
      {"[x\\S]+", "xé", true},
      {"\\-\\.", "-.", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern_matches(c.pattern, c.text), c.match) << c.pattern << " on " << c.text;
  }
  EXPECT_TRUE(pattern_matches("a\\0b", std::string("a\0b", 3)));
}

TEST(PatternProfile, CacheCompilesOncePerPattern) {
  PatternCache cache;
  const PortablePattern& first = cache.get("[a-c]+");
  EXPECT_EQ(&cache.get("[a-c]+"), &first);
  EXPECT_TRUE(cache.matches("[a-c]+", "abc"));
  EXPECT_FALSE(cache.matches("[a-c]+", "abd"));
  EXPECT_FALSE(cache.get("(?=a)").valid());
  EXPECT_FALSE(cache.matches("(?=a)", "a"));
}

TEST(PatternProfile, PathologicalPatternsRunInLinearTime) {
  // These take exponential time on a backtracking engine; here each is one pass over 1 MB.
  const std::string as(1 << 20, 'a');
  EXPECT_FALSE(pattern_matches("((a*))+b", as));
  EXPECT_TRUE(pattern_matches("(a|aa)+", as));
  EXPECT_FALSE(pattern_matches("(a|aa)+b", as));
  EXPECT_FALSE(pattern_matches("(\\w|\\d)+!", as));
}

}  // namespace
}  // namespace ovra::tyrn
