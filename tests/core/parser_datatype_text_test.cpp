// Datatype text routines shared with the checks after parsing.
#include <gtest/gtest.h>

#include "core/parser/datatype_text.h"

namespace ovra::core {
namespace {

// The functions tested here work on datatype text as plain strings, without tokens, so they must
// find brackets, commas and quotes themselves. Most of the harder cases put one of these
// characters where it must not count, inside a quoted value or a nested bracket. Each check passes
// literal text to one function and compares the answer; nothing is carried over between tests.
TEST(DatatypeText, BaseNameAndBuiltIns) {
  EXPECT_EQ(base_datatype_name("list<int32>"), "list");
  EXPECT_EQ(base_datatype_name("sep[\"<\"]"), "sep");
  EXPECT_EQ(base_datatype_name("Custom"), "Custom");
  const char* builtins[] = {"n",      "o",       "wtc",      "kadot",    "radix2",  "radix6",
                            "radix8", "radix12", "envelope", "trimtick", "float64", "symbol"};
  for (const char* name : builtins) EXPECT_TRUE(is_builtin_datatype(name)) << name;
  const char* customs[] = {"radix10", "radix16", "String", "int128", "", "N", "lists"};
  for (const char* name : customs) EXPECT_FALSE(is_builtin_datatype(name)) << name;
  // Each true answer adds 1, so the sum is the number of names that accept generic arguments,
  // eight of the twelve.
  int generic = 0;
  for (const char* name : {"nan", "null", "infinity", "list", "tuple", "triple", "object", "node",
                           "int", "string", "sep", "radix"})
    generic += is_generic_capable_datatype(name);
  EXPECT_EQ(generic, 8);
}

TEST(DatatypeText, NumberSyntax) {
  // Underscores may stand only between digits, and the integer part may be left out, as in .5, but
  // a point needs a digit after it, so `1.` fails below.
  for (const char* ok : {"0", "10", "1_000", "-0.5", ".5", "+.5e3", "1e-7", "1E+5", "-1_0.2_5e1_0"})
    EXPECT_TRUE(is_valid_number_text(ok)) << ok;
  for (const char* bad : {"", "+", "01", "1.", "1..2", "1_", "_1", "1__0", "1e", "e5", "1e5e3",
                          "00.5", "1._5", "1.5.", "--1", ".", "1e+", "0x1"})
    EXPECT_FALSE(is_valid_number_text(bad)) << bad;
}

TEST(DatatypeText, ScansSkipQuotedValues) {
  using Groups = std::vector<std::string_view>;
  EXPECT_EQ(clarifier_groups("sep[\"/\",\".\"]"), (Groups{"\"/\",\".\""}));
  EXPECT_EQ(clarifier_groups("a[1][2]"), (Groups{"1", "2"}));
  // Brackets inside generic arguments belong to the inner datatype, so the outer one has no
  // groups. Empty brackets, in the next case, count as one empty group.
  EXPECT_EQ(clarifier_groups("list<x[1]>"), Groups{});
  EXPECT_EQ(clarifier_groups("node[]"), (Groups{""}));
  EXPECT_EQ(clarifier_groups("sep[\"]<a>\"]"), (Groups{"\"]<a>\""}));
  EXPECT_EQ(clarifier_groups("sep['[']"), (Groups{"'['"}));
  // The escaped quote does not end the quoted value, so the first `]` is still part of it and the
  // second closes the group.
  EXPECT_EQ(clarifier_groups("sep[\"\\\"]\"]"), (Groups{"\"\\\"]\""}));

  EXPECT_TRUE(carries_generic_arguments("list<int>"));
  EXPECT_FALSE(carries_generic_arguments("x[<]>"));
  EXPECT_FALSE(carries_generic_arguments("sep[\"]<a>\"]"));
  EXPECT_FALSE(carries_generic_arguments("a>b"));

  EXPECT_EQ(datatype_generic_depth("list<int>"), 0u);
  // The depth counts nesting below the first level: one pair of angle brackets gives 0 and two
  // nested pairs give 1.
  EXPECT_EQ(datatype_generic_depth("a<b<c>>"), 1u);
  EXPECT_EQ(datatype_generic_depth("sep[\"<<<\"]"), 0u);
  EXPECT_EQ(datatype_generic_depth("plain"), 0u);
  // Surplus closing brackets do not take the count below zero. It goes 1, 0, 0, 0, then 1 and 2
  // for the second part, and a peak of 2 gives depth 1.
  EXPECT_EQ(datatype_generic_depth("a<b>>><c<d>>"), 1u);
}

TEST(DatatypeText, GenericSupportAndNodeBindingRule) {
  const Span span{{1, 5, 4}, {1, 9, 8}};
  EXPECT_FALSE(check_generic_support("list<int32>", span));
  // A name that is not built in may take arguments; `int` below is built in and may not.
  EXPECT_FALSE(check_generic_support("Custom<a>", span));
  EXPECT_FALSE(check_generic_support("sep[\"]<a>\"]", span));
  auto bad = check_generic_support("int<a>", span);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->message, "Datatype `int` does not support generic arguments in v1");
  EXPECT_EQ(bad->span, span);
  EXPECT_EQ(bad->path, std::optional<std::string>("$"));

  // Only the outermost arguments are judged, by their base names, so `Custom<int>` passes although
  // it contains a built-in type. Commas inside quotes do not split arguments.
  for (const char* ok :
       {"node", "node<node>", "node<MyProfile>", "node<node,Custom>", "node<Custom<int>>",
        "node<x[1]>", "list<string>", "node<x[\"],int32,\"]>", "node<x[\">\"],y>"})
    EXPECT_FALSE(check_node_binding_datatype(ok, span)) << ok;
  // The quoted comma is skipped but the one after the bracket does split, which leaves `int32` as
  // an argument of its own.
  for (const char* bad_text :
       {"node<string>", "node<int32>", "node<node,list<x>>", "node<x[\",\"],int32>"})
    EXPECT_TRUE(check_node_binding_datatype(bad_text, span)) << bad_text;

  EXPECT_TRUE(is_valid_node_head_datatype("label"));
  EXPECT_TRUE(is_valid_node_head_datatype("node<T>"));
  // Arguments are accepted on `node` but not on `list`, and brackets are refused even when empty.
  EXPECT_FALSE(is_valid_node_head_datatype("list<T>"));
  EXPECT_FALSE(is_valid_node_head_datatype("node[]"));
  EXPECT_FALSE(is_valid_node_head_datatype("label[\"x\"]"));
}

TEST(DatatypeText, WhitespaceRemovalKeepsFormFeed) {
  EXPECT_EQ(remove_ascii_whitespace(" a \t<\r\nb >\f"), "a<b>\f");
}

}  // namespace
}  // namespace ovra::core
