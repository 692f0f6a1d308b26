// The Runel writers and the canonicalizer: layout, escapes, field order, datatype lines, the
// order of their errors, what validation may and may not refuse, and read/write round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "oxt/runel.h"
#include "oxt/validate.h"
#include "oxt_test_support.h"

namespace ovra::oxt {
namespace {

using test::event;
using test::header_event;

// Encodes the events and returns the text. A refusal is recorded as a failure with the writer's
// own message and gives an empty string, which no successful write can give, since even an empty
// stream has its preamble line. That is why some tests below only compare the result with "".
std::string write_ok(const std::vector<OxtEvent>& events,
                     std::optional<std::string_view> profile = std::nullopt,
                     std::optional<std::string_view> projection = std::nullopt,
                     const OxtLimits& limits = default_oxt_limits()) {
  auto r = encode_runel_events(events, profile, projection, limits);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : std::string();
}

// The counterpart of write_ok for refusals. If the write succeeds after all, the failure prints
// the text and a default RunelError comes back, so the caller's comparisons run on a real object
// instead of reading the error of a result that has none. The text is dereferenced only when the
// expectation fails, which is just when it exists.
RunelError write_error(const std::vector<OxtEvent>& events, std::optional<std::string_view> profile,
                       std::optional<std::string_view> projection, const OxtLimits& limits) {
  auto r = encode_runel_events(events, profile, projection, limits);
  EXPECT_FALSE(r.has_value()) << *r;
  return r ? RunelError{} : r.error();
}

// The same for the record writer. Profile and projection stay absent, so an error can only come
// from the records or the limits.
RunelError write_records_error(const std::vector<OxtRecord>& records,
                               const OxtLimits& limits = default_oxt_limits()) {
  auto r = encode_runel_records(records, std::nullopt, std::nullopt, limits);
  EXPECT_FALSE(r.has_value()) << *r;
  return r ? RunelError{} : r.error();
}

TEST(RunelWriterTest, StreamLayoutAndEventFields) {
  // The preamble is 11 bytes and its LF makes 12. The limit tests further down count with both
  // numbers.
  EXPECT_EQ(write_ok({}), "runel.oxt=1\n");
  EXPECT_EQ(write_ok({}, "p", "j"), "runel.oxt=1\nprofile=p\nprojection=j\n");

  // This event carries all the optional fields, to pin their order in the text: datatype,
  // identity, value, origin, span, after path and kind. The order of the assignments here has no
  // influence on it.
  OxtEvent full = event("$.a.b", OxtKind::NumberLiteral, "1");
  full.datatype = OxtDatatype{"decimal", {{std::string("10")}, {std::string("2")}}, {}};
  full.identity = "id";
  full.origin = "sha256:" + std::string(64, 'a');
  full.span = "0:1";
  // The value is present but empty, so "value=" is written. The ObjectNode "$.a" has no value at
  // all and gets no such line.
  OxtEvent named = event("$.c", OxtKind::StringLiteral, "");
  named.datatype = OxtDatatype{"text", {}, {}};
  EXPECT_EQ(write_ok({event("$.a", OxtKind::ObjectNode), full, named,
                      header_event("$.[\"ovra:x\"]", OxtKind::StringLiteral, "v")}),
            "runel.oxt=1\n\npath=$.a\nkind=ObjectNode\n\npath=$.a.b\nkind=NumberLiteral\n"
            "datatype=decimal<10, 2>\nidentity=id\nvalue=1\norigin=sha256:" +
                std::string(64, 'a') +
                "\nspan=0:1\n\npath=$.c\nkind=StringLiteral\ndatatype=text\nvalue=\n\n"
                "header=$.[\"ovra:x\"]\nkind=StringLiteral\nvalue=v\n");
}

TEST(RunelWriterTest, ValueEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\tb", "a\\tb"},
      {"end\\", "end\\\\"},
      {std::string("n\0l", 3), "n\\0l"},
      {"\r\n", "\\r\\n"},
      {"\x07\x1B\x7F", "\\u{7}\\u{1B}\\u{7F}"},
      {"caf\xC3\xA9 \xC2\x85 = x", "caf\xC3\xA9 \xC2\x85 = x"},
  };
  for (const auto& [value, written] : cases) {
    std::string out;
    ASSERT_TRUE(write_runel_field_line(out, "value", value, 1000));
    // The line comes without a final LF.
    EXPECT_EQ(out, "value=" + written);
  }
  // Values are scanned in blocks with a short tail: every byte that needs an escape, alone or in
  // pairs, at every offset of values up to three blocks long, against a byte-at-a-time writer.
  const auto one_by_one = [](std::string_view value) {
    std::string w;
    for (const char ch : value) {
      // Without this conversion a byte from 0x80 up would be negative where char is signed, would
      // pass the test for values below 0x20, and the reference would escape the bytes of UTF-8
      // characters.
      const auto b = static_cast<unsigned char>(ch);
      if (b == '\\') {
        w += "\\\\";
      } else if (b == 0) {
        w += "\\0";
      } else if (b == '\t') {
        w += "\\t";
      } else if (b == '\n') {
        w += "\\n";
      } else if (b == '\r') {
        w += "\\r";
      } else if (b < 0x20 || b == 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        w += "\\u{";
        if (b >= 0x10) w += kHex[b >> 4];
        w += kHex[b & 0xF];
        w += '}';
      } else {
        w += ch;
      }
    }
    return w;
  };
  // Each length from 1 to 48 is tried with the special byte at each offset, 1176 placements for
  // each of the nine bytes. Length 0 has no offset and runs no check.
  for (std::size_t size = 0; size <= 48; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      // The list holds both sides of each boundary: 0x1F is escaped and the space after it is not;
      // 0x7F is escaped while '~' just below and 0x80 just above are copied. A lone 0x80 is not
      // valid UTF-8, but this function works on bytes and passes it on.
      for (const char special : {'\0', '\x01', '\x1F', '\x7F', '\\', '\n', ' ', '\x80', '~'}) {
        std::string value(size, 'x');
        value[at] = special;
        // The second escape sits two bytes further on, with a plain byte between. As the offset
        // moves, the pair falls inside one block or on both sides of a block's edge. With size 3
        // and offset 0 the tab lands on the last byte; with offset 1 there is no room and the
        // special byte stands alone.
        if (at + 2 < size) value[at + 2] = '\t';
        std::string out;
        ASSERT_TRUE(write_runel_field_line(out, "v", value, 1000));
        EXPECT_EQ(out, "v=" + one_by_one(value)) << size << " " << at << " " << int(special);
      }
    }
  }

  std::string out;
  EXPECT_TRUE(write_runel_field_line(out, "value", "a\tb", 10));  // "value=a\tb" is 10 bytes
  // The limit counts escaped bytes: unescaped, this line would be 10 bytes and pass, but the tab
  // is written as two and makes 11. The buffer still holds the 10 bytes of the line before, and
  // the observed value is 11 all the same, so only the new line is measured.
  const auto over = write_runel_field_line(out, "value", "a\tbc", 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().counter, "max_line_bytes");
  EXPECT_EQ(over.error().observed, 11u);
}

TEST(RunelWriterTest, ErrorsInStepOrder) {
  const OxtLimits defaults = default_oxt_limits();
  // A given but empty profile is refused before the projection is looked at.
  RunelError e = write_error({}, "", "", defaults);
  EXPECT_EQ(e.code, "RUNEL_ENCODE_ERROR");
  EXPECT_EQ(e.message, "Runel profile must be a non-empty string");
  // Errors of the writer carry no line number, as there is no input text to point into.
  EXPECT_EQ(e.line, std::nullopt);
  // An absent profile is accepted and an empty one is not, so the check moves on to the projection
  // only when the profile is nullopt or a non-empty string.
  e = write_error({}, std::nullopt, "", defaults);
  EXPECT_EQ(e.message, "Runel projection must be a non-empty string");

  // The event count is checked before the profile.
  OxtLimits one = defaults;
  one.max_events = 1;
  // Three faults at once: two events against a limit of one, an empty profile and an empty
  // projection. Only the count is reported.
  e = write_error({event("$.a", OxtKind::ObjectNode), event("$.b", OxtKind::ObjectNode)}, "", "",
                  one);
  EXPECT_EQ(e.code, "RUNEL_LIMIT_EXCEEDED");
  EXPECT_EQ(e.message, "max_events observed value 2 exceeds configured limit 1");
  EXPECT_EQ(e.counter, "max_events");
  EXPECT_EQ(e.observed, 2u);
  EXPECT_EQ(e.limit, 1u);

  OxtLimits short_lines = defaults;
  short_lines.max_line_bytes = 10;
  // The line limit applies to the preamble as well and leaves out the LF: 11 bytes are refused at
  // a limit of 10 and pass at 11.
  e = write_error({}, std::nullopt, std::nullopt, short_lines);
  EXPECT_EQ(e.counter, "max_line_bytes");
  EXPECT_EQ(e.observed, 11u);
  short_lines.max_line_bytes = 11;
  EXPECT_EQ(write_ok({}, std::nullopt, std::nullopt, short_lines), "runel.oxt=1\n");

  OxtLimits few_fields = defaults;
  few_fields.max_fields_per_event = 2;
  // The path, the kind and the value make three fields.
  e = write_error({event("$.a", OxtKind::StringLiteral, "x")}, std::nullopt, std::nullopt,
                  few_fields);
  EXPECT_EQ(e.counter, "max_fields_per_event");
  EXPECT_EQ(e.observed, 3u);

  // The profile counts towards the decoded bytes: "$.a" (3) + "ObjectNode" (10) + "pp" (2).
  OxtLimits decoded = defaults;
  decoded.max_decoded_payload_bytes = 14;
  e = write_error({event("$.a", OxtKind::ObjectNode)}, "pp", std::nullopt, decoded);
  EXPECT_EQ(e.counter, "max_decoded_payload_bytes");
  EXPECT_EQ(e.observed, 15u);
  // Without events the profile alone is counted, 2 bytes against a limit of 1.
  decoded.max_decoded_payload_bytes = 1;
  e = write_error({}, "pp", std::nullopt, decoded);
  EXPECT_EQ(e.observed, 2u);

  OxtLimits small_text = defaults;
  // The limit on input bytes also bounds the text written, here with the LF included: the 11 bytes
  // of the preamble would fit, the twelfth does not.
  small_text.max_input_bytes = 11;
  e = write_error({}, std::nullopt, std::nullopt, small_text);
  EXPECT_EQ(e.counter, "max_input_bytes");
  EXPECT_EQ(e.observed, 12u);
}

TEST(RunelWriterTest, ValidationRefusesOnlyLimitFindings) {
  // Faults other than limits are written unchanged.
  const std::vector<OxtEvent> faulty = {event("$.a.b", OxtKind::BooleanLiteral, "True"),
                                        event("$[0]", OxtKind::ObjectNode, "x")};
  // The stream has an unknown profile, a boolean spelled "True", a child without its parent, an
  // index directly under the root and an object with a value. The validator has a finding for each
  // of these, but none of them carries a counter, and only a finding with a counter stops the
  // writer.
  EXPECT_EQ(write_ok(faulty, "unknown.profile"),
            "runel.oxt=1\nprofile=unknown.profile\n\npath=$.a.b\nkind=BooleanLiteral\nvalue=True"
            "\n\npath=$[0]\nkind=ObjectNode\nvalue=x\n");
  // The field "ext.x" is registered by nobody, which is a finding without a counter too.
  const OxtRecord ext =
      record_from_fields({{"path", "$.a"}, {"kind", "ObjectNode"}, {"ext.x", "1"}});
  EXPECT_TRUE(encode_runel_records(std::vector<OxtRecord>{ext}, std::nullopt, std::nullopt,
                                   default_oxt_limits()));

  // The first limit finding in the validator's order is the error: per-event before nesting.
  OxtLimits limits = default_oxt_limits();
  // Both limits are exceeded, the nesting by the second event (depth 2 against 1) and the string
  // by the third (3 code points against 2). The string wins although it comes later, because the
  // per-event checks go through the whole stream before nesting is measured.
  limits.max_string_codepoints = 2;
  limits.max_value_nesting_depth = 1;
  const RunelError e =
      write_error({event("$.a", OxtKind::ObjectNode), event("$.a.b", OxtKind::ObjectNode),
                   event("$.a.c", OxtKind::StringLiteral, "abc")},
                  std::nullopt, std::nullopt, limits);
  EXPECT_EQ(e.code, "RUNEL_LIMIT_EXCEEDED");
  EXPECT_EQ(e.counter, "max_string_codepoints");
  EXPECT_EQ(e.observed, 3u);
  EXPECT_EQ(e.message, "max_string_codepoints observed value 3 exceeds configured limit 2");
}

TEST(RunelWriterTest, NestingLimitsRefuseOnlyWhatTheyMeasure) {
  OxtLimits limits = default_oxt_limits();
  limits.max_value_nesting_depth = 1;
  // Two segments deep, but its ancestor is missing: depth 1, written.
  EXPECT_NE(write_ok({event("$.x.y", OxtKind::ObjectNode)}, std::nullopt, std::nullopt, limits),
            "");
  // With "$.a" in the stream, "$.a.b" has a container above it and reaches depth 2.
  const RunelError e =
      write_error({event("$.a", OxtKind::ObjectNode), event("$.a.b", OxtKind::ListNode)},
                  std::nullopt, std::nullopt, limits);
  EXPECT_EQ(e.counter, "max_value_nesting_depth");
  EXPECT_EQ(e.observed, 2u);
  // Two indexed children in the stream, but under two tuples: one each.
  limits = default_oxt_limits();
  limits.max_tuple_items = 1;
  EXPECT_NE(write_ok({event("$.t", OxtKind::TupleLiteral), event("$.t[0]", OxtKind::ObjectNode),
                      event("$.u", OxtKind::TupleLiteral), event("$.u[0]", OxtKind::ObjectNode)},
                     std::nullopt, std::nullopt, limits),
            "");
}

// The record writer measures paths only where a limit is within reach and files the events only
// where a nesting or container limit could be exceeded; whatever the limits, it refuses exactly
// for the validator's first limit finding.
TEST(RunelWriterTest, RecordWriterRefusesForTheValidatorsFirstLimitFinding) {
  // The first stream has long paths and a list whose three items leave a gap in the indexes. The
  // second has nested attributes and a quoted key with an '@' that marks no attribute. The third
  // has a key of 6 code points in 10 bytes, a malformed path and a reference whose target is
  // measured as a path.
  const std::vector<std::string> streams = {
      "path=$.abc\nkind=ObjectNode\n\npath=$.abc.defg\nkind=ObjectNode\n\n"
      "path=$.abc.defg.h\nkind=ListNode\n\npath=$.abc.defg.h[0]\nkind=ObjectNode\n\n"
      "path=$.abc.defg.h[1]\nkind=ObjectNode\n\npath=$.abc.defg.h[10]\nkind=NullLiteral\n"
      "value=null\n",
      "path=$.a\nkind=ObjectNode\n\npath=$.a.@.b\nkind=ObjectNode\n\npath=$.a.@.b.@.c\n"
      "kind=StringLiteral\nvalue=x\n\npath=$.[\"x@y\"]\nkind=TupleLiteral\n\n"
      "path=$.[\"x@y\"][0]\nkind=StringLiteral\nvalue=x\n",
      "path=$.[\"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 k\"]\nkind=ObjectNode\n\n"
      "path=$.[\"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 k\"].v\nkind=StringLiteral\nvalue=x\n\n"
      "path=$.bad..path.that.is.long\nkind=ObjectNode\n\npath=$.r\nkind=PointerReference\n"
      "value=$.abc.defg\n",
  };
  using Counter = std::uint64_t OxtLimits::*;
  // Pointers to members let the loop below lower one limit at a time while the others keep their
  // defaults, so a refusal can be traced to the limit named here.
  const Counter counters[] = {&OxtLimits::max_path_characters,    &OxtLimits::max_path_depth,
                              &OxtLimits::max_attribute_depth,    &OxtLimits::max_key_segment_codepoints,
                              &OxtLimits::max_value_nesting_depth, &OxtLimits::max_list_items,
                              &OxtLimits::max_tuple_items};
  for (const std::string& body : streams) {
    // Reading uses the default limits. The lowered ones are meant for the validator and the
    // writer, and would otherwise stop some streams before either had seen them.
    auto stream = read_runel_stream("runel.oxt=1\n\n" + body, default_oxt_limits());
    ASSERT_TRUE(stream) << body;
    for (const Counter counter : counters) {
      for (std::uint64_t value = 0; value <= 12; ++value) {
        OxtLimits limits = default_oxt_limits();
        limits.*counter = value;
        SCOPED_TRACE(body + " limit " + std::to_string(value));
        const OxtValidationResult v =
            validate_oxt_records(stream->records, "oxt.complete.v1", std::nullopt, {}, limits);
        // Only limit findings have a counter, so this search skips the others, such as the one for
        // the malformed path in the third stream.
        const auto first = std::find_if(v.diagnostics.begin(), v.diagnostics.end(),
                                        [](const OxtDiagnostic& d) { return d.counter; });
        const auto w = encode_runel_records(stream->records, std::nullopt, std::nullopt, limits);
        // Findings may well exist here, but none for a limit, and then the writer has to accept
        // the records.
        if (first == v.diagnostics.end()) {
          EXPECT_TRUE(w) << w.error().message;
          continue;
        }
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().counter, first->counter);
        EXPECT_EQ(w.error().observed, first->observed);
        EXPECT_EQ(w.error().limit, first->limit);
      }
    }
  }
}

TEST(RunelWriterTest, TypedDatatypeIsValidatedBeforeWriting) {
  OxtEvent e = event("$.a", OxtKind::NumberLiteral, "1");
  // The name holds a whole datatype text. Copied out as it stands, it would look like a list with
  // a generic argument, which has its own form, as in the next test.
  e.datatype = OxtDatatype{"list<int>", {}, {}};
  const RunelError err = write_error({e}, std::nullopt, std::nullopt, default_oxt_limits());
  EXPECT_EQ(err.code, "RUNEL_ENCODE_ERROR");
  EXPECT_EQ(err.message, "Datatype must be an ASCII identifier");
}

TEST(RunelWriterTest, RecordFieldsAndDatatypes) {
  const OxtLimits limits = default_oxt_limits();
  // Each pair is in the wrong order. In the text path comes before kind, and the two extension
  // fields are sorted by name after them.
  const OxtRecord unordered =
      record_from_fields({{"kind", "ObjectNode"}, {"path", "$.a"}, {"ext.b", "2"}, {"ext.a", "1"}});
  OxtDatatype list{"list", {{OxtDatatype{"int", {}, {}}}}, {}};
  // The text "whatever" is not written: when a record has a parsed datatype, the datatype line is
  // rendered from that, and the field only has to be there.
  const OxtRecord structured = record_from_fields_and_datatype(
      {{"path", "$.b"}, {"kind", "ListNode"}, {"datatype", "whatever"}}, list);
  // A record without a parsed datatype keeps its datatype field as it stands.
  const OxtRecord plain =
      record_from_fields({{"path", "$.c"}, {"kind", "NumberLiteral"}, {"value", "1"}});
  auto written = encode_runel_records(std::vector<OxtRecord>{unordered, structured, plain},
                                      std::nullopt, std::nullopt, limits);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(
      *written,
      "runel.oxt=1\n\npath=$.a\nkind=ObjectNode\next.a=1\next.b=2\n\npath=$.b\nkind=ListNode\n"
      "datatype=list<int>\n\npath=$.c\nkind=NumberLiteral\nvalue=1\n");

  // Out of order, with its datatype line rendered from the parsed datatype.
  auto sorted = encode_runel_records(
      std::vector<OxtRecord>{record_from_fields_and_datatype(
          {{"datatype", "whatever"}, {"ext.a", "1"}, {"kind", "ListNode"}, {"path", "$.d"}}, list)},
      std::nullopt, std::nullopt, limits);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(*sorted, "runel.oxt=1\n\npath=$.d\nkind=ListNode\ndatatype=list<int>\next.a=1\n");

  OxtRecord no_field = structured;
  // Keeping the first two fields drops the datatype field but leaves the parsed datatype in the
  // record.
  no_field.fields = OxtFieldList(structured.fields.data(), 2);
  EXPECT_EQ(write_records_error({no_field}).message,
            "A structured datatype requires the logical datatype field");

  struct Case {
    std::vector<OxtRecord> records;
    std::string message;
  };
  // The record number in the message counts from one, unlike the validator's, which counts from
  // zero. Where a record has several faults, the expected message is for the field met first: the
  // second "x" is reported before the invalid name "1" that follows it, and "Bad" before the
  // repeated "x".
  const Case cases[] = {
      {{plain, OxtRecord{}}, "Runel record 2 must not be empty"},
      {{record_from_fields({{"path", "$.a"}, {"Kind", "x"}})}, "Invalid Runel field name: Kind"},
      {{record_from_fields({{"path", "$.a"}, {"x", "1"}, {"x", "2"}, {"1", "3"}})},
       "Duplicate Runel field: x"},
      // Built-in names are told apart from the others; the first fault in field order counts.
      {{record_from_fields({{"path", "$.a"}, {"kind", "x"}, {"path", "$.b"}, {"Y", "1"}})},
       "Duplicate Runel field: path"},
      {{record_from_fields({{"x", "1"}, {"Bad", "2"}, {"x", "3"}, {"kind", "k"}, {"kind", "k"}})},
       "Invalid Runel field name: Bad"},
      {{record_from_fields({{"kind", "k"}, {"x", "1"}, {"value", "v"}, {"kind", "k"}})},
       "Duplicate Runel field: kind"},
  };
  for (const Case& c : cases) {
    const RunelError e = write_records_error(c.records);
    EXPECT_EQ(e.code, "RUNEL_ENCODE_ERROR");
    EXPECT_EQ(e.message, c.message);
  }

  // A logical "generics" field is written, and the reader refuses the text.
  auto generics = encode_runel_records(
      std::vector<OxtRecord>{
          record_from_fields({{"path", "$.a"}, {"kind", "ObjectNode"}, {"generics", "int"}})},
      std::nullopt, std::nullopt, limits);
  ASSERT_TRUE(generics);
  EXPECT_EQ(read_runel_stream(*generics, limits).error().code, "RUNEL_INVALID_DATATYPE");

  // Decoded bytes are counted over the whole record before its lines are written.
  OxtLimits tight = limits;
  tight.max_decoded_payload_bytes = 5;
  tight.max_line_bytes = 11;  // the preamble fits; "path=$.abc" does not
  const RunelError e =
      write_records_error({record_from_fields({{"path", "$.abcdef"}, {"kind", "x"}})}, tight);
  // The path value alone is 8 bytes and the kind would make 9, so the count stops at the value
  // that passes the limit. "path=$.abcdef" has 13 bytes and would break the line limit, had lines
  // been written first.
  EXPECT_EQ(e.counter, "max_decoded_payload_bytes");
  EXPECT_EQ(e.observed, 8u);
}

struct Canonical {
  std::string input;
  std::string output;
};

TEST(RunelCanonicalizerTest, RewritesIntoCanonicalForm) {
  const std::string canonical =
      "runel.oxt=1\nprofile=oxt.complete.v1\n\npath=$.a\nkind=ObjectNode\n\npath=$.a.b\n"
      "kind=StringLiteral\nvalue=first line\\nsecond line\n";
  const Canonical cases[] = {
      {canonical, canonical},
      {"runel.oxt=1", "runel.oxt=1\n"},
      {"runel.oxt=1\n\n\n", "runel.oxt=1\n"},
      {"runel.oxt=1\nprojection=j\nprofile=p\n", "runel.oxt=1\nprofile=p\nprojection=j\n"},
      {"runel.oxt=1\r\n\r\n\r\nkind=ObjectNode\r\npath=$.a\r\n\r\n\r\npath=$.b\r\n\r\n",
       "runel.oxt=1\n\npath=$.a\nkind=ObjectNode\n\npath=$.b\n"},
      {"runel.oxt=1\n\nvalue=\\u{41}\\u{a}\\u{0}\\u{e9}\\u{01b}\n",
       "runel.oxt=1\n\nvalue=A\\n\\0\xC3\xA9\\u{1B}\n"},
      {"runel.oxt=1\n\npath=$.a\ndatatype= list < int >\n",
       "runel.oxt=1\n\npath=$.a\ndatatype=list<int>\n"},
  };
  for (const Canonical& c : cases) {
    auto out = canonicalize_runel_default(c.input);
    ASSERT_TRUE(out) << c.input << ": " << out.error().message;
    EXPECT_EQ(*out, c.output) << c.input;
    // Rewriting a rewritten text must change nothing.
    EXPECT_EQ(canonicalize_runel_default(*out), *out);
    // The rewrite reads back to the records read, each with its fields in canonical order.
    const auto before = read_runel_stream(c.input, default_oxt_limits());
    const auto after = read_runel_stream(*out, default_oxt_limits());
    ASSERT_TRUE(after->canonical);
    ASSERT_EQ(after->records.size(), before->records.size());
    for (std::size_t i = 0; i < before->records.size(); ++i) {
      // The fields are sorted in a copy, since only their order may differ between the two
      // readings.
      std::vector<OxtField> sorted(before->records[i].fields.begin(),
                                   before->records[i].fields.end());
      sort_runel_fields(sorted);
      EXPECT_EQ(after->records[i].fields, OxtFieldList(sorted));
      EXPECT_EQ(after->records[i].datatype, before->records[i].datatype);
    }
  }
}

TEST(RunelCanonicalizerTest, ErrorsKeepTheirLineOrComeFromTheWriter) {
  const auto read =
      canonicalize_runel_default("runel.oxt=1\n\npath=$.a\nkind=ObjectNode\nkind=ListNode\n");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "RUNEL_DUPLICATE_FIELD");
  EXPECT_EQ(runel_error_display(read.error()), "Line 5: Duplicate field: kind");

  // A text of exactly max_input_bytes without its final LF grows by one byte when rewritten.
  OxtLimits limits = default_oxt_limits();
  limits.max_input_bytes = 11;
  const auto grown = canonicalize_runel("runel.oxt=1", limits);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().counter, "max_input_bytes");
  // Reading succeeded and the writer refused, hence no line.
  EXPECT_EQ(grown.error().line, std::nullopt);

  // A limit finding of validation fails the rewrite.
  limits = default_oxt_limits();
  // The text reads without error; the two items of "$.l" are counted only when the writer
  // validates the records.
  limits.max_list_items = 1;
  const auto listed = canonicalize_runel(
      "runel.oxt=1\n\npath=$.l\nkind=ListNode\n\npath=$.l[0]\nkind=ObjectNode\n\n"
      "path=$.l[1]\nkind=ObjectNode\n",
      limits);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().counter, "max_list_items");
}

TEST(RunelWriterTest, TypedAndRecordWritersAgreeAndRoundTrip) {
  // The key needs quotes, the value mixes a tab, a backslash, a control byte and a four-byte
  // character, and the clarifier contains a quote, so each kind of escaping has to survive the
  // round trip.
  OxtEvent typed =
      event("$.[\"a b\"]", OxtKind::StringLiteral, "tab\there \\ \x01 \xF0\x9F\x98\x80");
  typed.datatype = OxtDatatype{"text", {}, {OxtClarifier{"x\"y", false}}};
  typed.identity = "k";
  const std::vector<OxtEvent> events = {event("$.o", OxtKind::ObjectNode), typed,
                                        event("$.o.r", OxtKind::PointerReference, "$.o")};
  const OxtLimits limits = default_oxt_limits();
  const std::string text = write_ok(events, "oxt.partial.v1", "ovra.document.v1");
  auto stream = read_runel_stream(text, limits);
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_TRUE(stream->canonical);
  ASSERT_EQ(stream->records.size(), 3u);
  // The record holds the decoded value, equal to the original bytes and not to their escaped form.
  EXPECT_EQ(record_get_field(stream->records[1], "value"), *typed.value);
  EXPECT_EQ(stream->records[1].datatype, *typed.datatype);
  // Records do not carry the profile and the projection, so both are passed on from the stream;
  // without them the second text would lack two lines.
  auto again = encode_runel_records(stream->records, stream->profile, stream->projection, limits);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, text);
  auto reread = read_runel_stream(*again, limits);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->records, stream->records);
}

// Texts past a mebibyte are written into pages asked for ahead; one whose escapes outgrow the
// room reserved for it moves to a larger buffer midway. Either way the text is the records'
// texts as written one by one.
TEST(RunelWriterTest, LargeTextsAreTheirRecordsWrittenOneByOne) {
  for (const char fill : {'x', '\x01'}) {
    SCOPED_TRACE(static_cast<int>(fill));
    std::vector<OxtEvent> events = {event("$.items", OxtKind::ListNode)};
    for (int i = 0; i < 20000; ++i) {
      events.push_back(event("$.items[" + std::to_string(i) + "]", OxtKind::StringLiteral,
                             std::string(100, fill) + std::to_string(i)));
    }
    const std::string preamble(kRunelPreamble);
    std::string expected = preamble;
    for (const OxtEvent& e : events) {
      const std::string one = write_ok({e});
      // What is appended is the LF that ends the preamble line, the blank line and the record,
      // without the record's own last LF. The next piece brings that LF, and the one pushed after
      // the loop ends the last record. An item written alone has no parent, which does not stop
      // the writer.
      expected.append(one, preamble.size(), one.size() - preamble.size() - 1);
    }
    expected.push_back('\n');
    const std::string text = write_ok(events);
    EXPECT_GT(text.size(), std::size_t{1} << 21);
    // Comparing inside EXPECT_TRUE means that a mismatch does not print two texts of several
    // megabytes.
    EXPECT_TRUE(text == expected);
    auto stream = read_runel_stream(text, default_oxt_limits());
    ASSERT_TRUE(stream) << stream.error().message;
    auto again = encode_runel_records(stream->records, std::nullopt, std::nullopt,
                                      default_oxt_limits());
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == text);
  }
}

}  // namespace
}  // namespace ovra::oxt
