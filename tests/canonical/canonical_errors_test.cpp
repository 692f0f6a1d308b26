// The one diagnostic of a failed canonicalization: code, message, span (byte columns) and path.
#include <gtest/gtest.h>

#include <string>

#include "canonical/canonical.h"

namespace ovra::canonical {
namespace {

// One failing source with the whole diagnostic expected for it. The end offset is exclusive, and
// equal offsets mark a point where something was expected but not found.
struct ErrorCase {
  const char* source;
  const char* code;
  const char* message;
  std::uint64_t start;  // byte offsets of the span
  std::uint64_t end;
};

// Shared by the many rows whose finding has no code of its own; those rows differ by message and
// span.
const char* const kSyntax = "SYNTAX_ERROR";

// Some sources hold more than one problem, but a run reports a single finding, so each row also
// pins down which check comes first.
TEST(CanonicalErrors, FirstProblemWithCodeMessageAndSpan) {
  // Offsets count bytes from zero. In "a = 1 b = 2 c = [1 2]" the list opens at 16 and the second
  // item stands at 19, where a delimiter was due, giving 19 to 20. In the row with the two-byte
  // "é" the word "maybe" starts at 6, not 5; its literal is split because the following "a" would
  // otherwise be read as part of the hex escape. In the "#!x" row the remaining text is "a = 1", a
  // line feed and "b = maybe", so the word begins at 6 + 4 = 10.
  const ErrorCase cases[] = {
      {"a = 1 b = 2 c = [1 2]", kSyntax, "Expected list delimiter", 19, 20},
      {"a = [1,\n,2]", kSyntax, "Expected token", 8, 8},
      {"a\\x\\ = 1\nb\\x\\ = 2", "DUPLICATE_STRUCTURAL_IDENTITY",
       "Duplicate structural identity: 'x'", 10, 13},
      {"a\\\\ = 1", "INVALID_STRUCTURAL_IDENTITY", "Invalid structural identity", 1, 3},
      {"a\\x y\\ = 1", "INVALID_STRUCTURAL_IDENTITY", "Invalid structural identity", 1, 6},
      {"a\\xy", "INVALID_STRUCTURAL_IDENTITY", "Invalid structural identity", 1, 4},
      {"a:int @{b = 1} = 1", kSyntax, "Expected '=' after key 'a'", 6, 6},
      {"a::int = 1", kSyntax, "Expected datatype annotation", 2, 2},
      // A form feed is trimmed off the annotation, which would then be written "a::int".
      {"a:\f:int = 1", kSyntax, "Expected datatype annotation", 8, 8},
      // An annotation ends at a line break: the next line's key is not read into it.
      {"k:int\nl = 4", kSyntax, "Expected '=' after key 'k'", 6, 7},
      {"a:node<int> = 1", kSyntax,
       "Binding datatype `node<T>` may use `node` or a custom profile/domain argument; reserved "
       "child value datatypes belong on node heads",
       12, 12},
      {"a = <n:list<int>>", kSyntax,
       "Node head datatypes must be simple labels or node<T> without clarifiers", 16, 16},
      {"a = <n:tag[1]>", kSyntax,
       "Node head datatypes must be simple labels or node<T> without clarifiers", 13, 13},
      {"a = <n", kSyntax, "Expected `>`", 6, 6},
      {"a @{b c} = 1", kSyntax, "Expected `=`", 6, 7},
      {"a = !\"none\"", kSyntax, "Null reason collides with reserved sentinel", 11, 11},
      {"a = !\" \"", kSyntax, "Null reason must not be ASCII-whitespace-only", 8, 8},
      {"a = !''", kSyntax, "Null reason must not be empty", 7, 7},
      {"a = ! none", kSyntax, "Expected token", 5, 5},
      {"a = !", kSyntax, "Null literal must be followed by a reserved sentinel or quoted reason", 5,
       5},
      {"a = !maybe", kSyntax, "Invalid null sentinel", 10, 10},
      {"a = maybe", kSyntax, "Unexpected token 'maybe'", 4, 9},
      {"\xc3\xa9"
       "a = maybe",
       kSyntax, "Unexpected token 'maybe'", 6, 11},
      {"a = +NaN", kSyntax, "Invalid number literal", 8, 8},
      {"a = %zz_", kSyntax, "Invalid radix literal `%zz_`", 4, 8},
      {"a = ~", kSyntax, "Expected token", 5, 5},
      {"a = >x", kSyntax, "Expected trimtick opener", 5, 6},
      {"a =", kSyntax, "Missing value", 3, 3},
      {"a = \"x\ny\"", "UNTERMINATED_STRING", "Unterminated string literal (started with \")", 6,
       6},
      {"a = 'x", kSyntax, "Unterminated string", 6, 6},
      {"a = |x\ny|", "UNTERMINATED_SYMBOLIC_LITERAL", "Unterminated symbolic literal", 6, 6},
      {"a = ||", "INVALID_SYMBOLIC_LITERAL", "Symbolic literals must contain a value", 6, 6},
      {"a = \"\\q\"", "INVALID_ESCAPE", "Invalid escape sequence", 6, 8},
      {"a = \"\\|\"", "INVALID_ESCAPE", "Invalid escape sequence", 6, 8},
      {"a = \"\\uD83D\"", "INVALID_ESCAPE", "Invalid unicode escape", 11, 12},
      {"a = \"\\uDE00\"", "INVALID_ESCAPE", "Invalid unicode escape", 11, 12},
      {"a = \"\\u{1234567}\"", "INVALID_ESCAPE", "Invalid unicode escape", 14, 15},
      {"a:sep[] = 1", kSyntax, "Datatype clarifier must contain at least one string or number", 8,
       8},
      {"a:sep[\"a\",] = 1", kSyntax, "Expected clarifier value", 12, 12},
      {"a:sep[abc] = 1", kSyntax, "Expected clarifier value", 11, 11},
      {"a:sep[\"a\"][\",\"] = 1", kSyntax,
       "Datatype clarifiers must use a single bracketed list like `sep[\"/\", \".\"]`", 16, 16},
      {"a:sep[\"a\" \"b\"] = 1", kSyntax, "Expected ',' between clarifier values", 15, 15},
      {"a:sep[\"a] = 1", kSyntax, "Unterminated clarifier string", 10, 10},
      {"a:int<x> = 1", kSyntax, "Datatype `int` does not support generic arguments in v1", 9, 9},
      {"a = string<x>", kSyntax, "Datatype `string` does not support generic arguments in v1", 13,
       13},
      {"a:list<int = 1", kSyntax, "Unterminated datatype annotation", 14, 14},
      {"a = 2023-02-29", kSyntax, "Invalid date literal: '2023-02-29'", 4, 14},
      {"a = 1900-02-29", kSyntax, "Invalid date literal: '1900-02-29'", 4, 14},
      {"a = 0000-06", kSyntax, "Invalid date literal: '0000-06'", 4, 11},
      {"a = 24:00", kSyntax, "Invalid time literal: '24:00'", 4, 9},
      {"a = 12:30:00.", kSyntax, "Invalid time literal: '12:30:00.'", 4, 13},
      {"a = a:b", kSyntax, "Invalid time literal: 'a:b'", 4, 7},
      {"a = 2024-01-01T25:00", kSyntax, "Invalid datetime literal: '2024-01-01T25:00'", 4, 20},
      {"a = 2024-01-01t10:00", kSyntax, "Invalid datetime literal: '2024-01-01t10:00'", 4, 20},
      {"a = 2024-01-01T10:00&LOCAL", kSyntax, "Invalid datetime literal: '2024-01-01T10:00&LOCAL'",
       4, 26},
      {"a = 2024-01-01T10:00&", kSyntax, "Invalid datetime literal: '2024-01-01T10:00&'", 4, 21},
      // Spans count in the text after the prologue and carriage returns are gone.
      {"#!x\r\na = 1\r\nb = maybe", kSyntax, "Unexpected token 'maybe'", 10, 15},
      {"a = { b = 1", kSyntax, "Expected token", 11, 11},
      // Words cut off inside a quote or brackets by the end of the text, and words holding a
      // carriage return before a line break, could not be written back as themselves.
      {"a = x'yz", kSyntax, "Unterminated string", 8, 8},
      {"a = x[y", kSyntax, "Expected token", 7, 7},
      {"a = $.f(x", kSyntax, "Expected token", 9, 9},
      {"a = x[\r\r\n]", kSyntax, "Unexpected token 'x[\r\n]'", 4, 9},
  };
  for (const ErrorCase& c : cases) {
    // Names the source in each failure below, since the assertions themselves show only values.
    SCOPED_TRACE(c.source);
    const CanonicalizeResult r = canonicalize_source(c.source);
    // A failed run gives no partial text, even when earlier bindings were well formed.
    EXPECT_TRUE(r.text.empty());
    // Must be an ASSERT: the next line reads element 0, which does not exist in an empty list.
    // Failing here ends the whole test, so later rows are not run.
    ASSERT_EQ(r.diagnostics.size(), 1u);
    const core::Diagnostic& d = r.diagnostics[0];
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.path, "$");
    EXPECT_FALSE(d.phase.has_value());
    // The span is optional and is dereferenced below, so its presence has to be settled first.
    ASSERT_TRUE(d.span.has_value());
    EXPECT_EQ(d.span->start.offset, c.start);
    EXPECT_EQ(d.span->end.offset, c.end);
    // Columns restart on each line, so their difference equals the byte length only within one
    // line. The last row spans a line feed, from 4 to 9, and is left out of this comparison.
    if (d.span->end.line == d.span->start.line) {
      EXPECT_EQ(d.span->end.column - d.span->start.column, c.end - c.start);
    }
  }
}

// Checks the line and column of a position, which the table above compares only as a difference.
TEST(CanonicalErrors, LinesAndByteColumns) {
  // Line 3 after the prologue line is dropped; "é" is two bytes of column.
  const CanonicalizeResult r = canonicalize_source("#!run\nx = 1\ny = \"\xc3\xa9\" z = maybe");
  // Guards the element access that follows.
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].span->start, (core::Position{2, 14, 19}));
}

// Header findings concern the order and shape of whole bindings and carry no span. They are
// reported only when the text has no syntax error.
TEST(CanonicalErrors, HeaderRulesHaveNoSpanAndComeAfterSyntax) {
  // A second structured header gets the same message as one placed after the body, although no
  // body binding precedes it.
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"ovra:header = 1", "Structured header must be an object"},
      {"ovra:header = {}\novra:header = {}", "Structured headers must appear before body bindings"},
      {"a = 1\novra:header = {}", "Structured headers must appear before body bindings"},
      {"a = 1\novra:mode = \"x\"", "Header bindings must appear before body bindings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const CanonicalizeResult r = canonicalize_source(c.source);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].code, "SYNTAX_ERROR");
    EXPECT_EQ(r.diagnostics[0].message, c.message);
    EXPECT_EQ(r.diagnostics[0].path, "$");
    // Reading the span of such a diagnostic without a check would be an error, so code that shows
    // diagnostics has to handle its absence.
    EXPECT_FALSE(r.diagnostics[0].span.has_value());
  }
  const CanonicalizeResult both = canonicalize_source("a = 1\novra:mode = \"x\"\nb = maybe");
  ASSERT_EQ(both.diagnostics.size(), 1u);
  EXPECT_EQ(both.diagnostics[0].message, "Unexpected token 'maybe'");
}

// Each opener starts another level of a different construct: lists, objects, nodes, attributes,
// tuples and heads inside lists. All of them must count towards the same limit, otherwise one
// could nest without bound.
TEST(CanonicalErrors, DeepNestingIsOneLimitFinding) {
  for (const char* opener : {"[", "{a = ", "<n(", "@{a", "(", "[:t = "}) {
    SCOPED_TRACE(opener);
    std::string source = "k = ";
    // Attributes follow the key directly, so this opener needs a source without the equals sign.
    // The string_view makes the comparison look at characters; comparing two char pointers would
    // compare addresses.
    if (std::string_view(opener) == "@{a") source = "k";
    // A million levels would exhaust the stack of a recursive reader that had no limit. Nothing is
    // closed, so a reader that went on to the end would report a syntax error instead.
    for (int i = 0; i < 1'000'000; ++i) source += opener;
    const CanonicalizeResult r = canonicalize_source(source);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    // The count stops at the first level over the limit: the message says 257, not a million.
    EXPECT_EQ(r.diagnostics[0].code, "MAX_VALUE_NESTING_DEPTH_EXCEEDED");
    EXPECT_EQ(r.diagnostics[0].message,
              "max_value_nesting_depth observed value 257 exceeds configured limit 256");
    EXPECT_EQ(r.diagnostics[0].path, "$");
  }
  // At the limit, a closed nesting is written.
  std::string deep = "k = " + std::string(256, '[') + std::string(256, ']');
  // 256 lists inside each other are accepted, so together with the 257 above this fixes the limit
  // from both sides.
  EXPECT_TRUE(canonicalize_source(deep).diagnostics.empty());
}

}  // namespace
}  // namespace ovra::canonical
