// Path builder pushes, node statistics, fingerprints and their agreement with the parser.
#include "oxt/path_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ovra::oxt {
namespace {

// Checks that a path grown by pushes matches the same path parsed from text. A builder holds text,
// a segment count, a fingerprint and a chain of nodes linked to their parents; a push updates all
// four, and a copy shares the existing nodes. PathView answers the same queries over that chain or
// over a parsed segment vector, and the corpus test compares the two. The last tests cover a very
// long chain and fingerprints taken on several threads.
TEST(PathBuilderTest, RootAndMemberFingerprints) {
  PathBuilder b = path_builder_root();
  EXPECT_EQ(b.text, "$");
  EXPECT_EQ(b.chain, nullptr);
  EXPECT_EQ(b.segment_count, 0u);
  EXPECT_EQ(b.fingerprint, path_fingerprint("$"));
  ASSERT_TRUE(path_builder_push_member(b, "a"));
  EXPECT_EQ(b.fingerprint, path_fingerprint("$.a"));
}

TEST(PathBuilderTest, FingerprintIsFnv1aFromTheBasis) {
  // The start value is asked for, not written as a constant. Each byte is XORed in before the
  // multiplication by the 64-bit FNV prime, which wraps modulo 2^64; unsigned char would keep a
  // byte above 0x7F from being sign-extended.
  std::uint64_t expected = path_fingerprint_basis();
  for (unsigned char c : std::string("$.a")) expected = (expected ^ c) * 0x100000001b3ULL;
  EXPECT_EQ(path_fingerprint("$.a"), expected);
}

enum class Push { Member, Attribute, Index };
// The name is read for Member and Attribute, the index for Index. The expected code point count
// stays empty for an index, which has no name.
struct Step {
  Push push;
  std::string name;  // member or attribute name
  std::uint64_t index = 0;
  std::string appended;
  std::optional<std::uint64_t> codepoints;
};

// Names that start with a digit or hold a space or a non-ASCII letter are written quoted in
// brackets; _x1 stays bare. Code points are counted in the name, not in the path text: the bytes
// C3 A9 count as 1, and q, quote and newline count as 3 although escaping lengthens them.
TEST(PathBuilderTest, PushesAppendCanonicalSegments) {
  const Step steps[] = {
      {Push::Member, "a b", 0, ".[\"a b\"]", 3},
      {Push::Member, "\xC3\xA9", 0, ".[\"\xC3\xA9\"]", 1},
      {Push::Member, "_x1", 0, "._x1", 3},
      {Push::Member, "1a", 0, ".[\"1a\"]", 2},
      {Push::Member, "q\"\n", 0, ".[\"q\\\"\\n\"]", 3},
      {Push::Attribute, "id", 0, ".@.id", 2},
      {Push::Attribute, "x y", 0, ".@.[\"x y\"]", 3},
      {Push::Index, "", 0, "[0]", std::nullopt},
      {Push::Index, "", 18446744073709551615ULL, "[18446744073709551615]", std::nullopt},
  };
  for (const Step& s : steps) {
    PathBuilder b = path_builder_root();
    if (s.push == Push::Index) {
      path_builder_push_index(b, s.index);
    } else {
      auto r = s.push == Push::Member ? path_builder_push_member(b, s.name)
                                      : path_builder_push_attribute(b, s.name);
      ASSERT_TRUE(r.has_value()) << s.name;
    }
    EXPECT_EQ(b.text, "$" + s.appended);
    ASSERT_NE(b.chain, nullptr);
    EXPECT_EQ(b.chain->segment.name_codepoints, s.codepoints) << s.appended;
    EXPECT_EQ(b.chain->segment.end, b.text.size());
    EXPECT_EQ(b.segment_count, 1u);
    EXPECT_EQ(b.fingerprint, path_fingerprint(b.text));
  }
}

// Two attributes in a row give a trailing run of 2; the member resets it to 0 and z starts again
// at 1, while the maximum stays 2. The longest name, bcd, has 3 code points, and an index leaves
// that maximum alone.
TEST(PathBuilderTest, AttributeRunsAndKeyCodepoints) {
  PathBuilder b = path_builder_root();
  ASSERT_TRUE(path_builder_push_attribute(b, "a"));
  ASSERT_TRUE(path_builder_push_attribute(b, "bcd"));
  EXPECT_EQ(b.chain->trailing_attribute_run, 2u);
  EXPECT_EQ(b.chain->max_attribute_run, 2u);
  ASSERT_TRUE(path_builder_push_member(b, "m"));
  EXPECT_EQ(b.chain->trailing_attribute_run, 0u);
  EXPECT_EQ(b.chain->max_attribute_run, 2u);
  ASSERT_TRUE(path_builder_push_attribute(b, "z"));
  EXPECT_EQ(b.chain->trailing_attribute_run, 1u);
  EXPECT_EQ(b.chain->max_attribute_run, 2u);
  EXPECT_EQ(b.chain->max_key_codepoints, 3u);
  path_builder_push_index(b, 7);
  EXPECT_EQ(b.chain->max_key_codepoints, 3u);
  EXPECT_EQ(b.view().attribute_depth(), 2u);
  EXPECT_EQ(b.view().max_key_codepoints(), 3u);
  EXPECT_EQ(b.segment_count, 5u);
}

TEST(PathBuilderTest, EmptyNameFailsAndLeavesBuilderUnchanged) {
  PathBuilder b = path_builder_root();
  ASSERT_TRUE(path_builder_push_member(b, "a"));
  // Kept for comparison; an equal chain pointer later shows that the failed push added no node.
  const PathBuilder before = b;
  for (bool attribute : {false, true}) {
    auto r = attribute ? path_builder_push_attribute(b, "") : path_builder_push_member(b, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Canonical path members must not be empty");
    EXPECT_EQ(b.text, before.text);
    EXPECT_EQ(b.chain, before.chain);
    EXPECT_EQ(b.segment_count, before.segment_count);
    EXPECT_EQ(b.fingerprint, before.fingerprint);
  }
}

TEST(PathBuilderTest, CopiesShareThePrefixAndGrowApart) {
  PathBuilder parent = path_builder_root();
  ASSERT_TRUE(path_builder_push_member(parent, "list"));
  PathBuilder first = parent;
  PathBuilder second = parent;
  path_builder_push_index(first, 0);
  path_builder_push_index(second, 1);
  EXPECT_EQ(parent.text, "$.list");
  EXPECT_EQ(first.text, "$.list[0]");
  EXPECT_EQ(second.text, "$.list[1]");
  // Both children point at the very node the parent holds, so a push adds a node in front of the
  // shared ones and leaves the parent as it was.
  EXPECT_EQ(first.chain->parent, parent.chain);
  EXPECT_EQ(second.chain->parent, parent.chain);
}

TEST(PathBuilderTest, FromTextReportsParserMessage) {
  auto r = path_builder_from_text("$.a[");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Invalid canonical index in path: $.a[");
}

// The parent prefix is the text without its last segment. For $.a just the root would remain, and
// the answer is nullopt, not the fingerprint of $.
TEST(PathBuilderTest, ParentPrefixFingerprint) {
  std::vector<PathSegment> segs;
  ASSERT_TRUE(parse_canonical_path("$.a", segs));
  EXPECT_EQ(parent_prefix_fingerprint(PathView::borrowed(segs), "$.a"), std::nullopt);
  ASSERT_TRUE(parse_canonical_path("$.a.b", segs));
  EXPECT_EQ(parent_prefix_fingerprint(PathView::borrowed(segs), "$.a.b"), path_fingerprint("$.a"));
  auto built = path_builder_from_text("$.a.@.[\"x y\"][4]");
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(parent_prefix_fingerprint(built->view(), built->text),
            path_fingerprint("$.a.@.[\"x y\"]"));
}

// A built path and the same text parsed agree on every segment, count and fingerprint.
TEST(PathBuilderTest, BuilderAndParserAgreeOnACorpus) {
  using Op = std::pair<Push, std::string>;
  // Step arguments are text, index digits included. The name that begins with NUL needs an
  // explicit length, or the string would come out empty.
  const std::vector<std::vector<Op>> corpus = {
      {{Push::Member, "a"}},
      {{Push::Member, "a"}, {Push::Member, "b"}, {Push::Index, "0"}, {Push::Attribute, "c"}},
      {{Push::Member, "ovra:header"}, {Push::Attribute, "id"}, {Push::Attribute, "x y"}},
      {{Push::Member, "\xF0\x9F\x98\x80"}, {Push::Index, "12"}, {Push::Member, "/\x7F"}},
      {{Push::Member, std::string("\x00\x1f", 2)}, {Push::Member, "\"\\"}},
      {{Push::Index, "0"}, {Push::Index, "99"}, {Push::Member, "_"}},
  };
  for (const auto& ops : corpus) {
    PathBuilder b = path_builder_root();
    for (const auto& [push, arg] : ops) {
      if (push == Push::Index) {
        path_builder_push_index(b, std::stoull(arg));
      } else {
        ASSERT_TRUE(push == Push::Member ? path_builder_push_member(b, arg)
                                         : path_builder_push_attribute(b, arg));
      }
    }
    std::vector<PathSegment> parsed;
    ASSERT_TRUE(parse_canonical_path(b.text, parsed)) << b.text;
    std::vector<PathSegment> built;
    // The chain is visited from the last segment to the first, so inserting at the front restores
    // path order.
    b.view().for_each_segment([&](const PathSegment& s) { built.insert(built.begin(), s); });
    EXPECT_EQ(parsed, built) << b.text;
    auto again = path_builder_from_text(b.text);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->segment_count, b.segment_count);
    EXPECT_EQ(again->fingerprint, b.fingerprint);
    EXPECT_EQ(again->chain->max_attribute_run, b.chain->max_attribute_run);
    EXPECT_EQ(again->chain->trailing_attribute_run, b.chain->trailing_attribute_run);
    EXPECT_EQ(again->chain->max_key_codepoints, b.chain->max_key_codepoints);
    const PathView list = PathView::borrowed(parsed);
    const PathView chain = b.view();
    EXPECT_EQ(list.parent_prefix_len(), chain.parent_prefix_len());
    EXPECT_EQ(list.first_segment(), chain.first_segment());
    EXPECT_EQ(list.attribute_depth(), chain.attribute_depth());
    EXPECT_EQ(list.max_key_codepoints(), chain.max_key_codepoints());
  }
}

// The segments of $.a.b[0].@.c end at 3, 5, 8 and 12. The walk leaves out the full path, 12, and
// the bare root, 1.
TEST(PathBuilderTest, ChainViewWalksAncestorsBackwards) {
  auto b = path_builder_from_text("$.a.b[0].@.c");
  ASSERT_TRUE(b.has_value());
  std::vector<std::uint64_t> lens;
  b->view().for_each_ancestor_len([&](std::uint64_t l) { lens.push_back(l); });
  EXPECT_EQ(lens, (std::vector<std::uint64_t>{8, 5, 3}));
  EXPECT_EQ(b->view().parent_prefix_len(), 8u);
}

// A chain as deep as the input must be freed without recursive destruction.
TEST(PathBuilderTest, MillionSegmentChainIsFreed) {
  std::string text = "$";
  for (int i = 0; i < 1000000; ++i) text.append("[0]");
  auto b = path_builder_from_text(std::move(text));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->segment_count, 1000000u);
  EXPECT_EQ(b->view().first_segment()->end, 4u);
}

TEST(PathBuilderTest, BasisIsStableAcrossThreads) {
  std::vector<std::uint64_t> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread writes its own slot of a vector sized beforehand, so no lock is needed; i is
    // captured by value because the loop keeps changing it.
    threads.emplace_back([&seen, i] { seen[i] = path_fingerprint("$.a"); });
  }
  for (auto& t : threads) t.join();
  for (std::uint64_t v : seen) EXPECT_EQ(v, seen[0]);
}

}  // namespace
}  // namespace ovra::oxt
