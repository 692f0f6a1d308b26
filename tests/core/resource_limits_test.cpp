// Lexical resource limits: each limit at and past its bound, the span rules, the walk order and
// the event path limits.
#include "core/resource_limits.h"

#include <gtest/gtest.h>

#include "core/compile_dump.h"
#include "core/flatten/flatten.h"

namespace ovra::core {
namespace {

using testing::parse_clean;
using testing::span_text;

// Puts parsed sources and hand-built bindings through check_resource_limits, and flattened events
// through check_event_path_limits, then compares the first breach with the expected one. Tests
// start from default CompileOptions and lower single limits, so a breach can be put down to the
// limit just lowered. The table rows go through parse_clean for their bindings, and describe folds
// a breach into one comparable line. Later tests leave the table: one flattens a document to get
// its path texts, one builds nests too deep to write as source, and one passes empty binding lists
// so that only comments can breach.
struct LimitCase {
  const char* source;
  // A plain function pointer, so the lambdas in the table must capture nothing.
  void (*tweak)(CompileOptions&);
  const char* expected;  // "CODE observed limit span", or "" for no breach
};

// An empty result stands for no breach, which is why "" works as an expected value. The path is
// checked here rather than printed: a breach is reported at "$" however deep its cause lies, and
// only the span narrows it down. A breach without a span ends in "-".
std::string describe(const std::optional<Diagnostic>& d) {
  if (!d) return "";
  EXPECT_EQ(d->path, "$");
  return d->code + " " + d->message + " " + (d->span ? span_text(*d->span) : "-");
}

// Spans read line:column:offset, with the end exclusive: `a = [1, 2, 3]` is 13 characters long, so
// its binding ends at 1:14:13. Counts follow the kind of limit: three four-byte emoji are 3
// codepoints, the escape in "x\ny" counts as the one character it stands for, and `1_000` counts 5
// because the underscore is included.
const LimitCase kCases[] = {
    {"a = [1, 2, 3]", [](CompileOptions& o) { o.max_list_items = 2; },
     "MAX_LIST_ITEMS_EXCEEDED max_list_items observed value 3 exceeds configured limit 2 "
     "1:1:0-1:14:13"},
    {"a = [1, 2]", [](CompileOptions& o) { o.max_list_items = 2; }, ""},
    {"a = (1, 2, 3)", [](CompileOptions& o) { o.max_tuple_items = 2; },
     "MAX_TUPLE_ITEMS_EXCEEDED max_tuple_items observed value 3 exceeds configured limit 2 "
     "1:1:0-1:14:13"},
    // The container's own count comes before its elements.
    {"a = [\"long\", 2, 3]",
     [](CompileOptions& o) {
       // Both limits are broken on purpose: 3 items against 2, and the 4 codepoints of "long"
       // against 1. A walk that entered the elements first would report the string instead.
       o.max_list_items = 2;
       o.max_string_codepoints = 1;
     },
     "MAX_LIST_ITEMS_EXCEEDED max_list_items observed value 3 exceeds configured limit 2 "
     "1:1:0-1:19:18"},
    {"a = \"abc\"", [](CompileOptions& o) { o.max_string_codepoints = 3; }, ""},
    {"a = \"abcd\"", [](CompileOptions& o) { o.max_string_codepoints = 3; },
     "MAX_STRING_CODEPOINTS_EXCEEDED max_string_codepoints observed value 4 exceeds configured "
     "limit 3 1:1:0-1:11:10"},
    {"a = \"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\"",
     [](CompileOptions& o) { o.max_string_codepoints = 3; }, ""},
    {"a = \"x\\ny\"", [](CompileOptions& o) { o.max_string_codepoints = 3; }, ""},
    {"a = |abcd|", [](CompileOptions& o) { o.max_string_codepoints = 3; },
     "MAX_STRING_CODEPOINTS_EXCEEDED max_string_codepoints observed value 4 exceeds configured "
     "limit 3 1:1:0-1:11:10"},
    // Deep inside an attribute entry of a nested element: still the binding's span.
    {"a = [[@{s = \"abcd\"} = 1]]", [](CompileOptions& o) { o.max_string_codepoints = 3; },
     "MAX_STRING_CODEPOINTS_EXCEEDED max_string_codepoints observed value 4 exceeds configured "
     "limit 3 1:1:0-1:26:25"},
    // An object member is a binding of its own.
    {"o = {x = 1, abcd = 2}", [](CompileOptions& o) { o.max_key_segment_codepoints = 3; },
     "MAX_KEY_SEGMENT_CODEPOINTS_EXCEEDED max_key_segment_codepoints observed value 4 exceeds "
     "configured limit 3 1:13:12-1:21:20"},
    {"ovra:x = 1", [](CompileOptions& o) { o.max_key_segment_codepoints = 5; },
     "MAX_KEY_SEGMENT_CODEPOINTS_EXCEEDED max_key_segment_codepoints observed value 6 exceeds "
     "configured limit 5 1:1:0-1:11:10"},
    {"a @{long = 1} = <tagg>", [](CompileOptions& o) { o.max_key_segment_codepoints = 3; },
     "MAX_KEY_SEGMENT_CODEPOINTS_EXCEEDED max_key_segment_codepoints observed value 4 exceeds "
     "configured limit 3 1:1:0-1:23:22"},
    // Attribute entries are walked in byte-wise key order, before the value.
    {"a @{b = \"bbbb\", a = 12345} = \"cccc\"",
     [](CompileOptions& o) {
       // All three literals are too long: 12345 has 5 digits against 4, and "bbbb" and "cccc" have
       // 4 codepoints against 3. The number wins because key a sorts before b, although b is
       // written first.
       o.max_string_codepoints = 3;
       o.max_numeric_literal_characters = 4;
     },
     "MAX_NUMERIC_LITERAL_CHARACTERS_EXCEEDED max_numeric_literal_characters observed value 5 "
     "exceeds configured limit 4 1:1:0-1:36:35"},
    {"a = 1_000", [](CompileOptions& o) { o.max_numeric_literal_characters = 4; },
     "MAX_NUMERIC_LITERAL_CHARACTERS_EXCEEDED max_numeric_literal_characters observed value 5 "
     "exceeds configured limit 4 1:1:0-1:10:9"},
    {"a = ~x.y.z", [](CompileOptions& o) { o.max_path_depth = 3; }, ""},
    {"a = ~x.y.z", [](CompileOptions& o) { o.max_path_depth = 2; },
     "MAX_PATH_DEPTH_EXCEEDED max_path_depth observed value 3 exceeds configured limit 2 "
     "1:1:0-1:11:10"},
    {"a = ~>x.@.y", [](CompileOptions& o) { o.max_path_characters = 6; },
     "MAX_PATH_CHARACTERS_EXCEEDED max_path_characters observed value 7 exceeds configured "
     "limit 6 1:1:0-1:12:11"},
    {"a = [1]\nb = \"long\"", [](CompileOptions& o) { o.max_string_codepoints = 1; },
     "MAX_STRING_CODEPOINTS_EXCEEDED max_string_codepoints observed value 4 exceeds configured "
     "limit 1 2:1:8-2:11:18"},
};

TEST(ResourceLimitsTest, FirstBreachOfEachLimit) {
  for (const LimitCase& c : kCases) {
    SCOPED_TRACE(c.source);
    // Fresh options for each row, so a limit lowered by one case cannot leak into the next.
    CompileOptions options;
    c.tweak(options);
    EXPECT_EQ(describe(check_resource_limits(c.source, parse_clean(c.source), options)),
              c.expected);
  }
}

// Flattens once and checks the same events under three settings. The binding e has the path
// $.c.d.e, 3 segments and 7 characters long, while $.a.b has 2 and 5 and so sits exactly on the
// lower bounds. The binding f is as deep as e but comes later, so the span of e also shows that
// the first breach is the one reported.
TEST(ResourceLimitsTest, EventPathLimits) {
  CompileOptions options;
  options.max_path_depth = 2;
  auto bindings = share_bindings(parse_clean("a = {b = 1}\nc = {d = {e = 1, f = 2}}"));
  FlattenOutput out = flatten_document(bindings, root_native_path(), {});
  EXPECT_EQ(describe(check_event_path_limits(out.events, out.path_texts, path_limits_of(options))),
            "MAX_PATH_DEPTH_EXCEEDED max_path_depth observed value 3 exceeds configured limit 2 "
            "2:11:22-2:16:27");
  // Depth 3 is now exactly at the bound and passes. It stays at 3 below, so the next breach can
  // only come from the character count.
  options.max_path_depth = 3;
  EXPECT_EQ(describe(check_event_path_limits(out.events, out.path_texts, path_limits_of(options))),
            "");
  options.max_path_characters = 5;
  EXPECT_EQ(describe(check_event_path_limits(out.events, out.path_texts, path_limits_of(options))),
            "MAX_PATH_CHARACTERS_EXCEEDED max_path_characters observed value 7 exceeds "
            "configured limit 5 2:11:22-2:16:27");
  // Only as many events as there are texts are covered.
  std::vector<std::string> one(out.path_texts.begin(), out.path_texts.begin() + 1);
  // The limit of 5 characters that has just failed is still in force, so an empty result shows
  // that the event of e was not looked at.
  EXPECT_EQ(describe(check_event_path_limits(out.events, one, path_limits_of(options))), "");
}

}  // namespace
}  // namespace ovra::core

namespace ovra::core {
namespace {

// Nests a million levels on both the value side and the attribute side. A walk that called itself
// once per level would exhaust an ordinary stack, and so would destroying the bindings at the end
// of the test that way, so both have to work without such recursion.
TEST(ResourceLimitsTest, DeepValuesAndAttributeObjects) {
  constexpr std::size_t kDeep = 1'000'000;
  ParsedValue value{StringLiteral{"toolong", "toolong", '"'}};
  for (std::size_t i = 0; i < kDeep; ++i) {
    TupleLiteral tuple;
    // The nest built so far moves into the new tuple, and value is assigned that tuple before the
    // next pass reads it again. The string ends up under kDeep tuples.
    tuple.items.push_back(std::move(value));
    value = ParsedValue{std::move(tuple)};
  }
  ParsedBinding binding;
  binding.key = "t";
  binding.value = std::move(value);
  AttributeEntry entry;
  entry.value = Box<ParsedValue>(ParsedValue{NumberLiteral{"123456"}});
  for (std::size_t i = 0; i < kDeep; ++i) {
    AttributeEntry outer;
    // No parser builds these entries, so the test itself must keep the member map and the order
    // list in step: each key goes into both. The same holds for the binding's own attributes
    // below.
    outer.object_members.insert("m", std::move(entry));
    outer.object_member_order.push_back("m");
    entry = std::move(outer);
  }
  binding.extras().attributes.insert("x", std::move(entry));
  binding.extras().attribute_order.push_back("x");
  std::vector<ParsedBinding> bindings;
  bindings.push_back(std::move(binding));

  CompileOptions options;
  // The source is empty, so no comment can breach and the result rests on the bindings alone.
  // Under the default limits the nesting depth by itself is no breach.
  EXPECT_EQ(check_resource_limits("", bindings, options), std::nullopt);
  // The attribute block is walked before the value.
  options.max_numeric_literal_characters = 5;
  // Now both ends are too long: "123456" has 6 digits against 5, and "toolong" has 7 codepoints
  // against 3.
  options.max_string_codepoints = 3;
  std::optional<Diagnostic> breach = check_resource_limits("", bindings, options);
  ASSERT_TRUE(breach.has_value());
  EXPECT_EQ(breach->code, "MAX_NUMERIC_LITERAL_CHARACTERS_EXCEEDED");
  // Six digits now fit exactly, so the walk must get through the whole attribute nest and go on to
  // the bottom of the value to find the string.
  options.max_numeric_literal_characters = 6;
  breach = check_resource_limits("", bindings, options);
  ASSERT_TRUE(breach.has_value());
  EXPECT_EQ(breach->code, "MAX_STRING_CODEPOINTS_EXCEEDED");
}

// The count leaves out the comment's markers while the span includes them: `/[abcde]/` counts 5
// but spans 9 characters. The empty binding list keeps every other limit out of play until the
// last case.
TEST(ResourceLimitsTest, StructuredCommentLimit) {
  CompileOptions options;
  options.max_structured_comment_characters = 4;
  EXPECT_EQ(describe(check_resource_limits("/[abcde]/", {}, options)),
            "MAX_STRUCTURED_COMMENT_CHARACTERS_EXCEEDED max_structured_comment_characters "
            "observed value 5 exceeds configured limit 4 1:1:0-1:10:9");
  EXPECT_EQ(describe(check_resource_limits("/[abcd]/ /*abcdefgh*/", {}, options)), "");
  // A breach split across the re-lex's pieces is still found, and spans count characters.
  std::string long_comment = "a = 1\n/[" + std::string(9000, 'x') + "\xC3\xA9]/";
  // The é after the 9000 x's brings the count to 9001. It moves the end column by one but the end
  // offset by its two bytes, hence 9006 beside 9012.
  options.max_structured_comment_characters = 9000;
  EXPECT_EQ(describe(check_resource_limits(long_comment, {}, options)),
            "MAX_STRUCTURED_COMMENT_CHARACTERS_EXCEEDED max_structured_comment_characters "
            "observed value 9001 exceeds configured limit 9000 2:1:6-2:9006:9012");
  // Only structured comments count, line comments with a marker included.
  options.max_structured_comment_characters = 2;
  EXPECT_EQ(describe(check_resource_limits("a = 1 // plain words\n", {}, options)), "");
  // The count of 3 starts after `//[`, and the span stops before the line feed.
  EXPECT_EQ(describe(check_resource_limits("a = 1 //[abc\n", {}, options)),
            "MAX_STRUCTURED_COMMENT_CHARACTERS_EXCEEDED max_structured_comment_characters "
            "observed value 3 exceeds configured limit 2 1:7:6-1:13:12");
  // Taken for a comment, the text inside the quotes would count 3 against 2 and breach, so the
  // lexer must recognise strings here too.
  EXPECT_EQ(describe(check_resource_limits("a = \"/[abc]/ is text\"", {}, options)), "");
  // A binding breach comes first.
  options.max_string_codepoints = 1;
  // The comment breaks its limit as well, with 16 characters against the 2 still set from above.
  const char* both = "a = \"long\" /[abcdefghijklmnop]/";
  std::optional<Diagnostic> first = check_resource_limits(both, parse_clean(both), options);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->code, "MAX_STRING_CODEPOINTS_EXCEEDED");
}

}  // namespace
}  // namespace ovra::core
