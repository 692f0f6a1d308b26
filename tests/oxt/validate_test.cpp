// Stream validation: per-event rules, path limits, structure, nesting and container limits,
// references and identities, in the validator's fixed order with every field of every finding.
// Streams are written as Runel text; wherever a stream can be built as typed events too, the
// typed validator must give the same findings.
#include "oxt/validate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oxt/runel.h"
#include "oxt/validate_internal.h"
#include "oxt_test_support.h"

namespace ovra::oxt {
namespace {

// The complete profile turns on the structural passes for the path plane. The partial one leaves
// them out, and the document projection adds them for the header plane under either profile. Any
// other name gives an "unsupported" finding.
constexpr std::string_view kComplete = "oxt.complete.v1";
constexpr std::string_view kPartial = "oxt.partial.v1";
constexpr std::string_view kDoc = "ovra.document.v1";

// An expected finding, built field by field.
struct D {
  // Fields that no setter touches stay unset and are compared as such, so an expected finding also
  // states what must be absent.
  OxtDiagnostic d;
  D(std::string code, std::string message) {
    d.code = std::move(code);
    d.message = std::move(message);
  }
  // The comma makes the assignment first and then yields the object itself, so that setters can be
  // chained in one expression.
  D& rec(std::uint64_t r) { return d.record = r, *this; }
  D& path(std::string p) { return d.path = std::move(p), *this; }
  D& field(std::string f) { return d.field = std::move(f), *this; }
  D& first(std::uint64_t r) { return d.first_record = r, *this; }
  D& req(std::string p) { return d.required_path = std::move(p), *this; }
  D& lim(std::string counter, std::uint64_t observed, std::uint64_t limit) {
    d.counter = std::move(counter);
    d.observed = observed;
    d.limit = limit;
    return *this;
  }
};

// The message follows one pattern for every limit and is built before the counter is moved into
// the finding. With the two statements swapped, the text would be made from a moved-from string.
D limit_finding(std::string counter, std::uint64_t observed, std::uint64_t limit) {
  D out("OXT_LIMIT_EXCEEDED", counter + " observed value " + std::to_string(observed) +
                                  " exceeds configured limit " + std::to_string(limit));
  out.lim(std::move(counter), observed, limit);
  return out;
}

// Takes the records alone and puts the preamble in front, with the blank line only when a record
// follows. Reading uses the default limits, so a case's own limits affect nothing but validation.
// The reader lets through faults such as an unknown kind or a bad path, which is what makes them
// available for the tests. A text it refuses is recorded as a failure and gives no records.
std::vector<OxtRecord> records_of(const std::string& body) {
  const std::string text = body.empty() ? "runel.oxt=1\n" : "runel.oxt=1\n\n" + body;
  auto stream = read_runel_stream(text, default_oxt_limits());
  EXPECT_TRUE(stream) << body << ": " << (stream ? "" : runel_error_display(stream.error()));
  return stream ? stream->records : std::vector<OxtRecord>{};
}

// The typed events of a stream of records, when every record has one canonical address, a kind
// name and only built-in fields.
std::optional<std::vector<OxtEvent>> typed_of(const std::vector<OxtRecord>& records) {
  // Rebuilds the stream from segment chains and kind values instead of text. The first record that
  // cannot be expressed that way makes the whole result empty, because dropping it would shift the
  // record numbers in the findings.
  std::vector<OxtEvent> events;
  for (const OxtRecord& r : records) {
    const bool header = record_has_field(r, "header");
    const auto address = record_address_field(r.fields);
    const auto kind = record_get_field(r, "kind");
    // A typed event has exactly one address and a kind from the enumeration, so a record with both
    // addresses, no kind or a kind such as "Bad" has no typed form.
    if (!address || !kind || !oxt_kind_from_name(*kind)) return std::nullopt;
    auto built = path_builder_from_text(std::string(*address));
    // The text "$" does not parse as an event path, but the typed form can still express the root,
    // with a builder that has no segments. The case on root addresses depends on this. Any other
    // text that fails to parse, such as "$.a.", ends the conversion.
    if (!built && *address != "$") return std::nullopt;
    OxtEvent e;
    e.address = oxt_address_from_builder(header ? OxtPlane::Header : OxtPlane::Path,
                                         built ? std::move(*built) : path_builder_root());
    e.kind = *oxt_kind_from_name(*kind);
    // The parsed datatype is taken over and the text of the field is ignored, which is why
    // "datatype" is merely let through in the loop below.
    if (r.datatype) e.datatype = *r.datatype;
    for (const OxtField& f : r.fields) {
      // Stays null for names that have no text slot in the event. The address, the kind and the
      // datatype have been dealt with already; a further name, such as an extension field, has no
      // place in a typed event.
      std::optional<std::string>* slot = nullptr;
      if (f.name == "identity") slot = &e.identity;
      if (f.name == "value") slot = &e.value;
      if (f.name == "origin") slot = &e.origin;
      if (f.name == "span") slot = &e.span;
      if (slot != nullptr) {
        *slot = std::string(f.value);
      } else if (f.name != "path" && f.name != "header" && f.name != "kind" &&
                 f.name != "datatype") {
        return std::nullopt;
      }
    }
    events.push_back(std::move(e));
  }
  return events;
}

// Renders the expected findings with the same function as the real ones. One comparison of two
// texts then covers the number of findings, their order and each of their fields, and a failure
// shows both lists.
std::string debug_of(const std::vector<D>& expected) {
  std::vector<OxtDiagnostic> list;
  for (const D& e : expected) list.push_back(e.d);
  return oxt_diagnostics_debug(list);
}

// Rows are filled in by position, so a row that sets the typed flag or the limits has to give
// everything before them. The flag is false where a record has no typed form, for instance because
// its kind is unknown.
struct Case {
  std::string name;
  std::string body;  // Runel records
  std::string_view profile = kComplete;
  std::optional<std::string_view> projection = std::nullopt;
  std::vector<D> expected;
  bool typed = true;  // the typed form gives the same findings
  OxtLimits limits = default_oxt_limits();
};

// Checks each row through the record validator and, unless the flag says otherwise, through the
// typed one, against one and the same list. The two share no input but the stream, so a difference
// between them shows up here.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<OxtRecord> records = records_of(c.body);
    const OxtValidationResult r =
        validate_oxt_records(records, c.profile, c.projection, {}, c.limits);
    EXPECT_EQ(oxt_diagnostics_debug(r.diagnostics), debug_of(c.expected));
    // The result is ok exactly when there is no finding at all; a limit finding or an unsupported
    // profile is enough to clear it.
    EXPECT_EQ(r.ok, c.expected.empty());
    // The result repeats the profile it was given, even one that is not supported.
    EXPECT_EQ(r.profile, c.profile);
    if (!c.typed) continue;
    const auto events = typed_of(records);
    // A failed assertion leaves this function and skips the remaining rows, while the test that
    // called it goes on.
    ASSERT_TRUE(events) << "not a typed stream";
    // There is no list of registered extra fields to pass here, since typed events cannot hold
    // such fields.
    const OxtValidationResult t = validate_oxt_events(*events, c.profile, c.projection, c.limits);
    EXPECT_EQ(oxt_diagnostics_debug(t.diagnostics), debug_of(c.expected)) << "typed form";
  }
}

// Well-formed by its shape alone: the prefix and 64 lowercase hexadecimal digits. The same with
// uppercase digits is refused in the last record that uses an origin.
const std::string kOrigin = "sha256:" + std::string(64, 'a');

// Within a record the findings come in a fixed order: the address first, then the projection and
// the order of headers, the kind, the value and the remaining fields, with origin before span. A
// fault in one rule does not silence the others, but some depend on each other: without a kind
// there is no value rule to apply, and a record with two addresses gets no path in its findings.
TEST(OxtValidateTest, PerEventRules) {
  // A header path has to start with a quoted member that begins with "ovra:" and has at least one
  // more character. The bare prefix, the unquoted "ovra_mode" and the uppercase form are refused
  // below.
  const std::string hroot = "$.[\"ovra:mode\"]";
  // The partial profile keeps structural findings of the path plane out of these lists. The
  // projection brings in the header plane: "$.[\"ovra:x\"].y" lacks its parent, and this comes
  // after the findings of later records because it belongs to a later pass. Payloads are checked
  // by kind: "-NaN", "off" and "0a" pass, and NumberLiteral "abc" and RadixLiteral "%zz" give no
  // finding. Of the two WTC values, the one that ends in "LOCAL" is refused, while "LOCAL" in the
  // middle is accepted.
  run_cases({
      {"both addresses: no address rules, no path",
       "path=$.a\nheader=$.b\nkind=Bad\n",
       kPartial,
       std::nullopt,
       {D("OXT_MULTIPLE_ADDRESSES", "OXT records cannot carry both 'path' and 'header'").rec(0),
        D("OXT_UNKNOWN_KIND", "Unknown OXT value kind: Bad").rec(0).field("kind")},
       false},
      {"missing kind skips the kind and value rules",
       "path=$.a\nvalue=x\n",
       kPartial,
       std::nullopt,
       {D("OXT_MISSING_FIELD", "OXT records require 'kind'").rec(0).path("$.a").field("kind")},
       false},
      {"root addresses; the header root is still checked for projection and order",
       "path=$\nkind=ObjectNode\n\nheader=$\nkind=ObjectNode\n",
       kPartial,
       std::nullopt,
       {D("OXT_INVALID_PATH", "The root is not an event path").rec(0).path("$").field("path"),
        D("OXT_INVALID_HEADER_PATH", "The root is not an event path")
            .rec(1)
            .path("$")
            .field("header"),
        D("OXT_HEADER_REQUIRES_PROJECTION", "Header records require projection 'ovra.document.v1'")
            .rec(1)
            .path("$")
            .field("header"),
        D("OXT_HEADER_ORDER", "Header records must precede body events")
            .rec(1)
            .path("$")
            .field("header")}},
      {"non-canonical addresses",
       "path=$.a.\nkind=ObjectNode\n\nheader=$.[\"a\"]\nkind=ObjectNode\n",
       kPartial,
       kDoc,
       {D("OXT_INVALID_PATH", "Invalid canonical member in path: $.a.")
            .rec(0)
            .path("$.a.")
            .field("path"),
        D("OXT_INVALID_HEADER_PATH", "Non-canonical quoted member in path: $.[\"a\"]")
            .rec(1)
            .path("$.[\"a\"]")
            .field("header"),
        D("OXT_HEADER_ORDER", "Header records must precede body events")
            .rec(1)
            .path("$.[\"a\"]")
            .field("header")},
       false},
      {"header prefixes",
       "header=$.[\"ovra:\"]\nkind=ObjectNode\n\nheader=$.[\"ovra:x\"].y\nkind=ObjectNode\n\n"
       "header=$.ovra_mode\nkind=ObjectNode\n\nheader=$.[\"OVRA:mode\"]\nkind=ObjectNode\n\n"
       "header=$[0]\nkind=ObjectNode\n",
       kPartial,
       kDoc,
       {D("OXT_INVALID_HEADER_PATH", "Header paths must begin with a quoted 'ovra:' member")
            .rec(0)
            .path("$.[\"ovra:\"]")
            .field("header"),
        D("OXT_INVALID_HEADER_PATH", "Header paths must begin with a quoted 'ovra:' member")
            .rec(2)
            .path("$.ovra_mode")
            .field("header"),
        D("OXT_INVALID_HEADER_PATH", "Header paths must begin with a quoted 'ovra:' member")
            .rec(3)
            .path("$.[\"OVRA:mode\"]")
            .field("header"),
        D("OXT_INVALID_HEADER_PATH", "Header paths must begin with a quoted 'ovra:' member")
            .rec(4)
            .path("$[0]")
            .field("header"),
        D("OXT_MISSING_PARENT", "Missing parent event '$.[\"ovra:x\"]'")
            .rec(1)
            .path("$.[\"ovra:x\"].y")
            .req("$.[\"ovra:x\"]")}},
      {"header order: every header event after a body event",
       "header=" + hroot + "\nkind=StringLiteral\nvalue=a\n\npath=$.a\nkind=ObjectNode\n\nheader=" +
           hroot + ".@.x\nkind=StringLiteral\nvalue=b\n\nheader=$.[\"ovra:z\"]\nkind=Bad\n",
       kPartial,
       kDoc,
       {D("OXT_HEADER_ORDER", "Header records must precede body events")
            .rec(2)
            .path(hroot + ".@.x")
            .field("header"),
        D("OXT_HEADER_ORDER", "Header records must precede body events")
            .rec(3)
            .path("$.[\"ovra:z\"]")
            .field("header"),
        D("OXT_UNKNOWN_KIND", "Unknown OXT value kind: Bad")
            .rec(3)
            .path("$.[\"ovra:z\"]")
            .field("kind")},
       false},
      {"value presence and payloads",
       "path=$.a\nkind=ObjectNode\nvalue=\n\npath=$.b\nkind=StringLiteral\n\n"
       "path=$.c\nkind=NaNLiteral\nvalue=+NaN\n\npath=$.d\nkind=NaNLiteral\nvalue=-NaN\n\n"
       "path=$.e\nkind=InfinityLiteral\nvalue=inf\n\npath=$.f\nkind=BooleanLiteral\nvalue=True\n\n"
       "path=$.g\nkind=ToggleLiteral\nvalue=YES\n\npath=$.h\nkind=ToggleLiteral\nvalue=off\n\n"
       "path=$.i\nkind=HexLiteral\nvalue=0a\n\npath=$.j\nkind=HexLiteral\nvalue=0A\n\n"
       "path=$.k\nkind=HexLiteral\nvalue=\n\npath=$.l\nkind=NodeHead\nvalue=\n\n"
       "path=$.m\nkind=WTCDateTimeLiteral\nvalue=2024-01-01T00:00:00&x&LOCAL\n\n"
       "path=$.n\nkind=WTCDateTimeLiteral\nvalue=2024&LOCAL&locale\n\n"
       "path=$.o\nkind=NumberLiteral\nvalue=abc\n\npath=$.p\nkind=RadixLiteral\nvalue=%zz\n\n"
       "path=$.q\nkind=stringliteral\n",
       kPartial,
       std::nullopt,
       {D("OXT_UNEXPECTED_VALUE", "Kind 'ObjectNode' must not carry 'value'")
            .rec(0)
            .path("$.a")
            .field("value"),
        D("OXT_MISSING_VALUE", "Kind 'StringLiteral' requires 'value'")
            .rec(1)
            .path("$.b")
            .field("value"),
        D("OXT_INVALID_VALUE", "Invalid 'NaNLiteral' payload: +NaN")
            .rec(2)
            .path("$.c")
            .field("value"),
        D("OXT_INVALID_VALUE", "Invalid 'InfinityLiteral' payload: inf")
            .rec(4)
            .path("$.e")
            .field("value"),
        D("OXT_INVALID_VALUE", "Invalid 'BooleanLiteral' payload: True")
            .rec(5)
            .path("$.f")
            .field("value"),
        D("OXT_INVALID_VALUE", "Invalid 'ToggleLiteral' payload: YES")
            .rec(6)
            .path("$.g")
            .field("value"),
        D("OXT_INVALID_VALUE", "Hex payloads require one or more lowercase hexadecimal digits")
            .rec(9)
            .path("$.j")
            .field("value"),
        D("OXT_INVALID_VALUE", "Hex payloads require one or more lowercase hexadecimal digits")
            .rec(10)
            .path("$.k")
            .field("value"),
        D("OXT_INVALID_VALUE", "Node tags must not be empty").rec(11).path("$.l").field("value"),
        D("OXT_INVALID_VALUE", "The reserved WTC reference must be exact lowercase 'local'")
            .rec(12)
            .path("$.m")
            .field("value"),
        D("OXT_UNKNOWN_KIND", "Unknown OXT value kind: stringliteral")
            .rec(16)
            .path("$.q")
            .field("kind")},
       false},
      {"references, empty fields, origin and span",
       "path=$.a\nkind=CloneReference\nvalue=$\n\npath=$.b\nkind=PointerReference\nvalue=$a\n\n"
       "path=$.c\nkind=PointerReference\nvalue=$.nowhere\nidentity=\n\n"
       "path=$.d\nkind=ObjectNode\norigin=\nspan=1:1\n\npath=$.e\nkind=ObjectNode\nspan=0:1\n\n"
       "path=$.f\nkind=ObjectNode\norigin=" +
           kOrigin +
           "\nspan=0:1000000000000000000000000000000\n\npath=$.g\nkind=ObjectNode\norigin=sha256:" +
           std::string(64, 'A') + "\n",
       kPartial,
       std::nullopt,
       {D("OXT_INVALID_REFERENCE", "The root is not an event path")
            .rec(0)
            .path("$.a")
            .field("value"),
        D("OXT_INVALID_REFERENCE", "Invalid canonical path segment in: $a")
            .rec(1)
            .path("$.b")
            .field("value"),
        D("OXT_EMPTY_FIELD", "Field 'identity' must not be empty when present")
            .rec(2)
            .path("$.c")
            .field("identity"),
        D("OXT_INVALID_ORIGIN",
          "Origin must be 'sha256:' followed by 64 lowercase hexadecimal digits")
            .rec(3)
            .path("$.d")
            .field("origin"),
        D("OXT_INVALID_SPAN",
          "Span must be canonical 'start-byte:end-byte' with start-byte < end-byte")
            .rec(3)
            .path("$.d")
            .field("span"),
        D("OXT_SPAN_REQUIRES_ORIGIN", "Field 'span' requires source identity in 'origin'")
            .rec(4)
            .path("$.e")
            .field("span"),
        D("OXT_INVALID_ORIGIN",
          "Origin must be 'sha256:' followed by 64 lowercase hexadecimal digits")
            .rec(6)
            .path("$.g")
            .field("origin")}},
  });
}

// These rules concern what only a record can hold: no fields at all, extra or repeated fields, and
// a datatype kept as text. There is no typed counterpart to compare with.
TEST(OxtValidateTest, RecordOnlyFieldRules) {
  // The name is listed twice to show that a repeated registration changes nothing.
  const std::vector<std::string> registered = {"ext.note", "ext.note"};
  // In the second record the registered "ext.note" passes, and so do "generics" and "clarifiers".
  // The unregistered "ext.other" is reported once for each occurrence. Of the two identities the
  // first is empty and is reported; the second, which has a value, is not. The empty datatype of
  // the third record gives two findings, one as an invalid identifier and one as an empty field.
  const std::vector<OxtRecord> records = {
      OxtRecord{},
      record_from_fields({{"path", "$.a"},
                          {"kind", "ObjectNode"},
                          {"ext.note", "n"},
                          {"generics", "g"},
                          {"clarifiers", "c"},
                          {"ext.other", "1"},
                          {"ext.other", "2"},
                          {"identity", ""},
                          {"identity", "second"}}),
      record_from_fields({{"path", "$.b"}, {"kind", "ObjectNode"}, {"datatype", ""}}),
  };
  // An unsupported profile does not stop the checks. The list of registered fields is still used,
  // and the messages about unknown fields quote the profile by name.
  const OxtValidationResult r =
      validate_oxt_records(records, "my.profile", std::nullopt, registered, default_oxt_limits());
  const std::vector<D> expected = {
      D("OXT_UNSUPPORTED_PROFILE", "Unsupported OXT profile: my.profile"),
      D("OXT_MISSING_ADDRESS", "OXT records require exactly one of 'path' or 'header'").rec(0),
      D("OXT_MISSING_FIELD", "OXT records require 'kind'").rec(0).field("kind"),
      D("OXT_UNKNOWN_FIELD", "Field 'ext.other' is not registered by profile 'my.profile'")
          .rec(1)
          .path("$.a")
          .field("ext.other"),
      D("OXT_UNKNOWN_FIELD", "Field 'ext.other' is not registered by profile 'my.profile'")
          .rec(1)
          .path("$.a")
          .field("ext.other"),
      D("OXT_EMPTY_FIELD", "Field 'identity' must not be empty when present")
          .rec(1)
          .path("$.a")
          .field("identity"),
      D("OXT_INVALID_DATATYPE", "Datatype must be an ASCII identifier")
          .rec(2)
          .path("$.b")
          .field("datatype"),
      D("OXT_EMPTY_FIELD", "Field 'datatype' must not be empty when present")
          .rec(2)
          .path("$.b")
          .field("datatype"),
  };
  EXPECT_EQ(oxt_diagnostics_debug(r.diagnostics), debug_of(expected));
  EXPECT_FALSE(r.ok);
}

TEST(OxtValidateTest, SpanSyntax) {
  // The order of start and end is that of numbers, not of texts: "9:10" is valid although '9'
  // sorts after '1'. The long end offset has far more digits than a 64-bit integer can hold and is
  // accepted, so the check must not depend on converting to one.
  for (std::string_view good : {"0:1", "9:10", "0:1000000000000000000000000000000", "99:100"}) {
    EXPECT_TRUE(span_is_canonical(good)) << good;
  }
  // These cover an empty range, a reversed one, a leading zero on either side, a missing side, a
  // third part, letters, a space and the empty text. "10:9" is the pair to "9:10": compared as
  // text it would wrongly pass.
  for (std::string_view bad :
       {"1:1", "2:1", "01:2", "1:02", ":1", "1:", "1:2:3", "a:b", "1 :2", "", "10:9"}) {
    EXPECT_FALSE(span_is_canonical(bad)) << bad;
  }
}

TEST(OxtValidateTest, PathAndValueLimits) {
  // Strings and keys are measured in code points. With a limit of 2, a value of two accented
  // letters passes although it has 4 bytes, and "abc" does not. The value of a NodeHead is held to
  // the key limit and not to the string limit, so its finding names the other counter.
  OxtLimits small = default_oxt_limits();
  small.max_path_characters = 6;
  small.max_path_depth = 2;
  small.max_key_segment_codepoints = 2;
  small.max_string_codepoints = 2;
  OxtLimits shallow = default_oxt_limits();
  // Here only the depth is lowered. The reference to "$.a.b.c" has 3 segments against 2. The
  // finding carries the target as its path and "path" as its field, even though the record that
  // holds the reference is a header.
  shallow.max_path_depth = 2;
  // This path breaks four limits at once: it has 13 characters, 3 segments, 2 of them attributes,
  // and a first name of 3 code points. The '@' marks the attribute after it and is not counted as
  // a segment. The attribute limit is not lowered above; its default of 1 is already exceeded.
  const std::string deep = "$.abc.@.d.@.e";
  run_cases({
      {"all four path limits, in order; value limits",
       "path=" + deep +
           "\nkind=ObjectNode\n\npath=$.x\nkind=StringLiteral\nvalue=\xC3\xA9\xC3\xA9\n\n"
           "path=$.y\nkind=StringLiteral\nvalue=abc\n\npath=$.z\nkind=NodeHead\nvalue=abc\n",
       kPartial,
       std::nullopt,
       {limit_finding("max_path_characters", 13, 6).rec(0).path(deep).field("path"),
        limit_finding("max_path_depth", 3, 2).rec(0).path(deep).field("path"),
        limit_finding("max_attribute_depth", 2, 1).rec(0).path(deep).field("path"),
        limit_finding("max_key_segment_codepoints", 3, 2).rec(0).path(deep).field("path"),
        limit_finding("max_string_codepoints", 3, 2).rec(2).path("$.y").field("value"),
        limit_finding("max_key_segment_codepoints", 3, 2).rec(3).path("$.z").field("value")},
       true,
       small},
      {"a reference target is measured as its own path, also from the header plane",
       "header=$.[\"ovra:r\"]\nkind=CloneReference\nvalue=$.a.b.c\n",
       kPartial,
       kDoc,
       {limit_finding("max_path_depth", 3, 2).rec(0).path("$.a.b.c").field("path")},
       true,
       shallow},
      {"a clarifier over the string limit",
       "path=$.a\nkind=StringLiteral\ndatatype=text[\"abc\"]\nvalue=x\n",
       kPartial,
       std::nullopt,
       {limit_finding("max_string_codepoints", 3, 2).rec(0).path("$.a").field("clarifiers")},
       true,
       small},
  });
  // Code points, not bytes: 8192 two-byte characters pass the default path limit.
  std::string wide = "$.[\"";
  // The quotes, brackets, dot and root sign add 6 characters to the 8186 letters, which makes 8192
  // in all, while the bytes come to 16378. A count in bytes would refuse this path.
  for (int i = 0; i < 8186; ++i) wide += "\xC3\xA9";
  wide += "\"]";
  small = default_oxt_limits();
  // The whole path is a single key, so the key limit has to be raised, or it would produce a
  // finding of its own.
  small.max_key_segment_codepoints = 10000;
  EXPECT_TRUE(validate_oxt_records(records_of("path=" + wide + "\nkind=ObjectNode\n"), kPartial,
                                   std::nullopt, {}, small)
                  .ok);
  // Two over-long names give one finding each, in segment order for records and in reverse for a
  // typed chain.
  const std::string names = "$." + std::string(1025, 'a') + "[1]." + std::string(2000, 'b');
  // The partial profile is used because "$" has no such child list in the stream, and the complete
  // one would add a missing parent to the two findings looked for.
  const auto records = records_of("path=" + names + "\nkind=ObjectNode\n");
  const auto r = validate_oxt_records(records, kPartial, std::nullopt, {}, default_oxt_limits());
  // The index between the two names gives no finding, and the path has 3031 characters, well under
  // the 8192 shown to pass above, so nothing but the two names is reported. The count is asserted
  // before the elements are read.
  ASSERT_EQ(r.diagnostics.size(), 2u);
  EXPECT_EQ(r.diagnostics[0].observed, 1025u);
  EXPECT_EQ(r.diagnostics[1].observed, 2000u);
  const auto t =
      validate_oxt_events(*typed_of(records), kPartial, std::nullopt, default_oxt_limits());
  ASSERT_EQ(t.diagnostics.size(), 2u);
  EXPECT_EQ(t.diagnostics[0].observed, 2000u);
  EXPECT_EQ(t.diagnostics[1].observed, 1025u);
}

// Findings about the stream as a whole have no record number and come before those of the first
// record. A projection given as an empty string counts as given and is unsupported, whereas an
// absent one is simply not checked.
TEST(OxtValidateTest, StreamProfileAndProjection) {
  // In the partial case the missing parent of "$.a.b" and the identity "k" used twice on the path
  // plane go unreported, while the same two faults among the headers are found. In the last case
  // record 0, a header, and record 5 share an identity. As the path plane is gone through first,
  // record 5 is the holder and the earlier record is the duplicate.
  run_cases({
      {"empty stream", "", kComplete, std::nullopt, {}},
      {"unsupported profile and projection come first and switch the complete passes off",
       "path=$.a.b\nkind=ObjectNode\n\nheader=$.[\"ovra:x\"]\nkind=Bad\n",
       "oxt.complete.v2",
       "",
       {D("OXT_UNSUPPORTED_PROFILE", "Unsupported OXT profile: oxt.complete.v2"),
        D("OXT_UNSUPPORTED_PROJECTION", "Unsupported OXT projection: "),
        D("OXT_HEADER_REQUIRES_PROJECTION", "Header records require projection 'ovra.document.v1'")
            .rec(1)
            .path("$.[\"ovra:x\"]")
            .field("header"),
        D("OXT_HEADER_ORDER", "Header records must precede body events")
            .rec(1)
            .path("$.[\"ovra:x\"]")
            .field("header"),
        D("OXT_UNKNOWN_KIND", "Unknown OXT value kind: Bad")
            .rec(1)
            .path("$.[\"ovra:x\"]")
            .field("kind")},
       false},
      {"partial with the projection checks the header plane only",
       "header=$.[\"ovra:a\"].b\nkind=ObjectNode\nidentity=h\n\nheader=$.[\"ovra:c\"]\n"
       "kind=ObjectNode\nidentity=h\n\npath=$.a.b\nkind=ObjectNode\nidentity=k\n\n"
       "path=$.c\nkind=ObjectNode\nidentity=k\n",
       kPartial,
       kDoc,
       {D("OXT_MISSING_PARENT", "Missing parent event '$.[\"ovra:a\"]'")
            .rec(0)
            .path("$.[\"ovra:a\"].b")
            .req("$.[\"ovra:a\"]"),
        D("OXT_DUPLICATE_IDENTITY", "Duplicate structural identity 'h'")
            .rec(1)
            .path("$.[\"ovra:c\"]")
            .field("identity")
            .first(0)}},
      {"complete with the projection: one identity table, the path plane first",
       "header=$.[\"ovra:a\"]\nkind=ObjectNode\nidentity=k\n\npath=$.a\nkind=ObjectNode\n\n"
       "path=$.b\nkind=ObjectNode\n\npath=$.c\nkind=ObjectNode\n\npath=$.d\nkind=ObjectNode\n\n"
       "path=$.e\nkind=ObjectNode\nidentity=k\n",
       kComplete,
       kDoc,
       {D("OXT_DUPLICATE_IDENTITY", "Duplicate structural identity 'k'")
            .rec(0)
            .path("$.[\"ovra:a\"]")
            .field("identity")
            .first(5)}},
  });
  // The event count is the first finding, without a record, and every event is still checked.
  OxtLimits limits = default_oxt_limits();
  // Two records against a limit of one. The unknown kind is in the second record, so finding it
  // shows that the check went on past the limit.
  limits.max_events = 1;
  const auto r =
      validate_oxt_records(records_of("path=$.a\nkind=ObjectNode\n\npath=$.b\nkind=Bad\n"),
                           kComplete, std::nullopt, {}, limits);
  EXPECT_EQ(
      oxt_diagnostics_debug(r.diagnostics),
      debug_of(
          {limit_finding("max_events", 2, 1),
           D("OXT_UNKNOWN_KIND", "Unknown OXT value kind: Bad").rec(1).path("$.b").field("kind")}));
}

// Structure is judged over the stream as a whole, so an event may come before its parent:
// "$.a.b.c" stands before "$.a.b" and gets no finding. The duplicates are collected in a pass of
// their own, and each names the first event with that path, even if the kinds differ.
TEST(OxtValidateTest, StructuralRules) {
  // A parent's kind limits its member and index children, but an attribute is accepted even under
  // a string. The rule for heads is separate: "$.l[0]" has a valid parent for an index and is
  // refused only as a NodeHead, and "$.n.h" breaks both rules and gives two findings. Where the
  // parent is missing from the stream, as for "$.x.y", the head rule is not applied, but a head
  // directly under the root gets both findings. A parent whose record has no valid kind is present
  // but incompatible.
  run_cases({
      {"duplicates first, then each event in order",
       "path=$.a\nkind=ObjectNode\n\npath=$.a\nkind=ObjectNode\n\npath=$[0]\nkind=ObjectNode\n\n"
       "path=$.a\nkind=ListNode\n\npath=$.@.x\nkind=NodeHead\nvalue=t\n\npath=$.a.b.c\n"
       "kind=ObjectNode\n\npath=$.a.b\nkind=ObjectNode\n",
       kComplete,
       std::nullopt,
       {D("OXT_DUPLICATE_PATH", "Duplicate event path '$.a'").rec(1).path("$.a").first(0),
        D("OXT_DUPLICATE_PATH", "Duplicate event path '$.a'").rec(3).path("$.a").first(0),
        D("OXT_MISSING_PARENT",
          "Only a member event can be a direct child of the unrepresented '$' root")
            .rec(2)
            .path("$[0]")
            .req("$"),
        D("OXT_MISSING_PARENT",
          "Only a member event can be a direct child of the unrepresented '$' root")
            .rec(4)
            .path("$.@.x")
            .req("$"),
        D("OXT_INVALID_NODE_HEAD",
          "A 'NodeHead' must be an indexed direct child of a 'NodeLiteral'")
            .rec(4)
            .path("$.@.x")}},
      {"parent kinds",
       "path=$.l\nkind=ListNode\n\npath=$.l.m\nkind=ObjectNode\n\npath=$.o\nkind=ObjectNode\n\n"
       "path=$.o[0]\nkind=ObjectNode\n\npath=$.n\nkind=NodeLiteral\n\npath=$.n[0]\nkind=NodeHead\n"
       "value=t\n\npath=$.n[1]\nkind=StringLiteral\nvalue=s\n\npath=$.n[0][0]\nkind=StringLiteral\n"
       "value=s\n\npath=$.n.@.x\nkind=StringLiteral\nvalue=s\n\npath=$.n.h\nkind=NodeHead\nvalue="
       "t\n"
       "\npath=$.l[0]\nkind=NodeHead\nvalue=t\n\npath=$.s\nkind=StringLiteral\nvalue=s\n\n"
       "path=$.s.@.a\nkind=StringLiteral\nvalue=s\n\npath=$.x.y\nkind=NodeHead\nvalue=t\n",
       kComplete,
       std::nullopt,
       {D("OXT_INCOMPATIBLE_PARENT", "Parent '$.l' has kind 'ListNode'; expected ObjectNode")
            .rec(1)
            .path("$.l.m")
            .req("$.l"),
        D("OXT_INCOMPATIBLE_PARENT",
          "Parent '$.o' has kind 'ObjectNode'; expected ListNode, TupleLiteral, NodeLiteral, or "
          "NodeHead")
            .rec(3)
            .path("$.o[0]")
            .req("$.o"),
        D("OXT_INCOMPATIBLE_PARENT", "Parent '$.n' has kind 'NodeLiteral'; expected NodeHead child")
            .rec(6)
            .path("$.n[1]")
            .req("$.n"),
        D("OXT_INCOMPATIBLE_PARENT", "Parent '$.n' has kind 'NodeLiteral'; expected ObjectNode")
            .rec(9)
            .path("$.n.h")
            .req("$.n"),
        D("OXT_INVALID_NODE_HEAD",
          "A 'NodeHead' must be an indexed direct child of a 'NodeLiteral'")
            .rec(9)
            .path("$.n.h"),
        D("OXT_INVALID_NODE_HEAD",
          "A 'NodeHead' must be an indexed direct child of a 'NodeLiteral'")
            .rec(10)
            .path("$.l[0]"),
        D("OXT_MISSING_PARENT", "Missing parent event '$.x'").rec(13).path("$.x.y").req("$.x")}},
      // Parents are found among the last few containers filed or else in the index: a parent
      // many containers back, a parent that comes after its child, and a later duplicate of a
      // parent, which never stands for it.
      {"parents near, far, later and repeated",
       "path=$.a\nkind=ObjectNode\n\npath=$.b\nkind=ObjectNode\n\npath=$.c\nkind=ObjectNode\n\n"
       "path=$.d\nkind=ObjectNode\n\npath=$.e\nkind=ObjectNode\n\npath=$.a.x\nkind=StringLiteral\n"
       "value=s\n\npath=$.f.y\nkind=StringLiteral\nvalue=s\n\npath=$.f\nkind=ListNode\n\n"
       "path=$.e\nkind=ListNode\n\npath=$.e.z\nkind=StringLiteral\nvalue=s\n",
       kComplete,
       std::nullopt,
       {D("OXT_DUPLICATE_PATH", "Duplicate event path '$.e'").rec(8).path("$.e").first(4),
        D("OXT_INCOMPATIBLE_PARENT", "Parent '$.f' has kind 'ListNode'; expected ObjectNode")
            .rec(6)
            .path("$.f.y")
            .req("$.f")}},
      {"a parent held only by the other plane is missing",
       "header=$.[\"ovra:h\"]\nkind=ObjectNode\n\npath=$.[\"ovra:h\"].a\nkind=ObjectNode\n",
       kComplete,
       kDoc,
       {D("OXT_MISSING_PARENT", "Missing parent event '$.[\"ovra:h\"]'")
            .rec(1)
            .path("$.[\"ovra:h\"].a")
            .req("$.[\"ovra:h\"]")}},
      {"record parents with a kind text that is no kind, or none",
       "path=$.a\nkind=Object\n\npath=$.a.b\nkind=ObjectNode\n\npath=$.c\n\npath=$.c.d\n"
       "kind=ObjectNode\n",
       kComplete,
       std::nullopt,
       {D("OXT_UNKNOWN_KIND", "Unknown OXT value kind: Object").rec(0).path("$.a").field("kind"),
        D("OXT_MISSING_FIELD", "OXT records require 'kind'").rec(2).path("$.c").field("kind"),
        D("OXT_INCOMPATIBLE_PARENT", "Parent '$.a' has kind 'Object'; expected ObjectNode")
            .rec(1)
            .path("$.a.b")
            .req("$.a"),
        D("OXT_INCOMPATIBLE_PARENT", "Parent '$.c' has kind ''; expected ObjectNode")
            .rec(3)
            .path("$.c.d")
            .req("$.c")},
       false},
  });
}

// Depth counts containers that are present in the stream, not segments of the path, and only
// containers are reported for it. Duplicates take no part in either count.
TEST(OxtValidateTest, NestingAndContainerLimits) {
  OxtLimits limits = default_oxt_limits();
  // With these numbers "$.a.b.c" is the third container and exceeds the depth, and its object item
  // is the fourth. The string item at the same level gives no depth finding. In "$.o.p.q.r" the
  // string "$.o.p" adds nothing, so "q" is at depth 2 and "r" at 3. "$.m" is missing, so "$.m.n"
  // starts again at 1 and its child stays within the limit.
  limits.max_value_nesting_depth = 2;
  limits.max_list_items = 2;
  limits.max_tuple_items = 1;
  // The list has four indexed events, but index 1 occurs twice and counts once, and the attribute
  // is no item, so 3 is observed. In the second row the literal is at depth 1 and the list inside
  // its head at 2, so the inner list is the one at 3; had the head counted, the outer list would
  // have been reported as well.
  run_cases({
      {"depths first, then child counts; path plane before header plane, both before structure",
       "header=$.[\"ovra:h\"]\nkind=ObjectNode\n\nheader=$.[\"ovra:h\"].a\nkind=ObjectNode\n\n"
       "header=$.[\"ovra:h\"].a.b\nkind=ObjectNode\n\n"
       "path=$.a\nkind=ObjectNode\n\npath=$.a.b\nkind=ObjectNode\n\npath=$.a.b.c\nkind=ListNode\n\n"
       "path=$.a.b.c[0]\nkind=StringLiteral\nvalue=x\n\npath=$.a.b.c[1]\nkind=ObjectNode\n\n"
       "path=$.a.b.c[1]\nkind=ObjectNode\n\npath=$.a.b.c.@.x\nkind=StringLiteral\nvalue=x\n\n"
       "path=$.a.b.c[2]\nkind=NodeHead\nvalue=t\n\npath=$.t\nkind=TupleLiteral\n\n"
       "path=$.t[0]\nkind=ObjectNode\n\npath=$.t[1]\nkind=ObjectNode\n\npath=$.o\nkind=ObjectNode\n"
       "\npath=$.o.p\nkind=StringLiteral\nvalue=x\n\npath=$.o.p.q\nkind=ObjectNode\n\n"
       "path=$.o.p.q.r\nkind=ObjectNode\n\npath=$.m.n\nkind=ObjectNode\n\npath=$.m.n.x\n"
       "kind=ObjectNode\n",
       kComplete,
       kDoc,
       {limit_finding("max_value_nesting_depth", 3, 2).rec(5).path("$.a.b.c").field("path"),
        limit_finding("max_value_nesting_depth", 4, 2).rec(7).path("$.a.b.c[1]").field("path"),
        limit_finding("max_value_nesting_depth", 3, 2).rec(17).path("$.o.p.q.r").field("path"),
        limit_finding("max_list_items", 3, 2).rec(5).path("$.a.b.c").field("path"),
        limit_finding("max_tuple_items", 2, 1).rec(11).path("$.t").field("path"),
        limit_finding("max_value_nesting_depth", 3, 2)
            .rec(2)
            .path("$.[\"ovra:h\"].a.b")
            .field("header"),
        D("OXT_DUPLICATE_PATH", "Duplicate event path '$.a.b.c[1]'")
            .rec(8)
            .path("$.a.b.c[1]")
            .first(7),
        D("OXT_INVALID_NODE_HEAD",
          "A 'NodeHead' must be an indexed direct child of a 'NodeLiteral'")
            .rec(10)
            .path("$.a.b.c[2]"),
        D("OXT_INCOMPATIBLE_PARENT", "Parent '$.o.p' has kind 'StringLiteral'; expected ObjectNode")
            .rec(16)
            .path("$.o.p.q")
            .req("$.o.p"),
        D("OXT_MISSING_PARENT", "Missing parent event '$.m'").rec(18).path("$.m.n").req("$.m")},
       true,
       limits},
      {"a node's head does not count towards the depth of its content",
       "path=$.n\nkind=NodeLiteral\n\npath=$.n[0]\nkind=NodeHead\nvalue=t\n\npath=$.n[0][0]\n"
       "kind=ListNode\n\npath=$.n[0][0][0]\nkind=ListNode\n",
       kComplete,
       std::nullopt,
       {limit_finding("max_value_nesting_depth", 3, 2).rec(3).path("$.n[0][0][0]").field("path")},
       true,
       limits},
  });
}

// Both checks need the whole stream. A reference may point to a later event, and an identity is a
// duplicate only in relation to the first event that holds it.
TEST(OxtValidateTest, ReferencesAndIdentities) {
  // Targets are looked up on the path plane alone. A header may therefore refer to "$.a", but not
  // to itself, while "$.self" on the path plane may. A target that is not a valid event path is
  // reported in the per-event pass and not again as missing. Findings of the path plane come first
  // here too, which puts record 5 before record 0. The event "$[0]" has a structural fault and
  // still takes part in the comparison of identities.
  run_cases({
      {"targets on the path plane, before or after, of any kind",
       "header=$.[\"ovra:r\"]\nkind=PointerReference\nvalue=$.[\"ovra:r\"]\n\n"
       "header=$.[\"ovra:s\"]\nkind=PointerReference\nvalue=$.a\n\n"
       "path=$.p\nkind=PointerReference\nvalue=$.a\n\npath=$.a\nkind=StringLiteral\nvalue=x\n\n"
       "path=$.self\nkind=CloneReference\nvalue=$.self\n\npath=$.q\nkind=CloneReference\n"
       "value=$.missing.x\n\npath=$.bad\nkind=CloneReference\nvalue=$\n",
       kComplete,
       kDoc,
       {D("OXT_INVALID_REFERENCE", "The root is not an event path")
            .rec(6)
            .path("$.bad")
            .field("value"),
        D("OXT_MISSING_REFERENCE_TARGET", "Missing reference target '$.missing.x'")
            .rec(5)
            .path("$.q")
            .field("value")
            .req("$.missing.x"),
        D("OXT_MISSING_REFERENCE_TARGET", "Missing reference target '$.[\"ovra:r\"]'")
            .rec(0)
            .path("$.[\"ovra:r\"]")
            .field("value")
            .req("$.[\"ovra:r\"]")}},
      {"partial: no missing targets, no body identities",
       "path=$.p\nkind=PointerReference\nvalue=$.a\nidentity=k\n\npath=$.q\nkind=ObjectNode\n"
       "identity=k\n",
       kPartial,
       std::nullopt,
       {}},
      {"every repetition names the first holder; identities are compared exactly",
       "path=$.a\nkind=ObjectNode\nidentity=k\n\npath=$.b\nkind=ObjectNode\nidentity=K\n\n"
       "path=$.c\nkind=ObjectNode\nidentity=k\n\npath=$[0]\nkind=ObjectNode\nidentity=k\n",
       kComplete,
       std::nullopt,
       {D("OXT_MISSING_PARENT",
          "Only a member event can be a direct child of the unrepresented '$' root")
            .rec(3)
            .path("$[0]")
            .req("$"),
        D("OXT_DUPLICATE_IDENTITY", "Duplicate structural identity 'k'")
            .rec(2)
            .path("$.c")
            .field("identity")
            .first(0),
        D("OXT_DUPLICATE_IDENTITY", "Duplicate structural identity 'k'")
            .rec(3)
            .path("$[0]")
            .field("identity")
            .first(0)}},
  });
  // A record without a single address takes part in nothing after the per-event pass.
  const std::vector<OxtRecord> records = {
      record_from_fields({{"path", "$.a"}, {"kind", "ObjectNode"}, {"identity", "k"}}),
      record_from_fields(
          {{"path", "$.b"}, {"header", "$.c"}, {"kind", "ObjectNode"}, {"identity", "k"}}),
      record_from_fields(
          {{"path", "$.d"}, {"kind", "ObjectNode"}, {"identity", "j"}, {"identity", "k"}})};
  // The second record repeats the identity "k" but has two addresses, so it is not compared. The
  // third has two identities, and the first of them, "j", is the one that counts; its "k" does not
  // clash with the first record. The single finding left is the one about the addresses.
  const auto r = validate_oxt_records(records, kComplete, kDoc, {}, default_oxt_limits());
  EXPECT_EQ(
      oxt_diagnostics_debug(r.diagnostics),
      debug_of({D("OXT_MULTIPLE_ADDRESSES", "OXT records cannot carry both 'path' and 'header'")
                    .rec(1)}));
}

// A typed address is never parsed again: one without a segment chain has no first segment, so on
// the header plane it fails the prefix test whatever its text says, and then takes no part in the
// structural passes.
TEST(OxtValidateTest, TypedHeaderWithoutChainFailsThePrefixTest) {
  OxtEvent e;
  // Only the plane and the text are set. The text alone would pass the prefix test, which shows
  // that the test looks at the chain.
  e.address.plane = OxtPlane::Header;
  e.address.text = "$.[\"ovra:mode\"]";
  e.kind = OxtKind::StringLiteral;
  e.value = "x";
  // The second event has the same text and a real chain. If the first one took part in the
  // structural passes, this would be a duplicate path, and the expected list has none.
  const std::vector<OxtEvent> events{e, test::header_event("$.[\"ovra:mode\"]", OxtKind::ObjectNode)};
  const auto r = validate_oxt_events(events, kComplete, kDoc, default_oxt_limits());
  EXPECT_EQ(oxt_diagnostics_debug(r.diagnostics),
            debug_of({D("OXT_INVALID_HEADER_PATH",
                        "Header paths must begin with a quoted 'ovra:' member")
                          .rec(0)
                          .path("$.[\"ovra:mode\"]")
                          .field("header")}));
}

// Distinct paths whose fingerprints collide stay distinct: with every fingerprint masked to one
// of two values the findings are the same as without the mask.
TEST(OxtValidateTest, FingerprintCollisionsNeverDecide) {
  // The stream below is built to give one finding from each pass that looks paths up: "$.b[0].c"
  // is at depth 3 against 2, "$.b" has two items against 1, "$.a" occurs twice, "$.x" is missing
  // as a parent and "$.b[0].d" as a target.
  OxtLimits limits = default_oxt_limits();
  limits.max_value_nesting_depth = 2;
  limits.max_list_items = 1;
  const std::string body =
      "path=$.a\nkind=ObjectNode\n\npath=$.b\nkind=ListNode\n\npath=$.b[0]\nkind=ObjectNode\n\n"
      "path=$.b[0].c\nkind=ObjectNode\n\npath=$.b[1]\nkind=ObjectNode\n\npath=$.a\nkind=ObjectNode"
      "\n\npath=$.x.y\nkind=ObjectNode\n\npath=$.r\nkind=PointerReference\nvalue=$.b[0].c\n\n"
      "path=$.s\nkind=PointerReference\nvalue=$.b[0].d\n";
  const auto records = records_of(body);
  const auto events = *typed_of(records);
  const auto plain = validate_oxt_records(records, kComplete, std::nullopt, {}, limits);
  // Asserted first, so that the comparisons below cannot succeed by matching two empty lists.
  ASSERT_EQ(plain.diagnostics.size(), 5u);  // depth, list items, duplicate, parent, target
  // A mask of 0 gives all paths the same fingerprint, and a mask of 1 leaves two possible values.
  // Lookups then have to tell paths apart by comparing the paths themselves.
  for (std::uint64_t mask : {std::uint64_t{0}, std::uint64_t{1}}) {
    EXPECT_EQ(
        testing::validate_oxt_records_masked(records, kComplete, std::nullopt, {}, limits, mask)
            .diagnostics,
        plain.diagnostics);
    EXPECT_EQ(testing::validate_oxt_events_masked(events, kComplete, std::nullopt, limits, mask)
                  .diagnostics,
              plain.diagnostics);
  }
}

// A chain of containers as deep as the stream is long: each event's ancestors are found once,
// so this stays fast; the one depth finding is the deepest container's.
TEST(OxtValidateTest, DeepChainStaysLinear) {
  constexpr int kDepth = 3000;
  OxtLimits limits = default_oxt_limits();
  // The two path limits are raised out of the way: the longest path has 3000 segments and 6001
  // characters. The nesting limit is one less than the number of containers, so that only the last
  // of them exceeds it.
  limits.max_path_depth = kDepth;
  limits.max_path_characters = 4 * kDepth;
  limits.max_value_nesting_depth = kDepth - 1;
  std::vector<OxtEvent> events;
  PathBuilder b = path_builder_root();
  // One builder grows by a segment per round, and each event gets a copy of its state at that
  // moment. Moving the builder itself into the address would lose the chain for the next round.
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_TRUE(path_builder_push_member(b, "a"));
    OxtEvent e;
    e.address = oxt_address_from_builder(OxtPlane::Path, PathBuilder(b));
    e.kind = OxtKind::ObjectNode;
    events.push_back(std::move(e));
  }
  const auto r = validate_oxt_events(events, kComplete, std::nullopt, limits);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].counter, "max_value_nesting_depth");
  EXPECT_EQ(r.diagnostics[0].observed, std::uint64_t{kDepth});
  // Records count from zero, so the event at depth 3000 is record 2999.
  EXPECT_EQ(r.diagnostics[0].record, std::uint64_t{kDepth - 1});
}

// Hostile streams of a few thousand records: the index filed region by region (as large
// streams are) and event by event must give the same findings, also under forced collisions.
TEST(OxtValidateTest, RegionFilingMatchesEventFiling) {
  // The path depth leaves room for chains of 300 segments, while the other three limits are set
  // low enough for the streams below to run into them.
  OxtLimits limits = default_oxt_limits();
  limits.max_path_depth = 400;
  limits.max_value_nesting_depth = 150;
  limits.max_list_items = 700;
  limits.max_tuple_items = 3;
  // Appends one record together with the value its kind calls for, so that the findings are about
  // structure and not about absent values. References all point to "$.l[3]", which exists in the
  // first stream and is a missing target elsewhere. An empty identity means that no identity line
  // is written.
  const auto record = [](std::string& out, std::string_view plane, const std::string& address,
                         std::string_view kind, std::string_view identity = {}) {
    out.append(plane).append("=").append(address).append("\nkind=").append(kind).append("\n");
    if (!identity.empty()) out.append("identity=").append(identity).append("\n");
    if (kind == "StringLiteral") out.append("value=s\n");
    if (kind == "NodeHead") out.append("value=t\n");
    if (kind == "PointerReference") out.append("value=$.l[3]\n");
    out.append("\n");
  };
  std::vector<std::pair<std::string, std::string>> streams;
  {
    std::string body;  // many siblings, some repeated, one list over its item limit; identities
    record(body, "path", "$.l", "ListNode");
    // The indexes start over after 800, so the last 100 records are duplicates and 800 different
    // items remain, more than the limit of 700. Identities repeat from record 302 on, as there are
    // 301 different ones.
    for (int i = 0; i < 900; ++i) {
      record(body, "path", "$.l[" + std::to_string(i % 800) + "]",
             i % 3 ? "ObjectNode" : "StringLiteral", "id" + std::to_string(i % 301));
    }
    streams.emplace_back("siblings", body);
  }
  {
    std::string body;  // one deep chain, then the same chain again from its middle
    std::string path = "$";
    // The argument extends the path in place before the call, so each record is the child of the
    // one before. The depth limit of 150 is exceeded by the later half of the chain.
    for (int i = 0; i < 300; ++i) record(body, "path", path += ".a", "ObjectNode");
    path = "$";
    for (int i = 0; i < 300; ++i) {
      path += ".a";
      // The path grows in every round but is recorded only from the 121st segment on, which gives
      // 180 duplicates. Half of them have another kind than the original, and a duplicate must not
      // change how its children are judged.
      if (i >= 120) record(body, "path", path, i % 2 ? "ObjectNode" : "ListNode");
    }
    streams.emplace_back("deep paths", body);
  }
  {
    std::string body;  // children before and without their parents, and repeated parents
    // The moduli are prime to each other, so the first 1261 children are all different and the
    // rest are repeats. In the first round the child "$.m0.c0" is written ahead of its parent.
    // Parents come back with either of two kinds, and only the first occurrence counts.
    for (int i = 0; i < 1500; ++i) {
      const std::string parent = "$.m" + std::to_string(i % 97);
      record(body, "path", parent + ".c" + std::to_string(i % 13), "ObjectNode");
      if (i % 5 == 0) record(body, "path", parent, i % 10 ? "ObjectNode" : "TupleLiteral");
      if (i % 7 == 0) record(body, "path", parent + "[" + std::to_string(i % 4) + "]", "NodeHead");
      if (i % 11 == 0) record(body, "path", "$.r" + std::to_string(i), "PointerReference");
    }
    streams.emplace_back("missing parents and duplicates", body);
  }
  {
    std::string body;  // both planes, nodes and heads, repeats in each plane
    // Headers are written in a loop of their own, ahead of the body, as otherwise each header
    // after the first body event would add a finding about order. Odd rounds leave out the
    // identity.
    for (int i = 0; i < 800; ++i) {
      const std::string h = "$.[\"ovra:h" + std::to_string(i % 50) + "\"]";
      record(body, "header", h, "ObjectNode", i % 2 ? "" : "hid" + std::to_string(i % 7));
      record(body, "header", h + ".x" + std::to_string(i % 3), "StringLiteral");
    }
    // The nodes, heads and contents are valid in themselves here; the findings come from the
    // repeats, as 800 rounds share 60 nodes.
    for (int i = 0; i < 800; ++i) {
      const std::string n = "$.n" + std::to_string(i % 60);
      record(body, "path", n, "NodeLiteral");
      record(body, "path", n + "[0]", "NodeHead");
      record(body, "path", n + "[0][" + std::to_string(i % 9) + "]", "StringLiteral");
    }
    streams.emplace_back("two planes", body);
  }
  for (const auto& [name, body] : streams) {
    SCOPED_TRACE(name);
    const auto records = records_of(body);
    const auto events = typed_of(records);
    ASSERT_TRUE(events);
    // This run without hooks is the reference for all the combinations below.
    const auto plain = validate_oxt_records(records, kComplete, kDoc, {}, limits);
    // Guards against a stream that no longer provokes anything, for which equal results would
    // prove little.
    EXPECT_GT(plain.diagnostics.size(), 10u);
    // The first mask leaves the fingerprints as they are, 0 makes them all equal, and 0xF0 keeps
    // four bits, so at most 16 values remain. Findings must not depend on which of these applies.
    for (std::uint64_t mask : {UINT64_MAX, std::uint64_t{0}, std::uint64_t{0xF0}}) {
      // Region sizes go from a single slot to the largest possible value, so the same stream is
      // filed in many small regions and in few large ones. With the three masks and both forms of
      // input this gives 24 runs for each stream.
      for (std::size_t region : {std::size_t{1}, std::size_t{4}, std::size_t{64}, SIZE_MAX}) {
        SCOPED_TRACE(::testing::Message() << "mask " << mask << " region " << region);
        const testing::IndexHooks hooks{.fingerprint_mask = mask, .region_slots = region};
        // The lists are compared element by element, so the order of the findings must match too,
        // not just the set of them.
        EXPECT_EQ(testing::validate_oxt_records_hooked(records, kComplete, kDoc, {}, limits, hooks)
                      .diagnostics,
                  plain.diagnostics);
        EXPECT_EQ(testing::validate_oxt_events_hooked(*events, kComplete, kDoc, limits, hooks)
                      .diagnostics,
                  plain.diagnostics);
      }
    }
  }
}

}  // namespace
}  // namespace ovra::oxt
