// Header lowering, the header scan's notes, header-field collection and BOM stripping.
#include "core/header.h"

#include <gtest/gtest.h>

#include "core/compile_dump.h"
#include "core/flatten/flatten.h"

namespace ovra::core {
namespace {

using testing::parse_clean;
using testing::span_text;

// Checks how header bindings are treated after parsing. Lowering replaces each structured
// ovra:header object with one header binding per member, in place and under an ovra: key, or
// returns a diagnostic when the header rules are broken. Scanning instead runs over the parsed
// bindings one by one and gathers mode, profile and a field count in a HeaderScan, while
// collection turns lowered bindings into names, values, spans and datatypes. Stripping the byte
// order mark works on raw text and is independent of the rest.
TEST(HeaderTest, LoweringRewritesStructuredHeaders) {
  struct Case {
    const char* source;
    std::vector<std::string> keys;  // "*" marks a header binding
  };
  const Case cases[] = {
      {"a = 1\nb = 2", {"a", "b"}},
      {"ovra:mode = \"strict\"\na = 1", {"*ovra:mode", "a"}},
      {"ovra:header = {profile = \"p\", mode = \"strict\"}\na = 1",
       {"*ovra:profile", "*ovra:mode", "a"}},
      {"ovra:header = {}\na = 1", {"a"}},
      {"ovra:header = {x = 1}\novra:header = {x = 2}", {"*ovra:x", "*ovra:x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto lowered = lower_header(parse_clean(c.source));
    ASSERT_TRUE(lowered.has_value());
    std::vector<std::string> keys;
    for (const ParsedBinding& b : *lowered) keys.push_back((b.is_header ? "*" : "") + b.key);
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(HeaderTest, LoweredMembersKeepTheirOwnParts) {
  auto lowered = lower_header(parse_clean("ovra:header @{a = 1} = {mode : word = \"strict\"}"));
  ASSERT_TRUE(lowered.has_value());
  ASSERT_EQ(lowered->size(), 1u);
  const ParsedBinding& mode = (*lowered)[0];
  EXPECT_EQ(mode.datatype(), "word");
  // Spans read line:column:offset with an exclusive end. The member starts at offset 24, right
  // after the opening brace, and ends at 46, before the closing one, so it has its own span and
  // not that of the whole header.
  EXPECT_EQ(span_text(mode.span), "1:25:24-1:47:46");
  // The attribute a belongs to ovra:header and is not passed down to the members.
  EXPECT_TRUE(mode.attributes().empty());
}

TEST(HeaderTest, HeaderRuleErrors) {
  struct Case {
    const char* source;
    const char* code;
    const char* message;
    const char* span;  // "-" when absent
  };
  // A conflict is found in either order, and its span runs from the start of the first header
  // binding to the end of the last, across any body binding between them: in the second case from
  // offset 0 to 43, over x = 1. In the last case the non-object value is reported, although a
  // later header also follows a body binding.
  const Case cases[] = {
      {"ovra:mode = \"strict\"\novra:header = {mode = \"custom\"}", "HEADER_CONFLICT",
       "Header conflict: cannot use both structured header (ovra:header) and shorthand header "
       "fields",
       "1:1:0-2:32:52"},
      {"ovra:header = {a = 1}\nx = 1\novra:mode = \"s\"", "HEADER_CONFLICT",
       "Header conflict: cannot use both structured header (ovra:header) and shorthand header "
       "fields",
       "1:1:0-3:16:43"},
      {"x = 1\novra:header = {mode = \"strict\"}", "SYNTAX_ERROR",
       "Structured headers must appear before body bindings", "-"},
      {"ovra:header = [1]", "SYNTAX_ERROR", "Structured header must be an object", "-"},
      {"ovra:header = 1\nx = 2\novra:header = {}", "SYNTAX_ERROR",
       "Structured header must be an object", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto lowered = lower_header(parse_clean(c.source));
    ASSERT_FALSE(lowered.has_value());
    const Diagnostic& d = lowered.error();
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.path, "$");
    // The dash stands for a missing span, so one column covers both the conflict errors, which
    // have a span, and the syntax errors, which don't.
    EXPECT_EQ(d.span ? span_text(*d.span) : "-", c.span);
    EXPECT_FALSE(d.phase.has_value());
  }
}

TEST(HeaderTest, ScanNotesModeProfileAndCount) {
  struct Case {
    const char* source;
    std::uint8_t mode;
    std::optional<std::string> profile;
    bool gp;
    std::uint64_t count;
  };
  // Mode is 3 until a string value is seen, then 1 for strict, 2 for custom and 0 for other text
  // such as STRICT. The first string wins, so custom followed by strict stays 2, while the number
  // 1 is passed over and still counted. The profile also keeps its first string, yet gp is set by
  // the later one. A value between bars sets neither, but counts as a field.
  const Case cases[] = {
      {"a = 1", 3, std::nullopt, false, 0},
      {"ovra:mode = \"strict\"", 1, std::nullopt, false, 1},
      {"ovra:mode = \"custom\"\novra:mode = \"strict\"", 2, std::nullopt, false, 2},
      {"ovra:mode = \"STRICT\"", 0, std::nullopt, false, 1},
      {"ovra:mode = 1\novra:mode = \"strict\"", 1, std::nullopt, false, 2},
      {"ovra:header = {mode = \"strict\", profile = \"p\", x = 1}", 1, "p", false, 3},
      {"ovra:profile = \"p\"\novra:profile = \"ovra.gp.profile.v1\"", 3, "p", true, 2},
      {"ovra:profile = |ovra.gp.profile.v1|", 3, std::nullopt, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The scan accumulates over calls, so each case needs a fresh one.
    HeaderScan scan;
    // The bindings are not lowered first: the scan looks inside a structured header itself and
    // counts its three members, not the one binding.
    for (const ParsedBinding& b : parse_clean(c.source)) scan_header_binding(scan, b);
    EXPECT_EQ(scan.header_mode, c.mode);
    EXPECT_EQ(scan.profile, c.profile);
    EXPECT_EQ(scan.gp_profile, c.gp);
    EXPECT_EQ(scan.header_field_count, c.count);
    EXPECT_FALSE(finish_header_scan(scan).has_value());
  }
}

TEST(HeaderTest, CollectHeaderFields) {
  auto lowered =
      lower_header(parse_clean("ovra:mode = \"strict\"\novra:tag : t = 1\novra:tag = 2\nx = 3"));
  ASSERT_TRUE(lowered.has_value());
  HeaderFields fields = collect_header_fields(share_bindings(std::move(*lowered)));
  // Names keep duplicates and source order, whereas the maps hold one entry per name: three names
  // but two values. The body binding x appears in neither.
  EXPECT_EQ(fields.field_names, (std::vector<std::string>{"mode", "tag", "tag"}));
  ASSERT_EQ(fields.field_values.size(), 2u);
  // A repeated name keeps the later value and span, and the earlier datatype unless replaced.
  EXPECT_EQ(std::get<NumberLiteral>(fields.field_values.at("tag")->node).text, "2");
  EXPECT_EQ(span_text(fields.field_spans.at("tag")), "3:1:38-3:13:50");
  // The second tag declares no datatype, so the t of the first one remains beside the value 2.
  EXPECT_EQ(fields.field_datatypes.at("tag"), "t");
  EXPECT_FALSE(fields.field_datatypes.contains("mode"));

  EXPECT_TRUE(collect_header_fields(share_bindings(parse_clean("a = 1"))).field_names.empty());
}

TEST(HeaderTest, StripUtf8Bom) {
  // At most one mark is removed, and only a complete one at the very start: a doubled mark leaves
  // one behind, and two of its three bytes or a mark after a are left as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"\xEF\xBB", "\xEF\xBB"},
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_utf8_bom(in), out);
}

}  // namespace
}  // namespace ovra::core
