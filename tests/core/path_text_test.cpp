/*
 * Checks how paths are turned into text: `$` for the start, `.name` or a quoted `.["..."]` for a
 * key, `[n]` for a position and `.@` ahead of an attribute. The first tests take single segments
 * and whole paths from tables, then grow a text one step at a time and compare it with the full
 * rendering. The later ones turn to storage: keys and paths are copied and moved across their
 * inline and heap forms, and a table of parent-linked nodes is read back as if it were a
 * contiguous path. There, many checks compare addresses, not just values, to show that views and
 * steps point into the table.
 */
#include "core/path_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using ovra::core::canonical_path_text;
using ovra::core::NativePath;
using ovra::core::NativePathNode;
using ovra::core::NativePathSegment;
using ovra::core::NativePathSteps;
using ovra::core::NativePathView;
using ovra::core::ReferenceStep;

NativePathSegment key(std::string k) { return NativePathSegment::member(std::move(k)); }
NativePathSegment idx(std::uint64_t i) { return NativePathSegment::position(i); }
NativePathSegment root() { return NativePathSegment::root(); }

// The step views `k` without owning it, so the characters must outlive the step. The tests pass
// string literals, which do.
ReferenceStep member_step(std::string_view k) { return {ReferenceStep::Kind::kMember, k, 0}; }
ReferenceStep index_step(std::uint64_t i) { return {ReferenceStep::Kind::kIndex, {}, i}; }
ReferenceStep attribute_step(std::string_view k) { return {ReferenceStep::Kind::kAttribute, k, 0}; }

TEST(PathText, MemberFormTable) {
  using namespace std::string_literals;
  struct Case {
    std::string key;
    // Expected text without the leading `$`, which the loop adds.
    std::string text;
  };
  // The `s` suffix on the NUL row carries the literal's full length into the string. A plain
  // literal would be read up to the first NUL, and both key and text would lose their ends.
  const Case cases[] = {
      {"a", ".a"},
      {"_", "._"},
      {"_x1", "._x1"},
      {"a1_b", ".a1_b"},
      {"Zz", ".Zz"},
      {"", R"(.[""])"},
      {"1a", R"(.["1a"])"},
      {"1", R"(.["1"])"},
      {"a-b", R"(.["a-b"])"},
      {"x y", R"(.["x y"])"},
      {"ovra:mode", R"(.["ovra:mode"])"},
      {"\xC3\xA9", ".[\"\xC3\xA9\"]"},    // é is not an ASCII letter
      {"a\xC3\xA9", ".[\"a\xC3\xA9\"]"},  // nor in a later position
      {"a\nb", ".[\"a\nb\"]"},            // line feed stays raw
      {"\t\0"s, ".[\"\t\0\"]"s},          // so do tab and NUL
      {"\\\"", R"(.["\\\""])"},           // backslash, quote: four characters
      {"say \"hi\"", R"(.["say \"hi\""])"},
      {"a.b", R"(.["a.b"])"},
      {"@", R"(.["@"])"},
  };
  for (const Case& c : cases) {
    std::string text = "$";
    ovra::core::push_member_segment(text, c.key);
    EXPECT_EQ(text, "$" + c.text) << c.text;
    EXPECT_EQ(ovra::core::path_text_with_member("$", c.key), text) << c.text;
    // Each expected text starts with a dot, so character 1 is either the key's own first character
    // or the `[` of the quoted form. `.a` must therefore be reported as plain and `.["1a"]` as not
    // plain.
    EXPECT_EQ(ovra::core::is_plain_path_key(c.key), c.text[1] != '[') << c.text;
  }
}

TEST(PathText, WholePaths) {
  struct Case {
    NativePath path;
    std::string text;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Root segments add no text wherever they stand, and `$` is written even when the path has none:
  // an empty path, one root and two roots all give `$`, and a root between `a` and `b` vanishes.
  const Case cases[] = {
      {{}, "$"},
      {{root()}, "$"},
      {{root(), root()}, "$"},
      {{root(), key("a"), idx(0), key("b")}, "$.a[0].b"},
      {{root(), key("a"), root(), key("b")}, "$.a.b"},
      {{key("a"), idx(10)}, "$.a[10]"},
      {{root(), idx(0), idx(7)}, "$[0][7]"},
      {{root(), key("x"), idx(max)}, "$.x[18446744073709551615]"},
      {{root(), key("ovra:mode")}, R"($.["ovra:mode"])"},
      {{root(), key(""), key("1x"), idx(3)}, R"($.[""].["1x"][3])"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_path_text(c.path), c.text) << c.text;
}

// Callers extend a parent's text step by step; that must equal rendering the whole path.
TEST(PathText, ExtendingMatchesWholeRendering) {
  const NativePath path = {root(),  key("doc"),   idx(0), key("a b"), idx(12345),
                           key(""), key("q\"\\"), idx(0), key("_k9"), key("\xC3\xA9")};
  std::string text = "$";
  NativePath built = {root()};
  // Starts at 1 because `text` and `built` already hold the root. The choice below takes whatever
  // is not a key for an index, so a second root in `path` would be rendered wrongly.
  for (std::size_t i = 1; i < path.size(); ++i) {
    const NativePathSegment& step = path[i];
    text = step.kind == NativePathSegment::Kind::kKey
               ? ovra::core::path_text_with_member(text, step.key)
               : ovra::core::path_text_with_index(text, step.index);
    // Made once per event, so made at its exact size.
    if (text.size() > 15) {
      // Short strings may sit in an inline buffer whose fixed capacity is larger than their size,
      // so equality is asked of longer text alone. `$.doc[0]` has 8 bytes and is passed over;
      // adding `.["a b"]` makes 16, the first length checked.
      EXPECT_EQ(text.capacity(), text.size()) << text;
    }
    built = ovra::core::path_with_segment(built, step);
    EXPECT_EQ(built.capacity(), built.size());
    EXPECT_EQ(text, canonical_path_text(built));
  }
  EXPECT_EQ(built, path);
  // The é here is written directly, while the key above is spelled as the bytes C3 A9. The two
  // match as long as this file stays encoded in UTF-8.
  EXPECT_EQ(text, R"($.doc[0].["a b"][12345].[""].["q\"\\"][0]._k9.["é"])");
}

TEST(PathText, ExtensionsAndDigits) {
  EXPECT_EQ(ovra::core::path_text_with_index("$.a", 0), "$.a[0]");
  // Extending appends to whatever it is given and does not supply a missing `$`.
  EXPECT_EQ(ovra::core::path_text_with_index("", 42), "[42]");
  EXPECT_EQ(ovra::core::path_text_with_index("$", std::numeric_limits<std::uint64_t>::max()),
            "$[18446744073709551615]");
  EXPECT_EQ(ovra::core::path_text_with_member("", "k"), ".k");
  // Zero must still yield one digit, 9 and 10 straddle a change in length, 1000000 has zeros that
  // must not be dropped, and the maximum needs all 20 digits.
  for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{10},
                              std::uint64_t{1000000}, std::numeric_limits<std::uint64_t>::max()}) {
    std::string text;
    ovra::core::push_decimal(text, value);
    EXPECT_EQ(text, std::to_string(value));
  }
}

TEST(PathText, PathWithSegmentLeavesTheGivenPathAlone) {
  const NativePath parent = {root(), key("a")};
  const NativePath child = ovra::core::path_with_segment(parent, idx(2));
  EXPECT_EQ(parent, (NativePath{root(), key("a")}));
  EXPECT_EQ(child, (NativePath{root(), key("a"), idx(2)}));
}

// A step type of another folder joins in through its own reference_step_of.
struct OwnedStep {
  std::string key;
  bool attribute;
};
// Stands in the same namespace as OwnedStep so that argument-dependent lookup finds it from the
// library's templates. The result views `step.key`, so the OwnedStep has to outlive it.
ReferenceStep reference_step_of(const OwnedStep& step) {
  return {step.attribute ? ReferenceStep::Kind::kAttribute : ReferenceStep::Kind::kMember, step.key,
          0};
}

TEST(PathText, ReferencePaths) {
  struct Case {
    std::vector<ReferenceStep> steps;
    std::string with_attributes;
    // Text up to the first attribute. Everything from there on is dropped, ordinary steps
    // included: for `k y`, 0, attribute `m`, `n` the result ends after `[0]`.
    std::string before_attributes;
  };
  const Case cases[] = {
      {{}, "$", "$"},
      {{member_step("a"), attribute_step("b"), index_step(2)}, "$.a.@.b[2]", "$.a"},
      {{member_step("x"), index_step(1)}, "$.x[1]", "$.x[1]"},
      {{attribute_step("")}, R"($.@.[""])", "$"},
      {{member_step("b"), attribute_step("a"), attribute_step("c d")},
       R"($.b.@.a.@.["c d"])",
       "$.b"},
      {{member_step("k y"), index_step(0), attribute_step("m"), member_step("n")},
       R"($.["k y"][0].@.m.n)",
       R"($.["k y"][0])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ovra::core::path_text_with_attributes(c.steps), c.with_attributes);
    EXPECT_EQ(ovra::core::path_text_before_attributes(c.steps), c.before_attributes);
  }
  const std::vector<OwnedStep> owned = {{"b", false}, {"a", true}};
  EXPECT_EQ(ovra::core::path_text_with_attributes(owned), "$.b.@.a");
  EXPECT_EQ(ovra::core::path_text_before_attributes(owned), "$.b");
}

}  // namespace

// Keys of up to 15 bytes sit inside the step, longer ones on the heap; paths of up to four steps
// sit inside the path. Copies and moves across both forms keep every step.
TEST(PathText, StepsAndKeysAcrossInlineAndHeapForms) {
  const std::string long_key(40, 'k');
  const std::string key15(15, 'x');
  // The explicit length keeps the NUL and the `b` after it.
  const std::string with_nul("a\0b", 3);
  // Lengths 0, 15, 16 and 40 cover both sides of the inline limit.
  for (const std::string& text : {std::string(), key15, key15 + "y", long_key, with_nul}) {
    ovra::core::PathKey held(text);
    EXPECT_EQ(std::string_view(held), text);
    ovra::core::PathKey copy = held;
    ovra::core::PathKey moved = std::move(held);
    EXPECT_EQ(copy, moved);
    EXPECT_EQ(moved.view(), text);
    // Reading `held` after the move is deliberate: a moved-from key must be empty, not merely
    // valid.
    EXPECT_TRUE(held.empty());
    copy = ovra::core::PathKey(long_key);
    EXPECT_EQ(copy.view(), long_key);
    // Goes back from the 40-byte key to each tested length, so assignment also has to replace a
    // heap key with an inline one.
    copy = moved;
    EXPECT_EQ(copy.view(), text);
  }
  NativePath path = {root()};
  std::string text = "$";
  for (std::size_t depth = 1; depth <= 9; ++depth) {
    // Odd depths add a key and even ones an index. With the root counted, depth 3 makes four steps
    // and depth 4 the first path too long for the inline room; depth 5 adds a heap key as well.
    path.push_back(depth % 2 == 0 ? idx(depth) : key(depth == 5 ? long_key : "k"));
    NativePath copy = path;
    NativePath moved = std::move(copy);
    EXPECT_EQ(moved, path);
    EXPECT_TRUE(copy.empty());
    copy = moved;
    EXPECT_EQ(copy, path);
    EXPECT_EQ(canonical_path_text(moved), canonical_path_text(path));
  }
  EXPECT_EQ(canonical_path_text(path), "$.k[2].k[4]." + long_key + "[6].k[8].k");
  path.clear();
  EXPECT_TRUE(path.empty());
  // Clearing removes the root too, and the text is still `$`.
  EXPECT_EQ(canonical_path_text(path), "$");
}

namespace {

// A path table made by hand: one entry per step of `path`, each extending the one before.
std::vector<NativePathNode> chain_of(const NativePath& path) {
  // Sized in full before the loop, because the nodes point at each other and growth would move
  // them. Returning the vector keeps its buffer, but a copy of it would have parents pointing into
  // the original.
  std::vector<NativePathNode> nodes(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Assigns through the base type, so just the segment is copied; depth and parent are set
    // separately below.
    static_cast<NativePathSegment&>(nodes[i]) = path[i];
    // Depth counts steps with the root included, so entry 0 has depth 1.
    nodes[i].depth = static_cast<std::uint32_t>(i + 1);
    nodes[i].parent = i == 0 ? nullptr : &nodes[i - 1];
  }
  return nodes;
}

NativePath first_steps(const NativePath& path, std::size_t count) {
  // Copies the first `count` steps; `count` must not exceed the path's size.
  return NativePath(std::span<const NativePathSegment>(path.data(), count));
}

}  // namespace

// Every prefix of a path read through its table entry gives the steps, texts and comparisons of
// the contiguous path, deeper than the steps' inline room too.
TEST(PathText, TableEntryReadsAsItsPath) {
  const std::string long_key(30, 'q');
  const NativePath path = {root(),  key("doc"), idx(3),  key("a b"), idx(0),  key(long_key),
                           idx(12), key("x"),   key(""), idx(7),     key("y")};
  const std::vector<NativePathNode> table = chain_of(path);
  // Equal steps at other addresses, so comparing views of the two tables cannot succeed by pointer
  // identity alone.
  const std::vector<NativePathNode> copy = chain_of(path);
  EXPECT_EQ(NativePathView().size(), 0u);
  EXPECT_EQ(canonical_path_text(NativePathView()), "$");
  EXPECT_EQ(NativePathView(), NativePath());
  for (std::size_t n = 1; n <= path.size(); ++n) {
    SCOPED_TRACE(n);
    const NativePath expected = first_steps(path, n);
    const NativePathView view(&table[n - 1]);
    ASSERT_EQ(view.size(), n);
    EXPECT_EQ(&view.back(), &table[n - 1]);
    EXPECT_EQ(view.front(), root());
    // Indexing runs from the root although the entries link from child to parent.
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(&view[i], &table[i]);
    const NativePathSteps steps = view.steps();
    ASSERT_EQ(steps.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(&steps[i], &table[i]);
    EXPECT_TRUE(std::ranges::equal(steps, expected));
    EXPECT_EQ(view.to_path(), expected);
    EXPECT_EQ(canonical_path_text(view), canonical_path_text(expected));
    EXPECT_EQ(canonical_path_text(steps), canonical_path_text(expected));
    for (std::size_t k = 0; k <= n; ++k) EXPECT_EQ(view.prefix(k), first_steps(path, k));
    // Equal paths in other entries, and every path one step off, compare by their steps.
    EXPECT_EQ(view, NativePathView(&copy[n - 1]));
    EXPECT_EQ(view, expected);
    EXPECT_EQ(steps, NativePathSteps(expected));
    EXPECT_FALSE(view == view.prefix(n - 1));
    // Step 0 is left alone since it is the root. Each later step is altered by itself: position 3
    // becomes 4, and a key becomes `other`, which occurs nowhere in `path`.
    for (std::size_t i = 1; i < n; ++i) {
      NativePath changed = expected;
      changed[i] = changed[i].kind == NativePathSegment::Kind::kIndex ? idx(changed[i].index + 1)
                                                                      : key("other");
      const std::vector<NativePathNode> other = chain_of(changed);
      EXPECT_FALSE(view == NativePathView(&other[n - 1])) << i;
      EXPECT_FALSE(view == changed) << i;
      EXPECT_FALSE(steps == NativePathSteps(changed)) << i;
    }
  }
}

// The steps keep their pointers across copies, moves and prefixes, inline and on the heap.
TEST(PathText, StepsAcrossInlineAndHeapRoom) {
  NativePath path = {root()};
  for (std::size_t i = 1; i < 3 * NativePathSteps::kInlineSteps; ++i) {
    path.push_back(i % 2 == 0 ? idx(i) : key("k" + std::to_string(i)));
  }
  const std::vector<NativePathNode> table = chain_of(path);
  // One step, exactly the inline room, one past it, and three times it.
  for (std::size_t n : {std::size_t{1}, NativePathSteps::kInlineSteps,
                        NativePathSteps::kInlineSteps + 1, path.size()}) {
    SCOPED_TRACE(n);
    NativePathSteps steps = NativePathView(&table[n - 1]).steps();
    NativePathSteps copy = steps;
    NativePathSteps moved = std::move(steps);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(copy, moved);
    ASSERT_EQ(moved.size(), n);
    EXPECT_EQ(&moved.back(), &table[n - 1]);
    for (std::size_t k = 0; k <= n; ++k) {
      const NativePathSteps prefix = moved.first(k);
      ASSERT_EQ(prefix.size(), k);
      if (k > 0) {
        EXPECT_EQ(&prefix.back(), &table[k - 1]);
      }
    }
    // Shrinks a possibly heap-held list to one step, then takes the full list by move, so the same
    // object is reused at both sizes.
    copy = moved.first(1);
    EXPECT_EQ(copy.size(), 1u);
    copy = std::move(moved);
    EXPECT_EQ(copy.size(), n);
    EXPECT_EQ(&copy.back(), &table[n - 1]);
  }
}
