// Canonical path grammar, member quoting and the segment views.
#include "oxt/canonical_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oxt/path_builder.h"

namespace ovra::oxt {
namespace {

using Kind = PathSegmentKind;

// A segment lists the key length in code points, the byte offset just past the segment, and its
// kind. Index segments have no key, so their length is empty.
struct Accepted {
  std::string text;
  std::vector<PathSegment> segments;
};

TEST(CanonicalPathTest, AcceptsCanonicalTexts) {
  const Accepted cases[] = {
      {"$", {}},
      {"$.a", {{1, 3, Kind::Member}}},
      {"$.a.@.b[3]",
       {{1, 3, Kind::Member}, {1, 7, Kind::Attribute}, {std::nullopt, 10, Kind::Index}}},
      {"$.a.b[0].@.c",
       {{1, 3, Kind::Member},
        {1, 5, Kind::Member},
        {std::nullopt, 8, Kind::Index},
        {1, 12, Kind::Attribute}}},
      {"$[0]", {{std::nullopt, 4, Kind::Index}}},
      {"$.a[10]", {{1, 3, Kind::Member}, {std::nullopt, 7, Kind::Index}}},
      {"$._x1", {{3, 5, Kind::Member}}},
      {"$.[\"a b\"]", {{3, 9, Kind::Member}}},
      {"$.[\"1a\"]", {{2, 8, Kind::Member}}},
      {"$.[\"a/b\"]", {{3, 9, Kind::Member}}},
      {"$.[\"\\u0001\"]", {{1, 12, Kind::Member}}},
      {"$.[\"\xC3\xA9\"]", {{1, 8, Kind::Member}}},
      {"$.[\"\x7F\"]", {{1, 7, Kind::Member}}},
      {"$.[\"q\\\"\\\\\"]", {{3, 11, Kind::Member}}},
      {"$.@.[\"ovra:x\"]", {{6, 14, Kind::Attribute}}},
      {"$[18446744073709551616999]", {{std::nullopt, 26, Kind::Index}}},
  };
  for (const Accepted& c : cases) {
    std::vector<PathSegment> segs;
    auto r = parse_canonical_path(c.text, segs);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(segs, c.segments) << c.text;
  }
}

struct Refused {
  std::string text;
  // Holds only the fixed start of the message, because the refused path is appended to it
  // unchanged.
  std::string_view tmpl;  // filled with the whole text
};

TEST(CanonicalPathTest, RefusesWithExactMessages) {
  constexpr std::string_view kAbsolute = "Expected an absolute canonical path: ";
  constexpr std::string_view kIndex = "Invalid canonical index in path: ";
  constexpr std::string_view kSegment = "Invalid canonical path segment in: ";
  constexpr std::string_view kMember = "Invalid canonical member in path: ";
  constexpr std::string_view kQuoted = "Expected a quoted canonical member in path: ";
  constexpr std::string_view kUnterminated = "Unterminated quoted canonical member in path: ";
  constexpr std::string_view kNonCanonical = "Non-canonical quoted member in path: ";
  constexpr std::string_view kInvalidQuoted = "Invalid quoted canonical member in path: ";
  const Refused cases[] = {
      {"", kAbsolute},
      {"a", kAbsolute},
      {"x$", kAbsolute},
      {"$a", kSegment},
      {"$.a-b", kSegment},
      {"$.a ", kSegment},
      {"$.a.", kMember},
      {"$.", kMember},
      {"$.1a", kMember},
      {"$.@", kMember},
      {"$.@.", kMember},
      {"$.a[01]", kIndex},
      {"$.a[]", kIndex},
      {"$.a[1", kIndex},
      {"$.a[", kIndex},
      {"$.a[1x]", kIndex},
      {"$.a[-1]", kIndex},
      {"$.[a]", kQuoted},
      {"$.[", kQuoted},
      {"$.[\"a b\"", kUnterminated},
      {"$.[\"a b", kUnterminated},
      {"$.[\"a\\", kUnterminated},
      {"$.[\"a b\"x", kUnterminated},
      {"$.[\"a\"]", kNonCanonical},
      {"$.[\"\"]", kNonCanonical},
      {"$.[\"a\\/b\"]", kNonCanonical},
      {"$.[\"\\u0041 \"]", kNonCanonical},
      {"$.[\"\\u001F\"]", kNonCanonical},
      {"$.[\"\\ud83d\\ude00\"]", kNonCanonical},
      {"$.[\"\\x\"]", kInvalidQuoted},
      {"$.[\"\\u12\"]", kInvalidQuoted},
      {"$.[\"\\u12G4\"]", kInvalidQuoted},
      {"$.[\"\\udc00\"]", kInvalidQuoted},
      {"$.[\"\\ud800x\"]", kInvalidQuoted},
      {"$.[\"\\ud800\\u0041\"]", kInvalidQuoted},
      {"$.[\"a\tb\"]", kInvalidQuoted},
  };
  for (const Refused& c : cases) {
    std::vector<PathSegment> segs;
    auto r = parse_canonical_path(c.text, segs);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), std::string(c.tmpl) + c.text) << c.text;
  }
}

// Decoding alone does not demand the canonical spelling. The same escaped pair is refused above as
// part of a path, but here it decodes to four UTF-8 bytes. The second argument is the offset of
// the opening quote, and the returned close is that of the closing quote, 13 in this 14-byte text.
TEST(CanonicalPathTest, QuotedMemberDecodesSurrogatePairsToOneCharacter) {
  const std::string text = "\"\\ud83d\\ude00\"";
  auto q = parse_quoted_member(text, 0);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->text, "\xF0\x9F\x98\x80");
  EXPECT_EQ(q->close, text.size() - 1);
}

TEST(CanonicalPathTest, EscapesQuotedMembers) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "\"a b\""},
      {"q\"\\", "\"q\\\"\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x1B\x01\x00", 3), "\"\\u001b\\u0001\\u0000\""},
      {"/\x7F\xC3\xA9", "\"/\x7F\xC3\xA9\""},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(escape_quoted_member(raw), escaped);
}

// A selector rendered from a name is the member step of the canonical address of that name, for
// every control character too (U+0008 and U+000C included), so a parent rendered from names
// matches the address text it is compared with.
TEST(CanonicalPathTest, MemberSelectorMatchesTheBuiltAddress) {
  for (std::string name :
       {std::string("a"), std::string("a b"), std::string("k\bey"), std::string("\b\f\x01"),
        std::string("q\"\\"), std::string("\xC3\xA9")}) {
    PathBuilder b = path_builder_root();
    ASSERT_TRUE(path_builder_push_member(b, name));
    EXPECT_EQ("$" + render_member_selector(name), b.text) << name;
    std::vector<PathSegment> segments;
    // Writer and parser have to agree on the canonical form. If the builder escaped a name in
    // another valid way, its own address would be refused here.
    EXPECT_TRUE(parse_canonical_path(b.text, segments)) << b.text;
  }
  EXPECT_EQ(render_member_selector("a\bb"), ".[\"a\\bb\"]");
}

// A name that passes can be written bare after the dot. Others need the quoted form, so a change
// to this rule alters which paths are canonical.
TEST(CanonicalPathTest, IdentifierTest) {
  EXPECT_TRUE(is_ascii_identifier("_x1"));
  EXPECT_TRUE(is_ascii_identifier("A"));
  EXPECT_FALSE(is_ascii_identifier(""));
  EXPECT_FALSE(is_ascii_identifier("1a"));
  EXPECT_FALSE(is_ascii_identifier("a-b"));
  EXPECT_FALSE(is_ascii_identifier("\xC3\xA9"));
}

// Gathers the reported prefix lengths in call order, so the tests check the sequence from shortest
// to longest as well as the values.
std::vector<std::uint64_t> ancestors(const PathView& v) {
  std::vector<std::uint64_t> out;
  v.for_each_ancestor_len([&](std::uint64_t len) { out.push_back(len); });
  return out;
}

TEST(PathViewTest, ListFormsAnswerFromSegments) {
  std::vector<PathSegment> segs;
  ASSERT_TRUE(parse_canonical_path("$.a.b[0].@.c", segs));
  const PathView borrowed = PathView::borrowed(segs);
  const PathView owned = PathView::owned(segs);
  for (const PathView* v : {&borrowed, &owned}) {
    EXPECT_EQ(v->segment_count(), 4u);
    EXPECT_EQ(v->first_segment(), segs.front());
    EXPECT_EQ(v->last_segment(), segs.back());
    // The parent is "$.a.b[0]", which is where the third segment ends. Ancestor lengths leave out
    // both the root and the path itself, so 1 and 12 are absent from the list below.
    EXPECT_EQ(v->parent_prefix_len(), 8u);
    EXPECT_EQ(v->attribute_depth(), 1u);
    EXPECT_EQ(v->max_key_codepoints(), 1u);
    EXPECT_EQ(ancestors(*v), (std::vector<std::uint64_t>{3, 5, 8}));
    std::vector<std::uint64_t> ends;
    v->for_each_segment([&](const PathSegment& s) { ends.push_back(s.end); });
    EXPECT_EQ(ends, (std::vector<std::uint64_t>{3, 5, 8, 12}));
  }
}

TEST(PathViewTest, RootAndSingleSegment) {
  std::vector<PathSegment> segs;
  ASSERT_TRUE(parse_canonical_path("$", segs));
  const PathView root = PathView::borrowed(segs);
  EXPECT_EQ(root.segment_count(), 0u);
  EXPECT_EQ(root.first_segment(), std::nullopt);
  EXPECT_EQ(root.last_segment(), std::nullopt);
  EXPECT_EQ(root.parent_prefix_len(), std::nullopt);
  EXPECT_EQ(root.attribute_depth(), 0u);
  EXPECT_EQ(root.max_key_codepoints(), 0u);
  int calls = 0;
  root.for_each_segment([&](const PathSegment&) { ++calls; });
  root.for_each_ancestor_len([&](std::uint64_t) { ++calls; });
  EXPECT_EQ(calls, 0);

  ASSERT_TRUE(parse_canonical_path("$.a", segs));
  const PathView one = PathView::owned(segs);
  // A path of one segment reports no parent length, just as the root does. Callers cannot use the
  // empty result to tell the two apart and need segment_count for that.
  EXPECT_EQ(one.parent_prefix_len(), std::nullopt);
  EXPECT_TRUE(ancestors(one).empty());
}

TEST(PathViewTest, AttributeDepthIsLongestRun) {
  // Only neighbouring attribute segments count as a run. In the first path x and y make two, the
  // member z ends the run, and w starts again at one, so the answer is 2. An index breaks a run
  // too, which leaves the last path at 1 despite its two attributes.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"$.@.x.@.y.z.@.w", 2}, {"$.a", 0}, {"$.@.a.@.b.@.c", 3}, {"$.@.a[0].@.b", 1}};
  for (const auto& [text, depth] : cases) {
    std::vector<PathSegment> segs;
    ASSERT_TRUE(parse_canonical_path(text, segs)) << text;
    EXPECT_EQ(PathView::owned(segs).attribute_depth(), depth) << text;
  }
}

}  // namespace
}  // namespace ovra::oxt
