// The pieces below the entry: grammars, temporal words, scanners, key quoting, escapes, the
// trimtick forms and the layout rules that the golden corpus does not pin down alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "canonical/canonical.h"
#include "canonical/canonical_parser.h"
#include "canonical/canonical_quoting.h"
#include "canonical/canonical_scanner.h"
#include "canonical/canonical_sink.h"
#include "canonical/canonical_temporal.h"
#include "core/number_text.h"

namespace ovra::canonical {
namespace {

// A source and the body of its canonical text.
struct BodyCase {
  const char* source;
  const char* body;
};

// The body of a canonical text (after the default header block).
std::string body_of(std::string_view source) {
  const CanonicalizeResult r = canonicalize_source(source);
  if (!r.diagnostics.empty()) return "error: " + r.diagnostics[0].message;
  const std::size_t end = r.text.find("\n}\n");
  return r.text.substr(end + 3);
}

TEST(CanonicalGrammar, NumbersAndRadixWords) {
  for (const char* yes : {"42", "-0.5", ".5", "+1_000.25e-3", "007", "1E5"})
    EXPECT_TRUE(is_canonical_number(yes)) << yes;
  for (const char* no : {"1.", "1__0", "_1", "1e", "0x1F", "1.2.3", "1_", "", "+", "-.e1"})
    EXPECT_FALSE(is_canonical_number(no)) << no;
  for (const char* yes : {"%1", "%-z_z", "%.5", "%1.5", "%!&", "%+a"})
    EXPECT_TRUE(is_canonical_radix(yes)) << yes;
  for (const char* no : {"%", "%-", "%1_", "%1..5", "%1.2.3", "%_1", "%1.", "1"})
    EXPECT_FALSE(is_canonical_radix(no)) << no;
}

TEST(CanonicalGrammar, ReservedNamesAndGenericArguments) {
  for (const char* name : {"f", "dt", "int", "zutc", "radix12", "zoned-datetime", "encoding64"})
    EXPECT_TRUE(is_reserved_datatype_name(name)) << name;
  for (const char* name : {"", "Int", "myType", "radix3", "zoned_datetime"})
    EXPECT_FALSE(is_reserved_datatype_name(name)) << name;
  EXPECT_EQ(check_generic_arguments("int<x>"),
            "Datatype `int` does not support generic arguments in v1");
  for (const char* ok : {"list<x>", "tuple<a,b>", "myType<x>", "int", "node<int>", "int[1]"})
    EXPECT_FALSE(check_generic_arguments(ok).has_value()) << ok;
  EXPECT_EQ(canonical_clarifier_groups("sep[\"/\",\".\"]"),
            (std::vector<std::string_view>{"\"/\",\".\""}));
  EXPECT_TRUE(canonical_clarifier_groups("list<sep[\",\"]>").empty());
  EXPECT_FALSE(check_binding_datatype("node<node,myDomain>").has_value());
  EXPECT_FALSE(check_binding_datatype("node").has_value());
  EXPECT_TRUE(check_binding_datatype("node<int>").has_value());
  EXPECT_TRUE(check_binding_datatype("node<myDomain, list<int>>").has_value());
}

TEST(CanonicalTemporal, ValidWordsAndTheirFindings) {
  for (const char* valid :
       {"2024-02-29", "0000-02-29", "2024-06", "2024-", "12:30", "23:59:60", "23:59:60.123",
        "12:", "10:30Z", "10:30+01:00", "2024-01-01T10", "2024-01-01T10:30:00Z",
        "2024-01-01T10:30:00+01:00", "2024-01-01T10:30&Europe/Paris", "2024-01-01T10:30&local",
        "2024-01-01T", "1e-5", "2024", "$.a:b"})
    EXPECT_FALSE(temporal_literal_problem(valid).has_value()) << valid;
  const struct {
    const char* word;
    const char* kind;
  } invalid[] = {
      {"2023-02-29", "date"},
      {"1900-02-29", "date"},
      {"2024-13-01", "date"},
      {"2024-00-10", "date"},
      {"0000-06", "date"},
      {"24:00", "time"},
      {"12:60", "time"},
      {"12:30:00.", "time"},
      {"a:b", "time"},
      {"2024-01-01T25:00", "datetime"},
      {"2024-01-01t10:00", "datetime"},
      {"2024-01-01T10:00&LOCAL", "datetime"},
      {"2024-01-01T10:00&", "datetime"},
      {"2024-01-01T10:00&/x", "datetime"},
  };
  for (const auto& c : invalid) {
    EXPECT_EQ(temporal_literal_problem(c.word),
              std::string("Invalid ") + c.kind + " literal: '" + c.word + "'");
  }
  EXPECT_TRUE(is_canonical_date("0000-02-29"));
  EXPECT_FALSE(is_canonical_date("0000-02"));
  EXPECT_TRUE(is_canonical_time("12:", true));
  EXPECT_FALSE(is_canonical_time("12:", false));
  EXPECT_TRUE(is_canonical_zoned_time("10Z"));
  EXPECT_FALSE(is_canonical_zoned_time("10:30"));
}

TEST(CanonicalScanner, TriviaWordsAndAnnotations) {
  auto word_at = [](std::string_view text) {
    CanonicalCursor c(text);
    auto w = scan_canonical_word(c);
    return w ? std::string(*w) : "error: " + w.error().message;
  };
  EXPECT_EQ(word_at("$.a(b c) x"), "$.a(b c)");
  EXPECT_EQ(word_at("a(b c)"), "a(b");
  EXPECT_EQ(word_at("a/*c*/"), "a");
  EXPECT_EQ(word_at("a/b"), "a/b");
  EXPECT_EQ(word_at("$.a/b"), "$.a");
  EXPECT_EQ(word_at("x[a b], y"), "x[a b]");
  EXPECT_EQ(word_at("'a b' c"), "'a b'");
  EXPECT_EQ(word_at(",x"), "error: Expected token");

  CanonicalCursor line("  // note\nx");
  canonical_skip_trivia(line, false);
  EXPECT_EQ(line.position, 9u);  // the line feed stays
  CanonicalCursor unclosed("/[ never closed\nx = 1");
  canonical_skip_trivia(unclosed, true);
  EXPECT_TRUE(unclosed.at_end());
  CanonicalCursor self("/*/ x */y");
  canonical_skip_trivia(self, true);
  EXPECT_EQ(self.text.substr(self.position), "y");

  auto annotation = [](std::string_view text) {
    CanonicalCursor c(text);
    auto d = scan_canonical_datatype(c);
    return d ? std::string(*d) + "|" + std::string(c.text.substr(c.position))
             : "error: " + d.error().message;
  };
  EXPECT_EQ(annotation(" list < int > = 1"), "list<int>|= 1");
  EXPECT_EQ(annotation("sep[ \"/\" , \".\" ] = 1"), "sep[\"/\",\".\"]|= 1");
  // Blanks inside quoted clarifier items are part of the value.
  EXPECT_EQ(annotation("sep[\" \", \"a b\"]"), "sep[\" \",\"a b\"]|");
  EXPECT_EQ(annotation("int\n= 1"), "int|\n= 1");
  EXPECT_EQ(annotation("int\nfoo = 1"), "int|\nfoo = 1");
  EXPECT_EQ(annotation("map<a,\n b> = 1"), "map<a,b>|= 1");
  EXPECT_EQ(annotation("n>"), "n|>");
}

TEST(CanonicalScanner, QuotedTextDecodes) {
  auto lexed = [](std::string_view text) {
    CanonicalCursor c(text);
    auto q = lex_canonical_quoted(c);
    return q ? std::string(*q) : "error: " + q.error().code;
  };
  EXPECT_EQ(lexed("\"\\uD83D\\uDE00\""), "\xF0\x9F\x98\x80");
  EXPECT_EQ(lexed("\"\\u{1F600}\""), "\xF0\x9F\x98\x80");
  EXPECT_EQ(lexed("\"\\b\\f\\n\\r\\t\\'\\`\""), "\b\f\n\r\t'`");
  EXPECT_EQ(lexed("`a\nb`"), "a\nb");
  EXPECT_EQ(lexed("|a\\|b|"), "a|b");
  EXPECT_EQ(lexed("\"\\u{D800}\""), "error: INVALID_ESCAPE");
  EXPECT_EQ(lexed("\"a\\"), "error: SYNTAX_ERROR");
  EXPECT_EQ(lexed("x"), "error: SYNTAX_ERROR");
}

TEST(CanonicalScanner, EscapeScanFindsTheFirstStopByteAtEveryOffset) {
  // The scan reads eight bytes at a time: every stop byte at every place in and across words,
  // beside bytes that a borrow could mistake for one (0x20, 0x80, 0xFF, the byte after each).
  auto byte_by_byte = [](std::string_view text, std::size_t from, char delimiter) {
    for (std::size_t i = from; i < text.size(); ++i)
      if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == '\\' || text[i] == delimiter)
        return i;
    return text.size();
  };
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyz", std::string(24, ' '),
                                 std::string(24, '\x80'), std::string(24, '\xFF'), "]]]]]]]]]]]]]]]]",
                                 "##############", std::string(20, '!')};
  for (const std::string& filler : fillers) {
    for (char stop : {'\0', '\x01', '\t', '\n', '\x1f', '\\', '"', '|', '`'}) {
      for (std::size_t at = 0; at < filler.size(); ++at) {
        std::string text = filler;
        text[at] = stop;
        for (std::size_t from = 0; from <= at + 1 && from <= text.size(); ++from) {
          for (char delimiter : {'"', '|', '`'}) {
            EXPECT_EQ(find_escape_or_control(text, from, delimiter),
                      byte_by_byte(text, from, delimiter))
                << filler[0] << " stop " << int(stop) << " at " << at << " from " << from;
          }
        }
      }
    }
  }
}

TEST(CanonicalSink, AppendsAsAStringDoes) {
  // Each length takes its own copy path (1 to 3, 4 to 7, 8 to 16, more), indents over-store
  // sixteen bytes, and the string grows by chunks: the text must be what std::string gives.
  const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string expected = "kept";
  std::string text = "kept";
  {
    CanonicalSink sink(text);
    for (int round = 0; round < 400; ++round) {
      for (std::size_t n = 0; n <= 40; ++n) {
        sink.append(std::string_view(source).substr(n % 7, n));
        expected.append(source, n % 7, n);
        sink.append(n, ' ');
        expected.append(n, ' ');
        sink.push_back('|');
        expected.push_back('|');
        sink.append(" = ");
        expected.append(" = ");
      }
    }
    EXPECT_EQ(sink.size(), expected.size());
  }
  EXPECT_EQ(text, expected);
}

TEST(CanonicalQuoting, KeysReadBackAsThemselves) {
  const struct {
    const char* key;
    KeyFollower follower;
    const char* written;
  } cases[] = {
      {"name", KeyFollower::kSpaceOrAttributes, "name"},
      {"_x", KeyFollower::kDatatype, "_x"},
      {"a b", KeyFollower::kSpaceOrAttributes, "\"a b\""},
      {"1a", KeyFollower::kSpaceOrAttributes, "\"1a\""},
      {"", KeyFollower::kSpaceOrAttributes, "\"\""},
      {"q\"q", KeyFollower::kSpaceOrAttributes, "\"q\\\"q\""},
      {"it's", KeyFollower::kSpaceOrAttributes, "\"it's\""},
      {"ovra:mode", KeyFollower::kSpaceOrAttributes, "ovra:mode"},
      {"ovra:a.b:c", KeyFollower::kSpaceOrAttributes, "ovra:a.b:c"},
      {"ovra:x y", KeyFollower::kSpaceOrAttributes, "\"ovra:x y\""},
      {"ovra:", KeyFollower::kSpaceOrAttributes, "\"ovra:\""},
      {"ovra:int<x>", KeyFollower::kSpaceOrAttributes, "\"ovra:int<x>\""},
      {"ovra:mode", KeyFollower::kIdentity, "\"ovra:mode\""},
      {"ovra:mode", KeyFollower::kDatatype, "\"ovra:mode\""},
      {"ovra:t", KeyFollower::kNodeBody, "\"ovra:t\""},
      {"ovra", KeyFollower::kDatatype, "\"ovra\""},
      {"ovra", KeyFollower::kIdentity, "ovra"},
      {"ovra", KeyFollower::kNodeBody, "ovra"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_canonical_key(c.key, c.follower), c.written) << c.key;
}

TEST(CanonicalQuoting, EscapesAndTrimtickForms) {
  EXPECT_EQ(escape_double_quoted("\x01\x1b\x7f\xc3\xa9\t\n\r\\\"`'|"),
            "\\u0001\\u001b\x7f\xc3\xa9\\t\\n\\r\\\\\\\"`'|");
  EXPECT_EQ(escape_backtick_text("`\"|"), "\\`\"|");
  EXPECT_EQ(write_symbolic_text("a|b`"), "|a\\|b`|");

  EXPECT_EQ(write_trimtick_text("a\nb"), ">` a\\n b`");
  EXPECT_EQ(write_trimtick_text(" a\n b"), ">`\\t a\\n\\t b`");
  EXPECT_EQ(write_trimtick_text("\na"), ">`\\n\\n a`");
  EXPECT_EQ(write_trimtick_text("plain`"), ">`plain\\``");
  EXPECT_EQ(write_trimtick_lines("a\nb", 2),
            (std::vector<std::string>{">`", "    a", "    b", "  `"}));
  EXPECT_EQ(write_trimtick_lines("a\n", 0), (std::vector<std::string>{">`", "  a", "  ", "`"}));
  EXPECT_EQ(write_trimtick_lines(" a\n b", 0), (std::vector<std::string>{">`\\t a\\n\\t b`"}));
}

TEST(CanonicalLayout, ClarifiersKeepQuotedItemsAndEmptyHeadsVanish) {
  // Commas and blanks inside a quoted clarifier item are the item's value.
  EXPECT_EQ(body_of("a:sep[\",\"] = \"x\"\nb:sep[\" \",\"/\"] = \"y\""),
            "a:sep[\",\"] = \"x\"\nb:sep[\" \", \"/\"] = \"y\"\n");
  // An empty anonymous head leaves only the value, inline, in blocks and among node children.
  EXPECT_EQ(body_of("a = [@{} = 5]\nb = [@{} = {}]\nc = <n(@{} = [1, 2])>"),
            "a = [5]\nb = [\n  {\n  }\n]\nc = <n(\n  [1, 2]\n)>\n");
  // A head that stays makes the item a block when its value is a container.
  EXPECT_EQ(body_of("a = [\\x\\ = {a = 1}]"), "a = [\n  \\x\\ = {\n    a = 1\n  }\n]\n");
}

TEST(CanonicalLayout, StringsCopiedOnlyWhenNothingNeedsEscaping) {
  // A double-quoted text without escapes or control bytes is copied; every other is escaped.
  const BodyCase cases[] = {
      {"a = \"plain words\"", "a = \"plain words\"\n"},
      {"a = \"x\ty\"", "a = \"x\\ty\"\n"},
      {"a = \"x\x01y\"", "a = \"x\\u0001y\"\n"},
      {"a = 'say \"hi\"'", "a = \"say \\\"hi\\\"\"\n"},
      {"a = \"back\\\\slash\"", "a = \"back\\\\slash\"\n"},
      {"a = `tick`", "a = \"tick\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(c.source), c.body) << c.source;
}

TEST(CanonicalLayout, NumbersAsTheNumberNormalizerWritesThem) {
  // Most numbers are written as they stand; each must come out as the normalizer gives it.
  for (const char* number :
       {"0", "-0", "42", "007", "0.5", "-0.5", "10.25", "1.0", "1.50", "-1.500", ".5", "-.5", "+.5",
        "+1", "+1.5", "1_000", "1_000.000_1", "1e5", "1E5", "1.5e-03", "0e0", "-0.0e+00", "2.50e1",
        "12.5", "9.0001", "100"}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(body_of(std::string("n = ") + number),
              "n = " + core::canonical_number_text(number) + "\n");
  }
}

TEST(CanonicalLayout, PlainDecimalsEndWhereWordsEnd) {
  // Plain decimals are read without the word scan: each must end where a word ends, and any
  // other word that begins with a digit goes the general way.
  const BodyCase cases[] = {
      {"a = [1,2.5,3]", "a = [1, 2.5, 3]\n"},
      {"a = (1)", "a = (1)\n"},
      {"a = {b = 7}", "a = {\n  b = 7\n}\n"},
      {"a = 5//c", "a = 5\n"},
      {"a = 5/*c*/", "a = 5\n"},
      {"a = 5\r\nb = 6", "a = 5\nb = 6\n"},
      {"a = 5\tb = 6", "a = 5\nb = 6\n"},
      {"a = 12:30", "a = 12:30\n"},
      {"a = 2024-05-06", "a = 2024-05-06\n"},
      {"a = 5x", "a = 5x\n"},
      {"a = 1.", "a = 1.\n"},
      {"a = 1.2.3", "a = 1.2.3\n"},
      {"a = <n(5)>", "a = <n(\n  5\n)>\n"},
      {"a = 007.50", "a = 007.5\n"},
      {"a = 3.0", "a = 3.0\n"},
      {"a = 5(x)", "error: Expected token"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(c.source), c.body) << c.source;
}

TEST(CanonicalLayout, BodyBindingsInKeyOrderAfterTheHeader) {
  // Bindings are written as they are read and put in order at the end; the header block comes
  // first whichever of its forms the source uses, and a header binding after the body is an
  // error even when the body is out of order.
  const CanonicalizeResult mixed =
      canonicalize_source("ovra:mode = \"m\"\nz = {b = 2, a = 1}\nb = [1]\na = 1\n");
  ASSERT_TRUE(mixed.diagnostics.empty());
  EXPECT_EQ(mixed.text,
            "ovra:header = {\n  mode = \"m\"\n}\na = 1\nb = [1]\nz = {\n  a = 1\n  b = 2\n}\n");
  const CanonicalizeResult only_header = canonicalize_source("ovra:header = {version = \"2\"}");
  ASSERT_TRUE(only_header.diagnostics.empty());
  EXPECT_EQ(only_header.text, "ovra:header = {\n  version = \"2\"\n}\n");
  const struct {
    const char* source;
    CanonicalDiagnosticId id;
  } late[] = {
      {"b = 1\na = 2\novra:mode = \"m\"", CanonicalDiagnosticId::kHeaderAfterBody},
      {"b = 1\novra:header = {}\na = 2", CanonicalDiagnosticId::kStructuredHeaderAfterBody},
      {"b = 1\novra:mode = \"m\"\novra:header = 1", CanonicalDiagnosticId::kHeaderAfterBody},
      // A syntax error anywhere comes before the header finding.
      {"a = 1\novra:mode = \"m\"\nb = [", CanonicalDiagnosticId::kMissingValue},
  };
  for (const auto& c : late) {
    const CanonicalizeResult r = canonicalize_source(c.source);
    ASSERT_EQ(r.diagnostics.size(), 1u) << c.source;
    EXPECT_EQ(r.diagnostics[0].message, canonical_template(c.id)) << c.source;
    EXPECT_TRUE(r.text.empty());
  }
}

TEST(CanonicalLayout, BindingsSortByKeyBytesAndKeepTheirOrderOnTies) {
  // "Z" before "a", a prefix before its extensions (also one extended by a NUL byte), keys
  // sharing more than sixteen bytes, and equal keys in source order.
  const std::string source =
      "a_ = 1\n\"a\\u0000\" = 2\na = 3\nZ = 4\nlong_shared_prefix_b = 5\nlong_shared_prefix_a = 6\n"
      "long_shared_prefix = 7\nb = 8\nb = 9\nb = 10\n";
  EXPECT_EQ(body_of(source),
            "Z = 4\na = 3\n\"a\\u0000\" = 2\na_ = 1\nb = 8\nb = 9\nb = 10\nlong_shared_prefix = 7\n"
            "long_shared_prefix_a = 6\nlong_shared_prefix_b = 5\n");
}

TEST(CanonicalLayout, MembersSortAsBindingsDoAtEverySize) {
  // Small objects are sorted in place, large ones by the bindings' order: both stable, bytewise.
  for (int size : {2, 15, 16, 17, 40}) {
    SCOPED_TRACE(size);
    std::vector<std::pair<std::string, int>> members;
    for (int i = 0; i < size; ++i) members.emplace_back("k" + std::to_string((i * 7) % 11), i);
    std::string source = "o = {";
    for (const auto& [key, value] : members)
      source += key + " = " + std::to_string(value) + ", ";
    source += "}";
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string expected = "o = {\n";
    for (const auto& [key, value] : members)
      expected += "  " + key + " = " + std::to_string(value) + "\n";
    expected += "}\n";
    EXPECT_EQ(body_of(source), expected);
  }
}

TEST(CanonicalLayout, WrittenTextReadsBackAsItself) {
  // Rewrites that would change what the text reads as are not made.
  const BodyCase cases[] = {
      {"b = ~$.\nc = 1", "b = ~$.\nc = 1\n"},                            // no path after the root
      {"e = ~$.>$.a", "e = ~$.>$.a\n"},                                  // would read as a pointer
      {"e = ~$.$.a", "e = ~$.$.a\n"},                                    // would lose a second root
      {"k = ~ >x", "k = ~ >x\n"},                                        // a clone of ">x"
      {"d = 2024-01-01T10jj.[\"b\"]", "d = 2024-01-01T10jj.[\"b\"]\n"},  // would be a date
      {"a = [@{} = @5]", "a = [@{} = @5]\n"},  // the value reads as a head
      {"a = \f~$.a", "a = ~a\n"},              // white space before the sigil
      {"a = [\f5, \xc2\xa0x.y]", "a = [5, x.y]\n"},
      {"a:x/ #y = 1", "a:x/ #y = 1\n"},         // no comment opener made
      {"a:l<x/\n/y> = 1", "a:l<x/ /y> = 1\n"},  // the same inside brackets
      {"a = x[\n]", "a = x[\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(body_of(c.source), c.body);
    const CanonicalizeResult once = canonicalize_source(c.source);
    ASSERT_TRUE(once.diagnostics.empty());
    EXPECT_EQ(canonicalize_source(once.text).text, once.text);
  }
}

}  // namespace
}  // namespace ovra::canonical
