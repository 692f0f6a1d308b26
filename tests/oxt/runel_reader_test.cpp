// The Runel reader: layout, escapes, datatype lines, limits, canonical flag, and its error codes,
// messages and line numbers in the order the checks run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "oxt/runel.h"

namespace ovra::oxt {
namespace {

const std::string kPre = "runel.oxt=1\n";

// A failed read is reported with the text and the displayed error but does not stop the test, and
// an empty stream is returned in its place. Callers that index into records therefore assert the
// record count first where a failed read would otherwise put them out of bounds.
RunelStream read_ok(const std::string& text, const OxtLimits& limits = default_oxt_limits()) {
  auto r = read_runel_stream(text, limits);
  EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : runel_error_display(r.error()));
  return r ? std::move(*r) : RunelStream{};
}

// One accepted text with the number of records it must yield and whether its spelling is the
// canonical one. All rows must parse, so a text that is merely untidy belongs here and a refused
// one in the Bad table.
struct Layout {
  std::string text;
  std::size_t records;
  bool canonical;
};

TEST(RunelReaderTest, LayoutAndCanonicalFlag) {
  const Layout cases[] = {
      {"runel.oxt=1\n", 0, true},
      {"runel.oxt=1", 0, false},
      {"runel.oxt=1\n\n", 0, false},
      {"runel.oxt=1\nprofile=a\n", 0, true},
      {"runel.oxt=1\nprofile=a\n\n", 0, false},
      {"runel.oxt=1\nprofile=a\nprojection=b\n", 0, true},
      {"runel.oxt=1\nprojection=b\nprofile=a\n", 0, false},
      {kPre + "\npath=$.a\nkind=ObjectNode\n", 1, true},
      {kPre + "\npath=$.a\nkind=ObjectNode", 1, false},
      {kPre + "\npath=$.a\nkind=ObjectNode\n\n", 1, false},
      {kPre + "\npath=$.a\n\npath=$.b\n", 2, true},
      {kPre + "\npath=$.a\n\n\npath=$.b\n", 2, false},
      {kPre + "\n\npath=$.a\n", 1, false},
      {kPre + "\nkind=ObjectNode\npath=$.a\n", 1, false},
      {kPre + "\nspan=1:2\next.a=1\next.b=2\n", 1, true},
      {kPre + "\next.b=2\next.a=1\n", 1, false},
      {kPre + "\next=1\next.a=2\n", 1, true},
      {kPre + "\nheader=h\npath=p\nkind=k\ndatatype=d\nidentity=i\nvalue=v\norigin=o\nspan=s\n", 1,
       true},
      {kPre + "\npath=$.a\ndatatype=list<int>\n", 1, true},
      {kPre + "\npath=$.a\ndatatype=list< int >\n", 1, false},
      {kPre + "\nvalue=\\u{41}\n", 1, true},
      {kPre + "\nvalue=\\u{1F600}\\u{1B}\n", 1, true},
      {kPre + "\nvalue=\\u{07}\n", 1, false},
      {kPre + "\nvalue=\\u{a}\n", 1, false},
      {kPre + "\nvalue=\\u{e9}\n", 1, false},
      {kPre + "\nvalue=\\u{0}\n", 1, false},
      {"runel.oxt=1\nprofile=\\u{e9}\n", 0, false},
      {"runel.oxt=1\r\n\r\npath=$.a\r\n", 1, false},
  };
  for (const Layout& c : cases) {
    const RunelStream s = read_ok(c.text);
    EXPECT_EQ(s.records.size(), c.records) << c.text;
    EXPECT_EQ(s.canonical, c.canonical) << c.text;
  }
}

TEST(RunelReaderTest, StreamHeaderAndRecords) {
  // The profile holds a default even when the header names none, so profile_present is what tells
  // a default from a written value. The projection has no default and stays empty.
  const RunelStream bare = read_ok("runel.oxt=1\n");
  EXPECT_EQ(bare.version, "1");
  EXPECT_EQ(bare.profile, "oxt.complete.v1");
  EXPECT_FALSE(bare.profile_present);
  EXPECT_EQ(bare.projection, std::nullopt);
  EXPECT_FALSE(bare.projection_present);

  // Covers splitting at the first equals sign only, so "p=q" survives as a value, and a decoded \n
  // that must not start a new field: "second=line" remains part of the value. The raw bytes C2 85
  // encode U+0085, which is neither a line end nor a refused control character here.
  const RunelStream s = read_ok(
      "runel.oxt=1\nprojection=x\\ty\nprofile=p=q\n\npath=$.a\nkind=ObjectNode\n\npath=$.a.b\n"
      "kind=StringLiteral\nvalue=first line\\nsecond=line\\\\\xC2\x85\n");
  EXPECT_EQ(s.profile, "p=q");
  EXPECT_TRUE(s.profile_present);
  EXPECT_EQ(s.projection, "x\ty");
  EXPECT_TRUE(s.projection_present);
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(s.records[0].fields, (std::vector<OxtField>{{"path", "$.a"}, {"kind", "ObjectNode"}}));
  EXPECT_EQ(s.records[1].fields,
            (std::vector<OxtField>{{"path", "$.a.b"},
                                   {"kind", "StringLiteral"},
                                   {"value", "first line\nsecond=line\\\xC2\x85"}}));
  EXPECT_EQ(s.records[1].datatype, std::nullopt);
}

TEST(RunelReaderTest, DatatypeLineBecomesStructuredDatatype) {
  // The datatype line is split in two: the field list keeps just the bare name at the line's own
  // position, and the parsed structure goes to the record's datatype member. Rendering that
  // structure gives the canonical spacing, and because the input was spaced differently the stream
  // loses its canonical flag. The empty value after it is kept as a field, not dropped.
  const RunelStream s = read_ok(kPre + "\npath=$.a\ndatatype= map < str , 2 >[\"x\"]\nvalue=\n");
  ASSERT_EQ(s.records.size(), 1u);
  const OxtRecord& r = s.records[0];
  EXPECT_EQ(r.fields[1], (OxtField{"datatype", "map"}));
  EXPECT_EQ(r.fields[2], (OxtField{"value", ""}));
  ASSERT_TRUE(r.datatype.has_value());
  EXPECT_EQ(render_oxt_datatype(*r.datatype), "map<str, 2>[\"x\"]");
  EXPECT_FALSE(s.canonical);
}

TEST(RunelReaderTest, RepeatedDatatypeLinesReadAlike) {
  // Records that repeat a datatype text each get the same datatype and bare name; a spacing
  // variant is its own text and still makes the stream not canonical.
  const std::string canonical_text =
      kPre + "\npath=$.a\ndatatype=list<int>\n\npath=$.b\ndatatype=list<int>\n";
  // The second text is the first plus one record, so the spacing in list< int > is the sole reason
  // for the flag to change. This would catch a reader that reuses an earlier result for a similar
  // datatype and forgets to compare the spelling.
  const RunelStream a = read_ok(canonical_text);
  EXPECT_TRUE(a.canonical);
  const RunelStream b = read_ok(canonical_text + "\npath=$.c\ndatatype=list< int >\n");
  EXPECT_FALSE(b.canonical);
  ASSERT_EQ(b.records.size(), 3u);
  for (const OxtRecord& r : b.records) {
    EXPECT_EQ(record_get_field(r, "datatype"), "list");
    ASSERT_TRUE(r.datatype.has_value());
    EXPECT_EQ(render_oxt_datatype(*r.datatype), "list<int>");
  }
}

TEST(RunelReaderTest, RecordsOutliveTheStreamAndTheInput) {
  // Values decoded in place must not spill into their neighbours, and a copied record keeps
  // its texts and datatype after the stream and the input text are gone.
  auto text = std::make_unique<std::string>(
      kPre +
      "\npath=$.a\ndatatype=  list<int>\nvalue=\\u{1F600}x\\t\next.a=\\\\q\n\n"
      "path=$.b\r\nvalue=\\u{41}\n");
  std::vector<OxtRecord> kept;
  {
    RunelStream s = read_ok(*text);
    ASSERT_EQ(s.records.size(), 2u);
    // A copy, not a move, so the records must bring along whatever storage their texts need. The
    // closing brace then destroys the stream, and the reset below destroys the input.
    kept = s.records;
  }
  text.reset();
  EXPECT_EQ(kept[0].fields, (std::vector<OxtField>{{"path", "$.a"},
                                                   {"datatype", "list"},
                                                   {"value", "\xF0\x9F\x98\x80x\t"},
                                                   {"ext.a", "\\q"}}));
  ASSERT_TRUE(kept[0].datatype.has_value());
  EXPECT_EQ(render_oxt_datatype(*kept[0].datatype), "list<int>");
  EXPECT_EQ(kept[1].fields, (std::vector<OxtField>{{"path", "$.b"}, {"value", "A"}}));
  EXPECT_EQ(kept[1].datatype, std::nullopt);
}

// Line endings affect the canonical flag alone, so the records and the profile are compared
// separately instead of comparing whole streams.
TEST(RunelReaderTest, CrlfReadsLikeLf) {
  const std::string lf = kPre + "profile=a\n\npath=$.a\nkind=K\n\npath=$.b\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  const RunelStream a = read_ok(lf), b = read_ok(crlf);
  EXPECT_TRUE(a.canonical);
  EXPECT_FALSE(b.canonical);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.profile, b.profile);
}

// One refused text with the exact error it must give. An empty line means that the error carries
// no line number, as for a bare carriage return, and is compared as strictly as a number.
struct Bad {
  std::string text;
  std::string code;
  std::string message;
  std::optional<std::uint64_t> line;
};

TEST(RunelReaderTest, ErrorsWithCodesMessagesAndLines) {
  const std::string rec = kPre + "\npath=$.a\n";  // a record open on line 3
  const Bad cases[] = {
      {"", "RUNEL_INVALID_PREAMBLE", "Expected runel.oxt=1", 1},
      {"runel.oxt=2\n", "RUNEL_INVALID_PREAMBLE", "Expected runel.oxt=1", 1},
      {" runel.oxt=1\n", "RUNEL_INVALID_PREAMBLE", "Expected runel.oxt=1", 1},
      {"\xEF\xBB\xBFrunel.oxt=1\n", "RUNEL_BOM", "UTF-8 byte-order marks are not allowed", 1},
      {"runel.oxt=1\r", "RUNEL_BARE_CR", "Bare carriage returns are not allowed", std::nullopt},
      {kPre + "\nvalue=a\rb\n", "RUNEL_BARE_CR", "Bare carriage returns are not allowed",
       std::nullopt},
      {"\xEF\xBB\xBFrunel.oxt=1\r", "RUNEL_BOM", "UTF-8 byte-order marks are not allowed", 1},
      {kPre + "profile=\n", "RUNEL_EMPTY_PROFILE", "Profile identifier must not be empty", 2},
      {kPre + "projection=\n", "RUNEL_EMPTY_PROJECTION", "Projection identifier must not be empty",
       2},
      {kPre + "profile=a\nprofile=b\n", "RUNEL_DUPLICATE_STREAM_FIELD",
       "Duplicate stream field: profile", 3},
      {kPre + "projection=a\nprofile=b\nprojection=c\n", "RUNEL_DUPLICATE_STREAM_FIELD",
       "Duplicate stream field: projection", 4},
      {kPre + "profile=a\\q\n", "RUNEL_UNKNOWN_ESCAPE", "Unknown escape: \\q", 2},
      {kPre + "path=$.a\n", "RUNEL_MISSING_HEADER_SEPARATOR",
       "Expected a blank line after the stream header", 2},
      {kPre + "profile=a\nprofiles=b\n", "RUNEL_MISSING_HEADER_SEPARATOR",
       "Expected a blank line after the stream header", 3},
      {kPre + "nothing\n", "RUNEL_MISSING_HEADER_SEPARATOR",
       "Expected a blank line after the stream header", 2},
      {rec + "kind\n", "RUNEL_INVALID_FIELD_LINE", "Expected field=value", 4},
      {rec + "=x\n", "RUNEL_INVALID_FIELD_LINE", "Expected field=value", 4},
      {rec + " kind=x\n", "RUNEL_INVALID_FIELD_NAME", "Invalid field name:  kind", 4},
      {rec + "Path=x\n", "RUNEL_INVALID_FIELD_NAME", "Invalid field name: Path", 4},
      {rec + "a..b=x\n", "RUNEL_INVALID_FIELD_NAME", "Invalid field name: a..b", 4},
      {rec + "path=$.b\n", "RUNEL_DUPLICATE_FIELD", "Duplicate field: path", 4},
      {rec + "generics=x\n", "RUNEL_INVALID_DATATYPE",
       "Logical OXT field 'generics' must be encoded through the Runel datatype line", 4},
      {rec + "kind=K\nclarifiers=x\ngenerics=y\n", "RUNEL_INVALID_DATATYPE",
       "Logical OXT field 'clarifiers' must be encoded through the Runel datatype line", 5},
      {rec + "datatype=a<>\n", "RUNEL_INVALID_DATATYPE",
       "Generic argument list must not be empty at datatype offset 2", 4},
      {rec + "datatype=a[1,2]\n", "RUNEL_DATATYPE_LIMIT",
       "max_clarifier_values observed value 2 exceeds configured limit 1 at datatype offset 5", 4},
      {rec + "datatype=\n", "RUNEL_INVALID_DATATYPE", "Expected datatype name at datatype offset 0",
       4},
      // Logical fields and datatype lines are judged when their record closes.
      {rec + "generics=x\nkind=K\nBad=1\n", "RUNEL_INVALID_FIELD_NAME", "Invalid field name: Bad",
       6},
      {rec + "datatype=a<>\nkind=K\n\npath=$.b\n", "RUNEL_INVALID_DATATYPE",
       "Generic argument list must not be empty at datatype offset 2", 4},
      {rec + "value=\\\n", "RUNEL_INCOMPLETE_ESCAPE", "Incomplete escape", 4},
      {rec + "value=\\x\n", "RUNEL_UNKNOWN_ESCAPE", "Unknown escape: \\x", 4},
      {rec + "value=\\\xC3\xA9\n", "RUNEL_UNKNOWN_ESCAPE", "Unknown escape: \\\xC3\xA9", 4},
      {rec + "value=\\u\n", "RUNEL_UNKNOWN_ESCAPE", "Unknown escape: \\u", 4},
      {rec + "value=\\u41\n", "RUNEL_UNKNOWN_ESCAPE", "Unknown escape: \\u", 4},
      {rec + "value=\\u{12\n", "RUNEL_UNTERMINATED_UNICODE_ESCAPE", "Unterminated Unicode escape",
       4},
      {rec + "value=\\u{}\n", "RUNEL_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 4},
      {rec + "value=\\u{1234567}\n", "RUNEL_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 4},
      {rec + "value=\\u{12G}\n", "RUNEL_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 4},
      {rec + "value=\\u{110000}\n", "RUNEL_INVALID_UNICODE_SCALAR",
       "Unicode escape is not a scalar value", 4},
      {rec + "value=\\u{D800}\n", "RUNEL_INVALID_UNICODE_SCALAR",
       "Unicode escape is not a scalar value", 4},
      {rec + "value=a\tb\n", "RUNEL_UNESCAPED_CONTROL", "Unescaped control character in payload",
       4},
      {rec + "value=\x7F\n", "RUNEL_UNESCAPED_CONTROL", "Unescaped control character in payload",
       4},
      {rec + "value=\x01\\q\n", "RUNEL_UNESCAPED_CONTROL", "Unescaped control character in payload",
       4},
      // An escape never reaches into the next line, nor past the end of the text.
      {rec + "value=\\u{12\nkind=}\n", "RUNEL_UNTERMINATED_UNICODE_ESCAPE",
       "Unterminated Unicode escape", 4},
      {rec + "value=\\u{12", "RUNEL_UNTERMINATED_UNICODE_ESCAPE", "Unterminated Unicode escape", 4},
      {rec + "value=a\\\nkind=K\n", "RUNEL_INCOMPLETE_ESCAPE", "Incomplete escape", 4},
      {rec + "value=\\u\n{41}\n", "RUNEL_UNKNOWN_ESCAPE", "Unknown escape: \\u", 4},
      {rec + "kind\n=x\n", "RUNEL_INVALID_FIELD_LINE", "Expected field=value", 4},
  };
  for (const Bad& c : cases) {
    auto r = read_runel_stream(c.text, default_oxt_limits());
    // Asserted, not merely expected, because error() may only be read when the result holds no
    // value.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().code, c.code) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    // Holds for the RUNEL_DATATYPE_LIMIT row too: its message names a limit, but the counter
    // member stays empty, unlike the text limits tested further down.
    EXPECT_EQ(r.error().counter, std::nullopt) << c.text;
  }
}

// A pair of texts on either side of one limit. The name both selects the limit to set and is the
// counter expected in the error, so it must match the member's spelling.
struct LimitCase {
  std::string name;
  std::string at_limit;  // read with the limit set to `limit`: passes
  std::string over;      // fails with observed limit + 1
  std::uint64_t limit;
  std::optional<std::uint64_t> line;
};

// Every text limit passes at N and fails at N + 1 with counter, observed, limit and line.
TEST(RunelReaderTest, TextLimitsAtBoundary) {
  const std::string two = kPre + "\npath=$.a\n\npath=$.b\n";
  const LimitCase cases[] = {
      {"max_input_bytes", kPre, kPre + "\n", 12, std::nullopt},
      {"max_line_bytes", kPre + "\nvalue=123456\n", kPre + "\nvalue=1234567\n", 12, 3},
      {"max_line_bytes", "runel.oxt=1\r\n", "runel.oxt=1\r\n", 11, std::nullopt},
      {"max_fields_per_event", kPre + "\na=1\nb=2\n", kPre + "\na=1\nb=2\nc=3\n", 2, 5},
      {"max_events", kPre + "\npath=$.a\n", two, 1, 5},
      {"max_events", kPre + "\npath=$.a\n\n\n", kPre + "\npath=$.a\n\npath=$.b\n\n\n", 1, 6},
      {"max_decoded_payload_bytes", kPre + "profile=abc\n", kPre + "profile=abcd\n", 3, 2},
      {"max_decoded_payload_bytes", kPre + "profile=ab\n\nv=c\n", kPre + "profile=ab\n\nv=cd\n", 3,
       4},
      {"max_decoded_payload_bytes", kPre + "\nv=\\u{E9}\n", kPre + "\nv=\\u{E9}a\n", 2, 3},
  };
  for (const LimitCase& c : cases) {
    OxtLimits limits = default_oxt_limits();
    // Points into this iteration's own limits, so the limit can be lowered again after the passing
    // read. Names not listed fall through to max_decoded_payload_bytes, so a row for another limit
    // needs its own branch here.
    std::uint64_t* field = c.name == "max_input_bytes"        ? &limits.max_input_bytes
                           : c.name == "max_line_bytes"       ? &limits.max_line_bytes
                           : c.name == "max_fields_per_event" ? &limits.max_fields_per_event
                           : c.name == "max_events"           ? &limits.max_events
                                                              : &limits.max_decoded_payload_bytes;
    *field = c.limit;
    EXPECT_TRUE(read_runel_stream(c.at_limit, limits).has_value()) << c.name << " " << c.at_limit;
    if (c.at_limit == c.over) *field = c.limit - 1;  // the CRLF case: the CR is not counted
    auto r = read_runel_stream(c.over, limits);
    ASSERT_FALSE(r.has_value()) << c.name;
    // Read back through the pointer because the CRLF row has just changed it: that row passes with
    // 11 and is then read with 10, giving an observed length of 11.
    const std::uint64_t lim = *field;
    EXPECT_EQ(r.error().code, "RUNEL_LIMIT_EXCEEDED") << c.name;
    EXPECT_EQ(r.error().counter, c.name);
    EXPECT_EQ(r.error().observed, lim + 1) << c.name;
    EXPECT_EQ(r.error().limit, lim) << c.name;
    EXPECT_EQ(r.error().message, c.name + " observed value " + std::to_string(lim + 1) +
                                     " exceeds configured limit " + std::to_string(lim));
    // The CRLF row gives no line of its own, so there is nothing to compare for it.
    if (c.at_limit != c.over) {
      EXPECT_EQ(r.error().line, c.line) << c.name;
    }
  }
}

// The line-length pass runs before every other check, and the BOM before a bare CR.
TEST(RunelReaderTest, CheckPrecedence) {
  OxtLimits limits = default_oxt_limits();
  limits.max_line_bytes = 4;
  // This text breaks three rules at once: its line is too long, it starts with a byte-order mark
  // and it ends in a bare CR. Only the length error may come out.
  auto r = read_runel_stream("\xEF\xBB\xBFrunel.oxt=1\r", limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().counter, "max_line_bytes");
  EXPECT_EQ(r.error().line, 1u);
  limits = default_oxt_limits();
  limits.max_line_bytes = 3;
  r = read_runel_stream("x\n\xEF\xBB\xBF\nabcd\n", limits);  // the long line is line 3
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line, 3u);
  limits = default_oxt_limits();
  limits.max_input_bytes = 1;
  // Two bytes against a limit of one: the size check comes before the bare CR check, and it
  // concerns the whole text, so there is no line.
  r = read_runel_stream("\r\r", limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().counter, "max_input_bytes");
  EXPECT_EQ(r.error().line, std::nullopt);
}

TEST(RunelReaderTest, ManyFieldsStillFindDuplicates) {
  OxtLimits limits = default_oxt_limits();
  // High enough that the 501st field is refused as a duplicate and not for the field count.
  limits.max_fields_per_event = 1000;
  std::string text = kPre + "\n";
  for (int i = 0; i < 500; ++i) text += "f" + std::to_string(i) + "=x\n";
  EXPECT_EQ(read_ok(text, limits).records[0].fields.size(), 500u);
  for (const char* dup : {"f3=y\n", "f499=y\n"}) {
    auto r = read_runel_stream(text + dup, limits);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "RUNEL_DUPLICATE_FIELD");
    EXPECT_EQ(r.error().line, 503u);
  }
}

// Puts a CR before each LF and changes nothing else, so a last line without LF gets no CR either,
// which would be a bare one.
std::string with_crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

TEST(RunelReaderTest, ValuesDecodeAtEveryOffset) {
  // Values of every length up to a few scan widths, with an escape at every position, packed
  // one after another: each decodes whole and leaves its neighbours intact. The last value has
  // no LF after it, and the same text with CRLF reads alike.
  std::string text = kPre;
  std::vector<std::string> expected;
  for (std::size_t len = 0; len <= 40; ++len) {
    for (std::size_t at = 0; at <= len; ++at) {
      // For length 3 and position 1, head is "a" and tail is "bb", so the value decodes to "a",
      // LF, "bb" and ext.x to "bb", the four-byte character, "a". Using different letters on the
      // two sides makes shifted or swapped bytes visible. The lengths 0 to 40 give 861 records in
      // all.
      const std::string head(at, 'a'), tail(len - at, 'b');
      text += "\npath=$.v\nvalue=" + head + "\\n" + tail + "\next.x=" + tail + "\\u{1F600}" + head +
              "\n";
      expected.push_back(head + "\n" + tail);
      expected.push_back(tail + "\xF0\x9F\x98\x80" + head);
    }
  }
  // Drops the final LF so that the last value ends at the end of the input.
  text.pop_back();
  const RunelStream lf = read_ok(text), crlf = read_ok(with_crlf(text));
  ASSERT_EQ(lf.records.size(), expected.size() / 2);
  // Two strings were stored per record, so record i has its value at 2i and its ext.x at 2i + 1.
  for (std::size_t i = 0; i < lf.records.size(); ++i) {
    const OxtRecord& r = lf.records[i];
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(r.fields[0], (OxtField{"path", "$.v"}));
    EXPECT_EQ(r.fields[1], (OxtField{"value", expected[2 * i]}));
    EXPECT_EQ(r.fields[2], (OxtField{"ext.x", expected[2 * i + 1]}));
  }
  EXPECT_EQ(lf.records, crlf.records);
}

TEST(RunelReaderTest, ControlCharactersFoundAtEveryOffset) {
  // Covers both ends of the range below 0x20 that a payload may not hold raw, plus DEL and tab.
  // The CR is followed by a "b" and is therefore bare, which is found by a different check with
  // its own code and no line number. LF is left out since it would end the line.
  for (const char control : {'\x01', '\x1F', '\x7F', '\t', '\r'}) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string text =
          kPre + "\npath=$.a\nvalue=" + std::string(at, 'a') + control + "bbbbbbbbbbbbbbbbbbbb\n";
      auto r = read_runel_stream(text, default_oxt_limits());
      ASSERT_FALSE(r.has_value()) << at;
      const std::string code = control == '\r' ? "RUNEL_BARE_CR" : "RUNEL_UNESCAPED_CONTROL";
      EXPECT_EQ(r.error().code, code) << at;
      EXPECT_EQ(r.error().line, control == '\r' ? std::nullopt : std::optional<std::uint64_t>(4))
          << at;
    }
  }
}

TEST(RunelReaderTest, KindValuesReadAsWritten) {
  // Every kind name, escaped forms of one, and near misses all read back as their exact text.
  std::vector<std::string> kinds;
  // Relies on kind values running from 0 up to kOxtKindCount without gaps, since each index is
  // cast straight to a kind.
  for (std::size_t i = 0; i < kOxtKindCount; ++i) {
    kinds.emplace_back(oxt_kind_name(static_cast<OxtKind>(i)));
  }
  // Near misses differ by one letter added, removed or changed, by case, or by being doubled. None
  // is refused: the reader does not require a kind to be a known name, and a shortcut for known
  // names must not round a near miss to one of them.
  for (const char* other : {"ObjectNodeX", "objectnode", "ObjectNod", "PointerReferencf",
                            "XPointerReference", "NodeHeaf", "KivroAddressLiteral2", "", "N",
                            "ListNode\xC2\x85", "StringLiteralStringLiteral"}) {
    kinds.emplace_back(other);
  }
  std::string text = kPre;
  for (const std::string& k : kinds) text += "\npath=$.a\nkind=" + k + "\n";
  text += "\npath=$.a\nkind=Object\\u{4E}ode\n";
  const RunelStream s = read_ok(text);
  ASSERT_EQ(s.records.size(), kinds.size() + 1);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(record_get_field(s.records[i], "kind"), kinds[i]);
  }
  EXPECT_EQ(record_get_field(s.records.back(), "kind"), "ObjectNode");
  EXPECT_TRUE(read_ok(kPre + "\npath=$.a\nkind=ObjectNode\n").canonical);
}

TEST(RunelReaderTest, BuiltinNamesAmongExtensionNames) {
  // Names that only begin like built-in ones are extensions; a built-in name repeated after
  // many extension fields is still a duplicate; header and path together are two fields.
  OxtLimits limits = default_oxt_limits();
  limits.max_fields_per_event = 100;
  std::string text = kPre + "\nheader=h\npath=p\npaths=1\nkinds=2\nspan.a=3\n";
  for (int i = 0; i < 20; ++i) text += "e" + std::to_string(i) + "=x\n";
  const RunelStream s = read_ok(text, limits);
  ASSERT_EQ(s.records[0].fields.size(), 25u);
  EXPECT_EQ(s.records[0].fields[2], (OxtField{"paths", "1"}));
  EXPECT_EQ(s.records[0].fields[4], (OxtField{"span.a", "3"}));
  EXPECT_FALSE(s.canonical);  // "kinds" sorts before "paths"
  for (const char* dup : {"header=y\n", "path=y\n", "datatype=int\ndatatype=int\n"}) {
    auto r = read_runel_stream(text + dup, limits);
    ASSERT_FALSE(r.has_value()) << dup;
    EXPECT_EQ(r.error().code, "RUNEL_DUPLICATE_FIELD") << dup;
    // The datatype text appends two lines because the record had no datatype yet: the first, on
    // 28, is accepted and the second, on 29, is the duplicate. The other two repeat a name already
    // present and fail on 28.
    EXPECT_EQ(r.error().line, dup[0] == 'd' ? 29u : 28u) << dup;
  }
}

// The line prefix appears only when the error has a line, so errors about the whole text read as
// the bare message.
TEST(RunelReaderTest, ErrorDisplay) {
  RunelError e{"RUNEL_BOM", "UTF-8 byte-order marks are not allowed", 1, {}, {}, {}};
  EXPECT_EQ(runel_error_display(e), "Line 1: UTF-8 byte-order marks are not allowed");
  e.line.reset();
  EXPECT_EQ(runel_error_display(e), "UTF-8 byte-order marks are not allowed");
}

// A name is one or more parts joined by single dots. A part starts with a lower-case letter and
// goes on with lower-case letters, digits or hyphens, which is why "a1.b-2" passes while "a.1",
// "-a" and "a_b" do not.
TEST(RunelReaderTest, FieldNameSyntax) {
  for (const char* ok : {"path", "x-1", "ext.note", "a1.b-2", "a", "a.b.c"}) {
    EXPECT_TRUE(runel_field_name_valid(ok)) << ok;
  }
  for (const char* bad : {"", "Path", "1a", "a_b", "a..b", ".a", "a.", "-a", "a.1", "a b"}) {
    EXPECT_FALSE(runel_field_name_valid(bad)) << bad;
  }
}

// Built-in names come first in their fixed order, then the extension names sorted by their bytes,
// so "a" may follow "span" but never precede it. Only order is judged here; duplicates are the
// reader's own check.
TEST(RunelReaderTest, FieldOrder) {
  EXPECT_TRUE(runel_fields_in_order({{"header", ""}, {"path", ""}, {"span", ""}, {"a", ""}}));
  EXPECT_TRUE(runel_fields_in_order({{"ext", ""}, {"ext.a", ""}, {"ext.b", ""}}));
  EXPECT_FALSE(runel_fields_in_order({{"ext.b", ""}, {"ext.a", ""}}));
  EXPECT_FALSE(runel_fields_in_order({{"a", ""}, {"span", ""}}));
  EXPECT_FALSE(runel_fields_in_order({{"kind", ""}, {"path", ""}}));
  EXPECT_TRUE(runel_fields_in_order({}));
  // A repeated name is not out of order.
  EXPECT_TRUE(runel_fields_in_order({{"kind", ""}, {"kind", ""}, {"ext", ""}, {"ext", ""}}));
}

TEST(RunelReaderTest, UnescapeReportsCanonicalEscapes) {
  std::uint64_t total = 0;
  // The arguments after the payload are the line for errors, the limit on decoded bytes, and a
  // running total that is updated across calls. The payload decodes to 8 bytes, and the next call
  // adds one to reach 9.
  auto p = unescape_runel_payload("a\\\\\\0\\t\\n\\r\\u{1F}\\u{41}", 9, 100, total);
  ASSERT_TRUE(p.has_value());
  // The length is given because the text contains a NUL, at which a plain conversion would stop.
  // The literal is split after \x1F because the compiler would otherwise take the "A" as another
  // hex digit.
  EXPECT_EQ(p->text, std::string("a\\\0\t\n\r\x1F"
                                 "A",
                                 8));
  EXPECT_TRUE(p->canonical);
  EXPECT_EQ(total, 8u);
  // Accepted, but not canonical, because a tab has the short form \t.
  p = unescape_runel_payload("\\u{9}", 9, 100, total);
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->canonical);
  EXPECT_EQ(total, 9u);
  // Adding 3 to this total would wrap round to 1 and slip under the limit. The call must fail all
  // the same, with UINT64_MAX, one above the limit, as the observed value.
  total = UINT64_MAX - 1;
  auto over = unescape_runel_payload("abc", 9, UINT64_MAX - 1, total);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().observed, UINT64_MAX);
  EXPECT_EQ(over.error().line, 9u);
}

TEST(RunelReaderTest, LimitErrorHelper) {
  EXPECT_EQ(runel_limit_error("max_events", 3, 3, 1), std::nullopt);
  auto e = runel_limit_error("max_events", 4, 3, 7);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->line, 7u);
  EXPECT_EQ(e->message, "max_events observed value 4 exceeds configured limit 3");
}

}  // namespace
}  // namespace ovra::oxt
