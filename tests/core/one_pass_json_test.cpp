// The one-pass JSON road against the whole-document road: where it writes, the compile has no
// errors and its events are the whole road's byte for byte; where it declines, the table says
// why the whole road must answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"
#include "core/progressive/event_json.h"
#include "core/progressive/one_pass_json.h"
#include "core/progressive/view_text.h"

namespace ovra::core {
namespace {

// kTokenWalk: the road writes, by its token walk as it runs; kOnePass: it writes, by either.
enum class Road { kTokenWalk, kOnePass, kWhole };

// One row of the agreement table. A row that stops after `road` runs under the default options; a
// fourth value, usually built by `with`, replaces them whole. The source is an owned string
// because some rows build theirs at run time.
struct RoadCase {
  const char* name;
  std::string source;
  Road road;
  CompileOptions options = default_compile_options();
};

// The callable must take its argument by reference: `change` edits the local copy, and a lambda
// that took CompileOptions by value would leave the defaults untouched without any error.
CompileOptions with(auto change) {
  CompileOptions options = default_compile_options();
  change(options);
  return options;
}

// Compares the road with the whole road on `source`: as it runs, with tiny token-walk windows
// (so that nearly every binding is cut by a window's end), and with its parse-tree walk alone;
// the road that wrote. The parse-tree walk follows every shape the token walk does, so all write
// or none does.
Road roads_agree(const std::string& source, const CompileOptions& options) {
  // The order of the variants matters. The size checks in the loop tell the first two apart by
  // position: the first decides which walk is reported, and the second must match it. The third
  // has no token walk, so nothing compares its `by_token_walk`.
  const OnePassWalks variants[] = {{}, {.window_bytes = 5}, {.token_walk = false}};
  std::vector<bool> written;
  bool by_token_walk = false;
  for (const OnePassWalks& walks : variants) {
    StringJsonBuffer out;
    const OnePassOutcome outcome = write_events_json_one_pass(source, options, out, 0, walks);
    // Running out of memory would otherwise count as a decline, because only kWritten is recorded
    // as true on the next line, and a row that expects kWhole would pass for the wrong reason.
    EXPECT_NE(outcome.status, OnePassStatus::kNoMemory);
    written.push_back(outcome.status == OnePassStatus::kWritten);
    // After a decline there is no output to compare. The entry is already stored, so the check
    // after the loop still sees a variant that declined while another wrote.
    if (!written.back()) continue;
    // The entry for this variant was pushed above, so size 1 means the first variant and size 2
    // the second.
    if (written.size() == 1) by_token_walk = outcome.by_token_walk;
    // Tiny windows cut bindings, never the shapes the token walk follows.
    if (written.size() == 2) {
      EXPECT_EQ(outcome.by_token_walk, by_token_walk);
    }
    // Having written is itself a claim that the source has no errors, so the whole road is run
    // under the same options and must report none before its events serve as the expected text.
    const CompileResult whole = compile(source, options);
    EXPECT_TRUE(whole.errors.empty()) << source;
    std::string expected;
    EXPECT_TRUE(append_events_json(expected, whole.events));
    // The buffer may be longer than the text, so only the bytes before `outcome.end` are compared.
    EXPECT_EQ(out.text.substr(0, outcome.end), expected)
        << "token walk " << walks.token_walk << ", window " << walks.window_bytes;
    // The views, alone and beside the JSON in one walk, are those of the whole road's result
    // (taken by a sink that takes the shapes the JSON does).
    ViewTextSink expected_views(kEventsJsonShapes);
    // Comparing with an optional that holds true rejects both an empty result and one that holds
    // false, so the expected views are known to be fed to the end.
    EXPECT_EQ(feed_binding_views(whole, expected_views), std::optional<bool>(true));
    ViewTextSink views(kEventsJsonShapes);
    // This run names no JSON target, so the views are made on their own here. The next run asks
    // for both at once and would show if one output disturbed the other.
    EXPECT_EQ(compile_one_pass(source, options, {.views = &views}, walks).status,
              OnePassStatus::kWritten);
    EXPECT_EQ(views.text, expected_views.text)
        << "token walk " << walks.token_walk << ", window " << walks.window_bytes;
    StringJsonBuffer both_json;
    ViewTextSink both_views(kEventsJsonShapes);
    const OnePassOutcome both = compile_one_pass(
        source, options,
        {.json = &both_json, .views = &both_views, .json_shapes = kEventsJsonShapes}, walks);
    EXPECT_EQ(both.status, OnePassStatus::kWritten);
    EXPECT_EQ(both_json.text.substr(0, both.end), expected);
    EXPECT_EQ(both_views.text, expected_views.text);
  }
  // Builds a vector that repeats the first answer and compares it with the real ones: {true, true,
  // false} fails against {true, true, true}. This is what holds the windows and the parse-tree
  // walk to the same choice between writing and declining.
  EXPECT_EQ(written, std::vector<bool>(written.size(), written[0]));
  // The answer is that of the first variant, the road as it normally runs. If the variants differ,
  // the check above has already failed the test.
  if (!written[0]) return Road::kWhole;
  return by_token_walk ? Road::kTokenWalk : Road::kOnePass;
}

// Nested records across many lines, so bindings cross the windows the road is fed in.
// With `identified`, every such record has an identity, which the token walk does not follow.
std::string large_nested_document(std::size_t size, std::size_t identified = 0) {
  std::string out = "ovra:mode = \"transport\"\n";
  // The size is tested before a record is added, so the text ends with a complete record and may
  // pass `size` by part of one. Because the first key is svc_0, a caller can append "svc_0 = 1" to
  // get a repeated key at the far end.
  for (std::size_t i = 0; out.size() < size; ++i) {
    const std::string n = std::to_string(i);
    // The zero test comes first because a remainder by zero is undefined. With `identified` 7,
    // records 0, 7, 14 and so on carry an identity, so the first record is already one the token
    // walk must hand over.
    const bool identity = identified != 0 && i % identified == 0;
    // Each record mixes a typed member, a two-byte character, a quoted key with a dot in it and
    // empty containers. The character makes byte counts and character counts differ for what
    // follows on its line.
    out += "svc_" + n + (identity ? " \\s" + n + "\\" : std::string()) + " = {\n  name = \"service " + n + "\",\n  port : int = " + n +
           ",\n  tags = [\"a\", \"caf\xC3\xA9\", (1, 2.5)],\n  \"odd key.\" = {deep = [[], {}]}\n}\n";
  }
  return out;
}

// Untyped multi-line records with comments, some lines starting at the first column inside a
// binding, so windows must find a line that starts one.
std::string large_multi_line_document(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    const std::string n = std::to_string(i);
    // The list's items and its closing bracket stand at the first column while the record is still
    // open. Taking every unindented line for the start of a binding would cut the record inside
    // its list.
    out += "rec_" + n + " = { // record " + n + "\n  name = \"r " + n +
           "\",\n  list = [\n1, /* one */ 2,\n  \"caf\xC3\xA9\"\n],\n  nested = {a = (1, 2)}\n}\n\n";
  }
  return out;
}

// Multi-line records of typed, dated members, one of them at the first column, as the bench's
// typed shape has them.
std::string large_typed_document(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    const std::string n = std::to_string(i);
    // The numbers stay valid for every i. The day is i % 9 + 1, so it runs from 1 to 9 behind the
    // fixed 0: record 17 gets 2024-01-09. The port comes from to_string and so has no leading
    // zero, which would make the road decline. `limits` starts at the first column though it is
    // still a member.
    out += "svc_" + n + " = {\n  name : string = \"s " + n + "\",\n  port : int = " + n +
           ",\n  ratio : float = 0." + n + ",\n  created : date = 2024-01-0" +
           std::to_string(i % 9 + 1) + ",\n  at = 2024-01-02T10:30:00Z,\n  tags = [\n    \"a\", "
           "\"b\"\n  ],\nlimits = {rps = " + n + "}\n}\n";
  }
  return out;
}

// One binding of twenty members k0 to k19, then a member of key k<repeat> when `repeat` is
// below twenty.
std::string many_members(int repeat) {
  std::string text = "a = {";
  // Every member written here ends in a comma, so one more must follow. Both endings give 21
  // members, which keeps the key count the same whether or not a key repeats: 7 adds a second k7,
  // 20 adds `last`.
  for (int k = 0; k < 20; ++k) text += "k" + std::to_string(k) + " = " + std::to_string(k) + ", ";
  text += repeat < 20 ? "k" + std::to_string(repeat) + " = 1}" : "last = 1}";
  return text;
}

// Puts one very long line between two short bindings, so the walks have ordinary work before and
// after it.
std::string deep_long_line() {
  std::string line = "a = 1\nb = [";
  while (line.size() < 300000) line += std::string(40, '[') + "1" + std::string(40, ']') + ", ";
  return line + "2]\nc = 3\n";
}

// Rows marked kTokenWalk or kWhole must match exactly, while kOnePass accepts either walk. Many
// limits come in pairs, one source that just meets the limit and one that passes it. With
// max_events 3, [1, 2] fits because the binding counts as one event beside its two items, and [1,
// 2, 3] needs four. Across a hand-over the count carries on: the three bindings there need 1 + 3 +
// 3 = 7 events, so 7 is enough and 6 is not.
TEST(OnePassJson, AgreesWithTheWholeRoadOrDeclines) {
  // A row for a new shape should say which walk is meant to handle it; kOnePass would hide a fall
  // back from the token walk to the parse tree. String limits count code points: under a limit of
  // 2, two accented letters of two bytes each are written and three are declined. Rows with a
  // `\i\` identity force a hand-over, so a limit, a repeated key or a finding placed after one
  // shows whether state survives the change of walk.
  const std::vector<RoadCase> cases = {
      {"scalars", "a = 1\nb = -2.5e3\nc = \"x\\ty\"\nd = true\ne = 2024-01-02\n",
       Road::kOnePass},
      {"containers", "a = {x = 1, y = [\"s\", 2.5, (1, 2)], z = {}}\nb = []\nc = ()\n",
       Road::kOnePass},
      {"plain shapes by tokens", "a = {x = 1, y = [\"s\", 2.5, (1, 2)], z = {}}\nb = []\n",
       Road::kTokenWalk},
      {"temporal literals by tokens",
       "d = 2024-01-02\nt = 12:30:00\ndt = [2024-01-02T10:30:00Z, 2024-01-02T10:30:00.5+02:00]\n"
       "w = 2024-01-02T10:30:00&Europe/Paris\n",
       Road::kTokenWalk},
      {"special numbers by tokens", "a = [Infinity, NaN, -1]\nb = {c = Infinity}\n",
       Road::kTokenWalk},
      {"plain decimals by tokens",
       "a = [0, 7, 10, 0.5, 12.25, 100.000, 0.0]\nb = {c = 3.14159265358979}\n",
       Road::kTokenWalk},
      {"leading zero", "a = [1, 05]\n", Road::kWhole},
      {"leading zero before a fraction", "a = 00.5\n", Road::kWhole},
      {"fraction without digits", "a = 1.\n", Road::kWhole},
      {"bad date", "d = 2024-02-30\n", Road::kWhole},
      {"bad time in a list", "a = [1]\nt = [12:61:00]\n", Road::kWhole},
      {"typed bindings by tokens",
       "a : int = 5\nb = {c : string = \"x\", d : date = 2024-01-02, e : list = [1]}\n"
       "f : float = 2.5\ng : bool = true\nh : toggle = on\ni : tuple = (1, 2)\n"
       "j : infinity = Infinity\nk : obj = {l : nan = NaN}\n"
       "n : datetime = 2024-01-02T10:30:00Z\no : time = 12:30:00\n",
       Road::kTokenWalk},
      {"custom datatype by tokens", "a : money = 1\nb : true = 2\n", Road::kTokenWalk},
      {"typed mismatch by tokens", "a = 1\nb = {c : int = \"x\"}\n", Road::kWhole},
      {"typed container mismatch", "a : list = {b = 1}\n", Road::kWhole},
      {"typed date mismatch", "a : date = 12:30:00\n", Road::kWhole},
      {"typed hex without digits", "a : hex = 0x\n", Road::kWhole},
      // A verdict the walk remembers for an annotation serves only literals of its kind.
      {"typed mismatch after a match", "a : int = 1\nb = {c : int = \"x\"}\n", Road::kWhole},
      {"typed annotation after another's match", "a : int = 1\nb : string = 1\n", Road::kWhole},
      {"typed time after a typed date", "a : date = 2024-01-02\nb : date = 12:30:00\n",
       Road::kWhole},
      {"typed hex without digits after one with", "a : hex = 0x1f\nb : hex = 0x\n",
       Road::kWhole},
      {"typed leading zero after a typed number", "a : int = 1\nb : int = 05\n", Road::kWhole},
      {"typed matches repeated", "a : int = 1\nb : int = 2\nc = {d : int = 3, e : date = "
       "2024-01-02, f : date = 2024-02-03}\n", Road::kTokenWalk},
      {"node datatype without arguments", "a : node = 1\n", Road::kWhole},
      {"generic datatype", "a : list<int> = [1]\n", Road::kOnePass},
      {"no datatype components", "a : int = 1\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_datatype_components = 0; })},
      {"typed under profile rules", "a = 1\nb = {c : int = 1}\n", Road::kWhole,
       with([](CompileOptions& o) { o.profile_id = std::string(kGeneralPurposeProfileId); })},
      {"multi-line bindings by tokens",
       "a = {\n  b : int = 1,\nc = [\n1, 2\n  ],\nd = {e = 2024-01-02}\n}\nf = (\n1, 2)\n",
       Road::kTokenWalk},
      {"block comment across lines by tokens",
       "a = [1, /* x\ny */ 2]\n/* a\nlong\ncomment */\nb = {\nc = 1\n}\n", Road::kTokenWalk},
      {"items parted by line feeds by tokens",
       "b = {\n  c = 1\n\n  d = [\n1\n2\n  ]\n}\ne = [1\n, 2\n,\n3]\n", Road::kTokenWalk},
      {"tuple items parted by line feeds", "a = (1\n2)\n", Road::kOnePass},
      {"tuple comma after a line feed", "a = (1\n, 2)\n", Road::kWhole},
      {"cut binding with a duplicate key", "a = {\nb = 1\n}\nc = [\n1\n]\na = 2\n",
       Road::kWhole},
      // Member keys alike in size and end bytes are compared whole; past sixteen keys, sorted.
      {"member keys alike at their ends by tokens", "a = {abc = 1, adc = 2, xbc = 3, bc = 4}\n",
       Road::kTokenWalk},
      {"repeated key among many members", many_members(7) + "\nb = 1\n", Road::kWhole},
      {"many members by tokens", many_members(20) + "\nb = 1\n", Road::kTokenWalk},
      {"quoted keys", "\"a.b\" = 1\n\"k\\\"y\" = {\"sp ace\" = [1], \"1x\" = 2}\n", Road::kOnePass},
      {"multibyte text", "\"caf\xC3\xA9\" = \"\xE2\x82\xAC\"\nl = [\"\xF0\x9F\x98\x80\"]\n",
       Road::kOnePass},
      {"non-ASCII lines by tokens",
       "a = {\n  s = \"caf\xC3\xA9 au lait\", t = [\"\xE2\x82\xAC\", 2],\n  u = 3\n}\n"
       "b = \"\xF0\x9F\x98\x80\" // \xC3\xA9\nc = [1, \"plain text of several words\"]\n",
       Road::kTokenWalk},
      {"escapes and control bytes past eight bytes",
       "a = \"abcdefghijklmnop\\\\q\"\nb = [\"abcdefghij\tk\"]\nc = \"abcdefgh\\\"\"\n",
       Road::kOnePass},
      {"typed bindings", "a : int = 5\nb = {c : string = \"x\"}\n", Road::kOnePass},
      {"comments and blank lines", "// c\n\na = 1 // d\n\n\nb = [1, // e\n 2]\n",
       Road::kOnePass},
      {"toggles and tuples", "a = (on, 1)\nb = [yes, no, (1, \"x\", false)]\n",
       Road::kOnePass},
      {"one-item tuple", "a = (1)\n", Road::kOnePass},
      {"trailing comma", "a = [1, 2,]\nb = {c = 1,}\n", Road::kOnePass},
      {"bindings parted by commas", "a = 1, b = [2]\n", Road::kOnePass},
      // A lone carriage return parts bindings but begins no line: columns go on counting.
      {"lone carriage returns by tokens", "a = 1\r\rb = [1]\n\r c = {d = 2}\n", Road::kTokenWalk},
      {"lone carriage returns before a shape the parse-tree walk reads",
       "a = 1\n\r\r\rb = <n (1)>\nc = [1]\n", Road::kOnePass},
      {"temporal and special values", "a = [2024-01-02, 12:30:00, Infinity, -1]\n",
       Road::kOnePass},
      {"multi-line containers", "a = [\n  1,\n  2\n]\nb = {\n  c = 1\n}\n", Road::kOnePass},
      {"line feed before a comma", "a = [1\n, 2]\n", Road::kOnePass},
      {"members parted by line feeds", "b = {\n  c = 1\n  d = 2\n}\n", Road::kOnePass},
      {"comments inside bindings", "a = [1, /* c */ \"\xC3\xA9\", /* d\n e */ 2] // f\nb = 3\n",
       Road::kOnePass},
      {"structured comment over its limit", "a = 1 /#abcdefgh#/\nb = [2]\n",
       Road::kWhole, with([](CompileOptions& o) { o.max_structured_comment_characters = 4; })},
      {"large multi-line document", large_multi_line_document(300000), Road::kTokenWalk},
      {"large typed multi-line document", large_typed_document(300000), Road::kTokenWalk},
      {"shorthand header", "ovra:mode = \"transport\"\na = {b = 1}\n", Road::kOnePass},
      {"structured header", "ovra:header = {\n  mode = \"transport\"\n}\na = [1]\n",
       Road::kOnePass},
      {"strict header", "ovra:mode = \"strict\"\na : int = 1\n", Road::kWhole},
      {"header after body", "a = 1\novra:header = {mode = \"transport\"}\n", Road::kWhole},
      {"datatype error", "a : int = \"x\"\n", Road::kWhole},
      {"nested datatype error", "a = {b : int = \"x\"}\n", Road::kWhole},
      {"duplicate top-level key", "a = 1\nb = 2\na = 3\n", Road::kWhole},
      {"duplicate member key", "a = {x = 1, y = 2, x = 3}\n", Road::kWhole},
      {"back reference", "a = 1\nb = ~a\n", Road::kWhole},
      {"forward reference", "b = ~a\na = 1\n", Road::kWhole},
      {"attributes", "a @{note = \"x\"} : int = 5\n", Road::kOnePass},
      {"typed element and identity", "l = [\\id\\ : int = 7, 8]\n", Road::kOnePass},
      {"node literal", "n = <item (true, 2)>\n", Road::kOnePass},
      {"syntax error", "a = 1 b = 2\n", Road::kWhole},
      {"syntax error after bindings", "a = {x = 1}\nb = [1, 2\n", Road::kWhole},
      {"event budget", "a = [1, 2, 3]\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_events = 3; })},
      {"event budget met", "a = [1, 2]\n", Road::kOnePass,
       with([](CompileOptions& o) { o.max_events = 3; })},
      {"list items", "a = [1]\nb = [1, 2, 3]\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_list_items = 2; })},
      {"tuple items", "a = (1, 2, 3)\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_tuple_items = 2; })},
      {"list items met", "a = [1, 2]\nb = [[1, 2], [3]]\n", Road::kTokenWalk,
       with([](CompileOptions& o) { o.max_list_items = 2; })},
      {"tuple items met", "a = (1, 2)\n", Road::kTokenWalk,
       with([](CompileOptions& o) { o.max_tuple_items = 2; })},
      // Past the limit before a shape the token walk leaves to the parse-tree walk.
      {"list items before a node", "a = [1, 2, 3, <n>]\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_list_items = 2; })},
      {"inner list items", "a = [[1], [1, 2, 3]]\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_list_items = 2; })},
      {"string length", "a = \"\xC3\xA9\xC3\xA9\xC3\xA9\"\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_string_codepoints = 2; })},
      {"string length met", "a = \"\xC3\xA9\xC3\xA9\"\n", Road::kOnePass,
       with([](CompileOptions& o) { o.max_string_codepoints = 2; })},
      {"key length", "abc = 1\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_key_segment_codepoints = 2; })},
      {"number length", "a = 12345\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_numeric_literal_characters = 4; })},
      {"path depth mid-document", "a = 1\nb = {c = {d = 1}}\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_path_depth = 2; })},
      {"path length", "a = 1\nlong = {longer = 1}\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_path_characters = 8; })},
      {"input size", "a = 1\n", Road::kWhole,
       with([](CompileOptions& o) { o.max_input_bytes = 3; })},
      {"kept events without errors", "a = {b = 1}\n", Road::kOnePass,
       with([](CompileOptions& o) { o.keep_events_on_error = true; })},
      {"kept events with an error", "a = 1\na = 2\n", Road::kWhole,
       with([](CompileOptions& o) { o.keep_events_on_error = true; })},
      {"strict mode asked", "a : int = 1\n", Road::kWhole,
       with([](CompileOptions& o) { o.mode = CompileMode::kStrict; })},
      {"transport mode asked", "ovra:mode = \"strict\"\na = 1\n", Road::kOnePass,
       with([](CompileOptions& o) { o.mode = CompileMode::kTransport; })},
      {"reserved datatypes only", "a : money = 1\n", Road::kWhole,
       with([](CompileOptions& o) { o.datatype_policy = DatatypePolicy::kReservedOnly; })},
      {"custom datatypes allowed", "a : money = 1\n", Road::kOnePass,
       with([](CompileOptions& o) { o.datatype_policy = DatatypePolicy::kAllowCustom; })},
      {"profile rules", "a : int = 1\n", Road::kWhole,
       with([](CompileOptions& o) { o.profile_id = std::string(kGeneralPurposeProfileId); })},
      {"profile rules untyped", "a = 1\n", Road::kOnePass,
       with([](CompileOptions& o) { o.profile_id = std::string(kGeneralPurposeProfileId); })},
      {"validation only", "a = 1\n", Road::kWhole,
       with([](CompileOptions& o) {
         // The source is as plain as one can be and is written under the defaults, so the decline
         // expected here comes from these options and not from the text.
         o.shallow_container_values = true;
         o.build_event_lookup = false;
         // On its own this setting does not make the road decline: the row "no header fields
         // asked" sets it alone and expects the road to write.
         o.build_header_fields = false;
         o.carry_attributes = false;
       })},
      {"identities", "a \\i\\ : int = 1\nb \\j\\ = {c \\k\\ = [1]}\n", Road::kOnePass},
      {"literal kinds",
       "h = #FF_a0\nr : radix2 = %1_01\ns = |sym|\nt = `tick`\nn = [!none, !\"why\"]\n"
       "e = \"\\u00e9\\n\"\nm = -Infinity\nq = (NaN, -NaN, Infinity)\n",
       Road::kOnePass},
      {"header fields", "ovra:header = {\n  profile = \"p\"\n  mode = \"transport\"\n  x : n = 1\n}\n"
       "a = 1\n",
       Road::kOnePass},
      {"shorthand header fields", "ovra:mode = \"transport\"\novra:x : int = 2\na = [1]\n",
       Road::kOnePass},
      {"no header fields asked", "ovra:mode = \"transport\"\na = 1\n", Road::kOnePass,
       with([](CompileOptions& o) { o.build_header_fields = false; })},
      {"token walk stops midway", "a = [1, 2]\nb = {c = 1}\nd \\i\\ = 2\ne = [3]\n",
       Road::kOnePass},
      {"large nested document", large_nested_document(300000), Road::kOnePass},
      // The token walk hands a binding it does not follow (identities here) to the parse-tree
      // walk and takes over again after it: the bindings of both walks make one result.
      {"walks alternate",
       "a = 1\nb \\i\\ = [1, 2]\nc = {d = [3]}\ne \\j\\ = {f = 1}\ng = (1, 2)\n"
       "h \\k\\ = [\n  1,\n  {m \\l\\ = 2}\n]\ni = [4]\nj \\n\\ = 5\n",
       Road::kOnePass},
      {"walks alternate with blank lines, comments, CRLF",
       "a \\i\\ = 1   \r\n\r\n// c\r\nb = 2 // d\r\nc \\j\\ = 3 /* e\r\n f */\r\nd = [1,\r\n 2]\r\n",
       Road::kOnePass},
      {"a comment left open after a handed binding", "a \\i\\ = 1 /* x\ny */\nb = 2\nc = 3\n",
       Road::kOnePass},
      {"header, then plain bindings", "ovra:mode = \"transport\"\novra:x : int = 2\na = [1]\nb = 2\n",
       Road::kOnePass},
      {"structured header after a plain binding",
       "a = 1\novra:header = {mode = \"transport\"}\nb = 2\n", Road::kWhole},
      {"structured header after handed bindings",
       "a = 1\nb \\i\\ = 2\novra:header = {mode = \"transport\"}\nc = 3\n", Road::kWhole},
      {"profile header, then typed plain bindings",
       "ovra:header = {profile = \"" + std::string(kGeneralPurposeProfileId) +
           "\"}\na : int = 1\nb = 2\n",
       Road::kWhole},
      {"strict header, then plain bindings", "ovra:mode = \"strict\"\na = 1\nb = 2\n",
       Road::kWhole},
      {"duplicate of a handed key", "a \\i\\ = 1\nb = 1\na = 2\n", Road::kWhole},
      {"handed duplicate of a plain key", "a = 1\nb = 1\na \\i\\ = 2\n", Road::kWhole},
      {"event limit met across the hand-over", "a = 1\nb \\i\\ = [1, 2]\nc = [3, 4]\n",
       Road::kOnePass, with([](CompileOptions& o) { o.max_events = 7; })},
      {"event limit passed across the hand-over", "a = 1\nb \\i\\ = [1, 2]\nc = [3, 4]\n",
       Road::kWhole, with([](CompileOptions& o) { o.max_events = 6; })},
      {"finding after the hand-over", "a = 1\nb \\i\\ = 2\nc = 2024-02-30\n", Road::kWhole},
      {"finding in a handed binding", "a = 1\nb \\i\\ = [1,,]\nc = 2\n", Road::kWhole},
      {"large document, walks alternating", large_nested_document(300000, 7), Road::kOnePass},
      {"large document ending in an error", large_nested_document(300000) + "svc_0 = 1\n",
       Road::kWhole},
      // A line of several windows nesting past the token walk's depth is left to the
      // parse-tree walk unlexed.
      {"long deep line", deep_long_line(), Road::kOnePass},
  };
  for (const RoadCase& c : cases) {
    // The checks inside `roads_agree` do not know the row, so its name is attached here to each
    // failure they report. They do not stop the test either, and the remaining rows still run.
    SCOPED_TRACE(c.name);
    const Road road = roads_agree(c.source, c.options);
    if (c.road == Road::kOnePass) {
      EXPECT_NE(road, Road::kWhole);
    } else {
      // For kTokenWalk this also fails when the output is right but the parse-tree walk made it,
      // which catches a shape the token walk has stopped following.
      EXPECT_EQ(road, c.road);
    }
  }
}

// The event writers of the usual event write the general writers' bytes: a span on one line from
// its line's heads, a plain event or element from its texts.
TEST(EventJson, PlainWritersAgreeWithTheGeneralOnes) {
  // The values sit at changes of digit count, 9 to 10 for example, and at the largest 64-bit
  // number, which takes twenty digits and so tries the room of the buffers.
  const std::uint64_t lines[] = {1, 9, 10, 99999, UINT64_MAX};
  for (const std::uint64_t line : lines) {
    // Both ends lie on the same line because LineSpanHeads is built from a single line number and
    // could not stand for two.
    const Span span{{line, 1, 0}, {line, 123456789, UINT64_MAX}};
    // The two writers have separate room constants, and each buffer must use the one of the writer
    // that fills it.
    char general[kSpanJsonRoom];
    char headed[kHeadedSpanJsonRoom];
    // The writers return a pointer just past their last byte. The length comes from that
    // difference, and no terminating zero is looked for.
    const std::string_view expected(general, write_span_json(general, span) - general);
    EXPECT_EQ(std::string_view(headed, write_span_json(headed, span, LineSpanHeads(line)) - headed),
              expected);
  }
  // Offsets in the heads' thousand, next to it and far from it, zeros among their last digits.
  const struct {
    // `near` is the offset the heads are built from; `start` and `end` are the offsets then
    // written. With near 5432, 5000 to 5999 stays within its thousand, and 4999 to 6000 misses it
    // by one on each side. Zeros matter as well: 12345001 must keep the two before its last digit,
    // while 7 under near 999 must get none in front.
    std::uint64_t near, start, end;
  } offsets[] = {{0, 0, 999},          {0, 999, 1000},          {0, 1000, 1999},
                 {1000, 1000, 2000},   {5432, 5000, 5999},      {5432, 4999, 6000},
                 {12345678, 12345001, 12345099}, {12345678, 12345000, 12346000},
                 {UINT64_MAX, UINT64_MAX - 1, UINT64_MAX}, {999, 7, 1007},
                 {4321, 4999, 5000},   {4321, 5999, 6000},      {4321, 3999, 4000}};
  // Columns of one, two, three, four and nine digits, so that a column's width varies beside the
  // offsets.
  const std::uint64_t columns[] = {1, 9, 10, 99, 100, 999, 1000, 123456789};
  for (std::size_t k = 0; k < std::size(offsets); ++k) {
    const auto& o = offsets[k];
    SCOPED_TRACE(o.start);
    // There are more offset rows than columns, so the index wraps around. The end column is taken
    // three places further on, which pairs different widths; in the sixth row the start is 999 and
    // the end 1. That is fine here, as the writers are only compared on the numbers they are
    // given.
    const Span span{{4, columns[k % std::size(columns)], o.start},
                    {4, columns[(k + 3) % std::size(columns)], o.end}};
    char general[kSpanJsonRoom];
    char headed[kHeadedSpanJsonRoom];
    const std::string_view expected(general, write_span_json(general, span) - general);
    EXPECT_EQ(
        std::string_view(headed, write_span_json(headed, span, LineSpanHeads(4, o.near)) - headed),
        expected);
  }
  const Span span{{3, 4, 20}, {3, 9, 25}};
  char span_json[kSpanJsonRoom];
  // The span is turned into text once. The plain writers take that text ready made, while the
  // general writer gets the Span and forms the same bytes itself.
  const std::string_view span_text(span_json, write_span_json(span_json, span) - span_json);
  const struct {
    std::string_view path, key, value_type;
    std::uint64_t index;  // UINT64_MAX: a member, else an element at this position
  } cases[] = {{".a", "a", "NumberLiteral", UINT64_MAX},
               {".service_12.limits.rps", "rps", "ObjectNode", UINT64_MAX},
               {".t[0]", "0", "StringLiteral", 0},
               {".t[12345]", "12345", "ListNode", 12345}};
  for (const auto& c : cases) {
    // The string is first sized to the room the general writer asks for, with the span's text
    // added, because the writer fills raw memory and does not grow it.
    std::string expected(event_json_room({.path = c.path, .key = c.key}) + span_text.size(), '\0');
    bool valid = true;
    // The argument is evaluated before resize runs, so the event is written into the full-sized
    // string and only then is the string cut to the bytes used.
    expected.resize(static_cast<std::size_t>(
        write_event_json(expected.data(), {.path = c.path, .key = c.key, .plane = "body",
                                           .value_type = c.value_type, .span = &span},
                         valid) -
        expected.data()));
    // Room is the fixed part plus the length of each text. kJsonUintRoom is added for the element
    // writer, which gets a position instead of key text and must form its digits itself: 12345 has
    // to come out like the key "12345".
    std::string plain(kPlainEventJsonRoom + base::kJsonUintRoom + c.path.size() + c.key.size() +
                          c.value_type.size() + span_text.size(),
                      '\0');
    // UINT64_MAX in `index` selects the member writer, so it cannot also be tried as a position.
    char* const end =
        c.index == UINT64_MAX
            ? write_plain_event_json(plain.data(), c.path, c.key, c.value_type, span_text)
            : write_plain_item_json(plain.data(), c.path, c.index, c.value_type, span_text);
    // Without this cut the unused zero bytes at the end would take part in the comparison and make
    // equal events differ.
    plain.resize(static_cast<std::size_t>(end - plain.data()));
    EXPECT_EQ(plain, expected) << c.path;
  }
}

// The buffer is grown as the road asks, from a start too small for one event.
// A binding the token walk leaves to the parse-tree walk, after a lone carriage return that
// follows another binding on its line: the road may decline it, but what it writes (by either
// walk, in any window) is the whole road's, spans included.
TEST(OnePassJson, LoneCarriageReturnsAfterABindingKeepTheirColumns) {
  for (const std::string source : {"a = 1\rb = <n (1)>\n", "x = 1\ny = 2\r\rz = <n (1)>\nw = 3\n"}) {
    SCOPED_TRACE(source);
    std::string expected;
    // The expected text depends only on the source, so it is made once and serves all three walks.
    EXPECT_TRUE(append_events_json(expected, compile(source, default_compile_options()).events));
    for (const OnePassWalks& walks :
         {OnePassWalks{}, OnePassWalks{.window_bytes = 5}, OnePassWalks{.token_walk = false}}) {
      StringJsonBuffer out;
      const OnePassOutcome outcome =
          write_events_json_one_pass(source, default_compile_options(), out, 0, walks);
      // A decline is accepted for each walk separately here, whereas `roads_agree` demands one
      // answer from all of its variants.
      if (outcome.status != OnePassStatus::kWritten) continue;
      EXPECT_EQ(out.text.substr(0, outcome.end), expected) << walks.token_walk;
    }
  }
}

TEST(OnePassJson, GrowsItsBufferFromNothing) {
  StringJsonBuffer out;
  const std::string source = large_nested_document(100000);
  const OnePassOutcome outcome = write_events_json_one_pass(source, default_compile_options(), out, 0);
  // Stops the test if the road declined, because `outcome.end` is used below as the length of a
  // finished text.
  ASSERT_EQ(outcome.status, OnePassStatus::kWritten);
  std::string expected;
  append_events_json(expected, compile(source, default_compile_options()).events);
  EXPECT_EQ(out.text.substr(0, outcome.end), expected);
}

// The road says it stopped at a repeated top-level key exactly where the whole road reports one
// and no earlier finding stopped the road, by either walk and with bindings cut by windows.
TEST(OnePassJson, TellsOfARepeatedTopLevelKey) {
  // `repeated` is true only where the second top-level key is what stopped the road. Quoted "a"
  // and bare a are one key. A repeat inside an object does not count, nor does one after a bad
  // date, since the date ends the road first. The header key ovra:x and the body key x do not
  // clash.
  const struct {
    const char* name;
    std::string source;
    bool repeated;
  } cases[] = {
      {"plain keys", "a = 1\nb = 2\na = 3\n", true},
      {"quoted and bare", "\"a\" = 1\na = 2\n", true},
      {"handed first", "a \\i\\ = 1\nb = 1\na = 2\n", true},
      {"handed repeat", "a = 1\nb = 1\na \\i\\ = 2\n", true},
      {"late in a large document", large_nested_document(300000) + "svc_0 = 1\n", true},
      {"nested only", "o = {a = 1, a = 2}\n", false},
      {"finding before the repeat", "a = 1\nb = 2024-02-30\na = 2\n", false},
      {"header fields", "ovra:x = 1\nx = 1\n", false},
      {"clean", "a = 1\nb = [1, 2]\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const OnePassWalks& walks :
         {OnePassWalks{}, OnePassWalks{.window_bytes = 5}, OnePassWalks{.token_walk = false}}) {
      StringJsonBuffer out;
      const OnePassOutcome outcome =
          write_events_json_one_pass(c.source, default_compile_options(), out, 0, walks);
      // Checked whatever the status is, so a source that is written in full must leave the flag
      // false too.
      EXPECT_EQ(outcome.repeated_key, c.repeated) << "token walk " << walks.token_walk;
    }
    if (c.repeated) {
      const CompileResult whole = compile(c.source, default_compile_options());
      // Must stop the test on failure: front() on an empty vector is undefined.
      ASSERT_FALSE(whole.errors.empty());
      // The repeat has to be the first error the whole road reports, as the road's flag stands for
      // the finding that stopped it.
      EXPECT_EQ(whole.errors.front().code, "DUPLICATE_KEY");
    }
  }
}

// A views sink that stops ends the road, by either walk, and is not finished.
TEST(OnePassJson, ASinkThatStopsEndsTheRoad) {
  // A sink that refuses its second binding and records whether it was ever told that the document
  // is complete.
  class StopAfterOne final : public BindingViewSink {
   public:
    // The count goes up before the test: the first call compares 1 < 2 and continues, the second
    // compares 2 < 2 and asks to stop.
    bool binding(std::span<const ViewEvent>) override { return ++bindings < 2; }
    bool finish(const std::optional<HeaderFields>&) override {
      finished = true;
      return true;
    }
    int bindings = 0;
    bool finished = false;
  };
  for (const bool token_walk : {true, false}) {
    StopAfterOne sink;
    const OnePassOutcome outcome = compile_one_pass(
        "a = 1\nb = [2]\nc = 3\n", default_compile_options(), {.views = &sink},
        {.token_walk = token_walk});
    // By the time this status comes back the sink has already taken bindings, so a caller must not
    // treat what a sink holds as a full result until the road reports kWritten.
    EXPECT_EQ(outcome.status, OnePassStatus::kWholeRoad);
    // Exactly two shows that the third binding, c, was not delivered after the refusal.
    EXPECT_EQ(sink.bindings, 2);
    EXPECT_FALSE(sink.finished);
  }
}

// The breach the token walk counts its way to is the whole road's one finding, or it declines
// and leaves the answer to that road.
TEST(OnePassLimitBreach, IsTheWholeRoadsOnlyFindingOrDeclines) {
  // Lists and tuples share the small limit, so three items of either kind are a breach and two are
  // not.
  const CompileOptions two_items = with([](CompileOptions& o) {
    o.max_list_items = 2;
    o.max_tuple_items = 2;
  });
  std::string long_list = "pad = 1\nlong = [";
  // Puts a line feed after every ninth item, which spreads the list over thousands of lines. With
  // the closing 0 it has 70001 items, and its row expects that to pass the default limit.
  for (int i = 0; i < 70000; ++i) long_list += std::to_string(i % 10) + (i % 9 == 8 ? ",\n" : ", ");
  long_list += "0]\nafter = {x = 1}\n";
  std::string objects = "o = {m = [";
  // Again 70001 items, counting the final empty object, but each is a container. The inner lists
  // hold two items and breach nothing, so only the outer count may be reported.
  for (int i = 0; i < 70000; ++i) objects += "{k = " + std::to_string(i) + ", l = [1, 2]}, ";
  objects += "{}], n = 1}\n";
  struct Case {
    const char* name;
    std::string source;
    bool counted;  // the walk tells the breach
    CompileOptions options;
  };
  // A breach is told only when it is the document's one finding, so the walk has to look past it.
  // A syntax error, a repeated key or a node literal further on makes it decline, although the
  // list before is over the limit. When two containers are too long, as in [[1, 2, 3], [4, 5, 6,
  // 7]], the row still expects one diagnostic, equal to the whole road's.
  const std::vector<Case> cases = {
      {"list", "a = [1, 1, 1]\n", true, two_items},
      {"tuple", "t = (1, 2, 3)\n", true, two_items},
      {"inner list, after a clean binding", "a = 1\nb = [[1], [1, 2, 3]]\nc = 2\n", true,
       two_items},
      {"outer before inner", "a = [[1, 2, 3], 1, 2]\n", true, two_items},
      {"first of two inner lists", "a = [[1, 2, 3], [4, 5, 6, 7]]\n", true, two_items},
      {"member's span", "o = {x = 1, l = [1, 2, 3], y = 2}\n", true, two_items},
      {"member inside an element", "o = {m = [{n = [1, 2, 3]}, 4], z = 1}\n", true, two_items},
      {"items on their own lines", "a = [\n1\n2\n3\n]\n", true, two_items},
      {"only the first binding's", "a = [1, 2, 3]\nb = (1, 2, 3, 4)\n", true, two_items},
      {"long list across windows", long_list, true, default_compile_options()},
      {"long list of objects", objects, true, default_compile_options()},
      {"inner breach in a forgotten item", "a = [1, [1, 2, 3], {x = (1, 2, 3)}, 4]\n", true,
       two_items},
      {"no breach", "a = [1, 2]\nb = (1, 2)\n", false, two_items},
      {"syntax error after", "a = [1, 2, 3]\nb = 1 c = 2\n", false, two_items},
      {"shape left to the parse tree", "a = [1, 2, 3]\nb = <n>\n", false, two_items},
      {"repeated key after", "a = [1, 2, 3]\na = 1\n", false, two_items},
      {"long string inside the list", "a = [1, 2, \"abcdef\"]\n", false,
       with([](CompileOptions& o) {
         // Three items pass the list limit and the six letters of the string pass the limit below,
         // so two findings compete and the walk is expected to decline.
         o.max_list_items = 2;
         o.max_string_codepoints = 3;
       })},
      {"header", "ovra:mode = \"strict\"\na = [1, 2, 3]\n", false, two_items},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Diagnostic> breach = one_pass_limit_breach(c.source, c.options);
    EXPECT_EQ(breach.has_value(), c.counted);
    // A declined source makes no claim about its errors, so it is not compared with the whole
    // road.
    if (!breach) continue;
    const CompileResult whole = compile_whole_source(c.source, c.options);
    // Must stop the test on failure, since the next line reads the first error. A second error
    // would also mean that the breach was not the only finding.
    ASSERT_EQ(whole.errors.size(), 1u);
    EXPECT_EQ(whole.errors[0], *breach);
    // None of the rows sets keep_events_on_error, and a breach is expected to leave no events at
    // all, not even those of clean bindings before it.
    EXPECT_TRUE(whole.events.empty());
  }
}

}  // namespace
}  // namespace ovra::core
