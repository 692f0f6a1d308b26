// The Runel text written from a compile's views against the road over its native events: the
// same text, or the same error, on every shape the views cover and under every option.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "portable/portable_test_support.h"
#include "portable/runel_projection.h"
#include "portable/typed_runel.h"

namespace ovra::portable {
namespace {

using test::compile_ok;

// What compile_runel's road gives today: the events' road.
std::expected<std::string, oxt::RunelError> events_road(const core::CompileResult& compiled,
                                                        const RunelProjectionOptions& options) {
  std::vector<core::NativeEvent> copy = compiled.events;
  return encode_native_events_runel(copy, options);
}

// The options the view road is asked with: compile_runel's, with the stream header lines, and
// with the source.
std::vector<RunelProjectionOptions> option_table(const core::CompileResult& compiled) {
  std::vector<RunelProjectionOptions> table(3);
  table[1].profile = "oxt.complete.v1";
  table[1].projection = "p";
  table[2].source = compiled.source;
  return table;
}

// The text of a literal whose value is its text alone.
template <typename... Literal>
std::string_view literal_text_of(const core::ParsedValue& value) {
  std::string_view text;
  ((value.get_if<Literal>() != nullptr && (text = value.get_if<Literal>()->text, true)) || ...);
  return text;
}

// Hands the sink every literal it may take as its text as that text alone, as the token walk
// may: the views of a finished result, which carry values, then test the sink's literal road.
class LiteralTextsSink final : public core::BindingViewSink {
 public:
  explicit LiteralTextsSink(core::BindingViewSink& sink) : sink_(sink) {}
  bool binding(std::span<const core::ViewEvent> events) override {
    views_.assign(events.begin(), events.end());
    for (core::ViewEvent& view : views_) {
      if (view.value == nullptr || !core::is_literal_text_kind(view.kind)) continue;
      view.literal = literal_text_of<core::NumberLiteral, core::StringLiteral,
                                     core::BooleanLiteral, core::ToggleLiteral, core::HexLiteral,
                                     core::RadixLiteral, core::EncodingLiteral, core::DateLiteral,
                                     core::DateTimeLiteral, core::TimeLiteral>(*view.value);
      view.value = nullptr;
    }
    return sink_.binding(views_);
  }
  bool finish(const std::optional<core::HeaderFields>& header_fields) override {
    return sink_.finish(header_fields);
  }
  std::uint8_t shapes() const override { return sink_.shapes(); }

 private:
  core::BindingViewSink& sink_;
  std::vector<core::ViewEvent> views_;
};

// write_view_runel with every literal handed as its text.
std::optional<std::expected<std::string, oxt::RunelError>> literal_text_view_runel(
    const core::CompileResult& compiled, const RunelProjectionOptions& options) {
  oxt::RunelTextWriter text(options.limits);
  detail::RunelViewSink runel(options, text);
  LiteralTextsSink sink(runel);
  const std::optional<bool> fed = core::feed_binding_views(compiled, sink);
  if (!fed || !*fed) return std::nullopt;
  if (!runel.result()) return std::unexpected(runel.result().error());
  return text.take_text();
}

TEST(RunelViews, EveryCoveredShapeGivesTheEventsRoadText) {
  std::vector<std::string> sources = {
      "",
      "s = \"a\\tb\\\"c\\\\d\\u00e9\\n\\u0001 x\"\nu = \"\xC3\xA9\xE2\x82\xAC\"",
      "n = +1_000.5E3\nm = 42\nf = -0.5e-3\ng = 1.0e+3\ni = 0\nb = true\nw = off\n"
      "inf = -Infinity\nnan = NaN",
      "h = #FF_a0\nh2 = #00\nr = %1_A.b\nsym = |s\\|t|\nenc = &SGVsbG8=\nsep = ^-\nadr = $.o.y",
      "d = 2020-01-01\ndt = 2020-01-01T00:00:00&local\ne = 2020-01-01T00:00:00Z\nt = 12:30:00",
      "z = !none\nq = !\"why\"",
      "l = [1, [2, [3, []]], {a = 1}, (4, 5)]\nt = (1, \"s\", true, ())\nel = []\neo = {}",
      "o = {x = 1, y = {z = [2, {w = \"v\"}]}, e = {}}",
      "g \\id\\ = \"v\"\no \\node-1\\ = {a \\inner\\ = 1}",
      "x : list<int> = [1, 2]\ne : text[\"abc\"] = \"x\"\nm : map<text, int> = [1]\n"
      "n : list<list<int>> = [[1]]\nc : x[1] = 1\nq : int = 3\nk : list<sep[1]>[\"q\"] = [1]",
      "\"needs quoting\" = 1\n\"a.b\" = {\"c[0]\" = 2}\n\"tab\\tkey\" = 3\n\"\xC3\xA9\" = 4",
      // Plain keys and positions under quoted ones and the other way about: a path is the
      // view's own only while every step on it is plain.
      "\"q k\" = {plain = [1, {\"x y\" = 2, _z9 = [3]}]}\n"
      "_a = {B_1 = {\"\\u0001\" = [[4]], c = 5}}\n"
      "\"1a\" = {\"\\\\\" = {d = [6]}, e = [{\"\\\"\" = 7}]}\nl = [[{m = {\"n o\" = [8]}}]]",
      "ovra:mode = \"transport\"\nx = 1",
      "ovra:header = {profile = \"p\", x = {y = 1}}\na = [1, 2]",
      "ovra:mode = \"transport\"\novra:tags = [1, {x = 2}]\nx : list<int> = [1, 2]",
  };
  // A long path of plain keys with one quoted step deep inside, and 1023 and 1024 bindings.
  std::string deep;
  for (int i = 0; i < 80; ++i) {
    deep += i == 60 ? "\"k k\" = {" : "key_" + std::to_string(i) + " = {";
  }
  sources.push_back(deep + "z = [1]" + std::string(80, '}'));
  for (int count : {1023, 1024}) {
    std::string many;
    for (int i = 0; i < count; ++i) {
      many += (i % 3 == 0 ? "\"b " : "b") + std::to_string(i) + (i % 3 == 0 ? "\"" : "") +
              " = " + (i % 2 == 0 ? "\"t\\tx\"" : "[" + std::to_string(i) + "]") + "\n";
    }
    sources.push_back(many);
  }
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    const core::CompileResult compiled = compile_ok(source);
    for (const RunelProjectionOptions& options : option_table(compiled)) {
      SCOPED_TRACE(options.source ? "with the source" : options.profile ? "named" : "plain");
      const auto expected = events_road(compiled, options);
      ASSERT_TRUE(expected.has_value()) << expected.error().message;
      const auto viewed = detail::write_view_runel(compiled, options);
      ASSERT_TRUE(viewed.has_value()) << "the view road declined";
      EXPECT_EQ(*viewed, expected);
      const auto as_texts = literal_text_view_runel(compiled, options);
      ASSERT_TRUE(as_texts.has_value()) << "the view road declined literal texts";
      EXPECT_EQ(*as_texts, expected) << "literals as their texts";
    }
  }
}

TEST(RunelViews, EveryCorpusStreamTheViewsCoverGivesTheEventsRoadText) {
  std::size_t covered = 0;
  for (const test::CorpusSource& source : test::valid_corpus()) {
    SCOPED_TRACE(source.name);
    const core::CompileResult compiled = compile_ok(source.text);
    for (const RunelProjectionOptions& options : option_table(compiled)) {
      const auto viewed = detail::write_view_runel(compiled, options);
      if (!viewed) continue;
      ++covered;
      EXPECT_EQ(*viewed, events_road(compiled, options));
      EXPECT_EQ(literal_text_view_runel(compiled, options), viewed) << "literals as their texts";
    }
  }
  EXPECT_GT(covered, 60u);
}

TEST(RunelViews, DeclinesWhatOnlyTheEventsRoadCanJudge) {
  const core::CompileResult compiled = compile_ok("a = {b = [1, 2]}\nc = \"text\"");
  // The document projection, and a source the spans do not fit.
  RunelProjectionOptions document;
  document.document_projection = true;
  EXPECT_FALSE(detail::write_view_runel(compiled, document).has_value());
  RunelProjectionOptions short_source;
  short_source.source = std::string_view("a = {");
  EXPECT_FALSE(detail::write_view_runel(compiled, short_source).has_value());
  EXPECT_FALSE(events_road(compiled, short_source).has_value());
  // Shapes views do not cover.
  for (const char* uncovered : {"a @{k = 1} = 0", "n = <t (1)>", "a = 1\nr = ~a",
                              "l = [\\id\\ : int = 7, 8]"}) {
    EXPECT_FALSE(detail::write_view_runel(compile_ok(uncovered), {}).has_value()) << uncovered;
  }
}

TEST(RunelViews, EveryLimitEitherDeclinesOrRefusesAsTheEventsRoad) {
  const std::string sources[] = {
      "a = 1\nb = \"text\"\nl = [1, 2, 3]\nt = (1, 2)\no = {x = {y = 1}}",
      test::read_file(std::filesystem::path(OVRA_TEST_DATA) / "portable" / "literals.ovra"),
      "x : list<sep[1]>[\"q\"] = [1]\ne : text[\"abc\"] = \"x\"\ng \\id\\ = \"v\"\n"
      "long_key_name = 1\nq : list<int> = [1]\nc : x[1] = 1\n"
      "m : map<text, int> = [1]\nn : list<list<int>> = [[1]]",
      "ovra:mode = \"transport\"\novra:tags = [1, {x = 2}]\nx : list<int> = [1, 2]",
  };
  void (*const tighten[])(oxt::OxtLimits&) = {
      [](oxt::OxtLimits& l) { l.max_events = 3; },
      [](oxt::OxtLimits& l) { l.max_fields_per_event = 2; },
      [](oxt::OxtLimits& l) { l.max_decoded_payload_bytes = 40; },
      [](oxt::OxtLimits& l) { l.max_line_bytes = 12; },
      [](oxt::OxtLimits& l) { l.max_line_bytes = 5; },
      [](oxt::OxtLimits& l) { l.max_input_bytes = 60; },
      [](oxt::OxtLimits& l) { l.max_path_depth = 1; },
      [](oxt::OxtLimits& l) { l.max_path_characters = 4; },
      [](oxt::OxtLimits& l) { l.max_value_nesting_depth = 1; },
      [](oxt::OxtLimits& l) { l.max_string_codepoints = 2; },
      [](oxt::OxtLimits& l) { l.max_key_segment_codepoints = 1; },
      [](oxt::OxtLimits& l) { l.max_list_items = 1; },
      [](oxt::OxtLimits& l) { l.max_tuple_items = 1; },
      [](oxt::OxtLimits& l) { l.max_generic_depth = 0; },
      [](oxt::OxtLimits& l) { l.max_generic_arguments = 1; },
      [](oxt::OxtLimits& l) { l.max_clarifier_values = 0; },
      [](oxt::OxtLimits& l) { l.max_datatype_components = 1; },
  };
  std::size_t answered_errors = 0;
  for (const std::string& source : sources) {
    const core::CompileResult compiled = compile_ok(source);
    for (std::size_t i = 0; i < std::size(tighten); ++i) {
      for (RunelProjectionOptions options : option_table(compiled)) {
        SCOPED_TRACE(std::to_string(i) + " on " + source.substr(0, 20));
        tighten[i](options.limits);
        const auto viewed = detail::write_view_runel(compiled, options);
        if (!viewed) continue;
        EXPECT_EQ(*viewed, events_road(compiled, options));
        if (!viewed->has_value()) ++answered_errors;
      }
    }
  }
  // The event limit's error is answered on the view road, the rest declined.
  EXPECT_GT(answered_errors, 0u);
}

void expect_one_pass_as_the_whole_road(const std::string& source,
                                       const RunelProjectionOptions& options, bool must_answer,
                                       bool literal_texts);

// compile_runel's one-pass road against compiling the source and encoding its events: where it
// answers, the same text or error, into a held text and into a buffer; with the sink taking
// literals as their texts (as compile_runel's does) and as values.
void expect_one_pass_as_the_whole_road(const std::string& source,
                                       const RunelProjectionOptions& options, bool must_answer) {
  for (const bool literal_texts : {true, false}) {
    SCOPED_TRACE(literal_texts ? "literal texts" : "literal values");
    expect_one_pass_as_the_whole_road(source, options, must_answer, literal_texts);
  }
}

void expect_one_pass_as_the_whole_road(const std::string& source,
                                       const RunelProjectionOptions& options, bool must_answer,
                                       bool literal_texts) {
  core::CompileOptions compile_options = core::default_compile_options();
  compile_options.build_event_lookup = false;
  const auto one_pass_into = [&](oxt::RunelTextWriter& writer) {
    return detail::compile_source_runel_views(source, compile_options, options, writer,
                                              literal_texts);
  };
  oxt::RunelTextWriter held(options.limits);
  const auto one_pass = one_pass_into(held);
  const core::CompileResult compiled = core::compile(source, compile_options);
  if (!compiled.errors.empty()) {
    EXPECT_FALSE(one_pass.has_value()) << "answered a source with errors";
    EXPECT_FALSE(must_answer) << "a source that must compile has errors";
    return;
  }
  EXPECT_TRUE(one_pass.has_value() || !must_answer) << "the one-pass road declined";
  if (!one_pass) return;
  const auto expected = events_road(compiled, options);
  if (*one_pass) {
    ASSERT_TRUE(expected.has_value()) << expected.error().message;
    EXPECT_EQ(held.take_text(), *expected);
  } else {
    EXPECT_EQ(std::unexpected(one_pass->error()), expected);
  }
  const std::size_t room = options.limits.max_input_bytes;
  const auto buffer = std::make_unique_for_overwrite<char[]>(room);
  oxt::RunelTextWriter into(options.limits, {buffer.get(), room});
  const auto written = one_pass_into(into);
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(written->has_value(), expected.has_value());
  if (*written) {
    EXPECT_EQ(std::string_view(buffer.get(), **written), *expected);
  }
}

TEST(RunelOnePass, AnswersAsTheWholeRoad) {
  const struct {
    std::string source;
    bool must_answer;  // the plain shapes both walks take
  } cases[] = {
      {"", true},
      {"s = \"a\\tb\\\"c\\u00e9\"\n// a comment\nn = 1_000\nh = #FF_a0\nr = %1_A.b", true},
      {"l = [1, [2, []], {a = 1}, (4, 5)]\no = {x = {y = [\"v\"]}, e = {}}\nt = ()", true},
      {"x : list<int> = [1, 2]\nq : int = 3\ng \\id\\ = \"v\"", true},
      {"\"tab\\tkey\" = 3\n\"a.b\" = {\"c[0]\" = 2}", true},
      {"ovra:mode = \"transport\"\nx = 1", true},
      {"d = 2020-01-01\nt = 12:30:00\nz = !none\nb = true", true},
      // Every kind of literal the road may hand as its text, as bindings, members, elements
      // and annotated: numbers and hex normalized, sigils stripped, the time zone forms.
      {"n = +1_000.5E3\nm = 42\nf = -0.5e-3\ng = 1.0e+3\ni = 0\nj = -0\n"
       "h = #FF_a0\nh2 = #00\nh3 = #ab_CD_ef\nr = %1_A.b\nenc = &SGVsbG8=\n"
       "b = false\nw = off\nv = on\nd = 2020-01-01\ndt = 2020-01-01T00:00:00&local\n"
       "e = 2020-01-01T00:00:00Z\ne2 = 2020-01-01T00:00:00+01:00\nt = 12:30:00.5",
       true},
      {"s = \"\"\nu = \"\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80\"\nq = \"a b\"\n"
       "l = [1, #0A, %7, &AA==, true, on, \"x\", \"\", 2020-01-01, 1.5e2, (\"t\", -1)]\n"
       "o = {a = +3, b = {c = #Ff, d = [12:00:00, 2020-01-01T01:02:03Z]}}\n"
       "x : int = +12\ny : text = \"z\"\nz : list<int> = [1_0, 2]\ng \\id\\ = 5.50",
       true},
      // Long strings, which the writer copies whole when the walk found them plain: a DEL in
      // one is still escaped.
      {"a = \"" + std::string(300, 'p') + "\"\nb = \"" + std::string(40, 'q') + "\x7F" +
           std::string(40, 'q') + "\"\nc = [\"" + std::string(64, 'r') + "\x7F\"]",
       true},
      // Shapes the road leaves to the whole road, and sources with errors.
      {"a @{k = 1} = 0", false},
      {"n = <t (1)>\nr = ~n", false},
      {"a = 1\na = 2", false},
      {"a = [1,", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const core::CompileResult compiled = core::compile(c.source, core::default_compile_options());
    for (const RunelProjectionOptions& options : option_table(compiled)) {
      expect_one_pass_as_the_whole_road(c.source, options, c.must_answer);
    }
  }
}

TEST(RunelOnePass, AnswersAsTheWholeRoadOverManyWindows) {
  // Far more than one window of the token walk, so windows cut bindings and start inside runs
  // of comments: compile_runel's sink finds no positions, and with the source its spans must
  // still be the whole road's.
  std::string source;
  for (int i = 0; source.size() < 300000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 7 == 0) source += "// " + std::string(static_cast<std::size_t>(i % 300), 'c') + "\n";
    switch (i % 4) {
      case 0:
        source += "s" + n + " = \"" + std::string(static_cast<std::size_t>(i % 500), 'v') + "\"\n";
        break;
      case 1:
        source += "l" + n + " = [\n  " + n + ",\n  \"x\",\n  [#0A, 1_0]\n]\n";
        break;
      case 2:
        source += "o" + n + " = {a = " + n + ", b = {c = \"d\"}, e = ()}\n";
        break;
      default:
        source += "t" + n + " = (2020-01-01, 1.5e2)\n\n";
    }
  }
  const core::CompileResult compiled = compile_ok(source);
  for (const RunelProjectionOptions& options : option_table(compiled)) {
    SCOPED_TRACE(options.source ? "with the source" : options.profile ? "named" : "plain");
    expect_one_pass_as_the_whole_road(source, options, true);
  }
}

TEST(RunelOnePass, PlainBindingsAnswerAsTheWholeRoadAtEveryLimit) {
  // The usual bindings, which the sink writes as plain records, and bindings beside them that
  // it must leave to the general writing: several numbers and hex texts made in one binding, a
  // DEL or a tab in a string, quoted keys under plain ones, a long key and a deep path. Each
  // limit is set where these bindings meet it and one below.
  const std::string sources[] = {
      "a = \"" + std::string(40, 'p') + "\"\nn = [1_0, +2, #A_b, 3.50, [#0F, 1e3]]\n"
      "o = {x = 1, y = {z = (\"t\", 2)}, e = {}}\nb = true\nd = 2020-01-01",
      "s = \"" + std::string(33, 'q') + "\x7F\"\nt = \"a\\tb\"\nu = \"\x7F\"\n"
      "l = [\"x\", \"\x7F" + std::string(40, 'r') + "\"]",
      "p = {\"q k\" = {r = 1}, s = [2]}\n" + std::string(20, 'k') + " = {" +
          std::string(30, 'm') + " = [[[1]]]}",
  };
  void (*const tighten[])(oxt::OxtLimits&, std::uint64_t) = {
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_events = 8 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_fields_per_event = 3 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_line_bytes = 46 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_decoded_payload_bytes = 200 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_input_bytes = 400 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_path_depth = 5 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_path_characters = 62 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_value_nesting_depth = 4 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_string_codepoints = 40 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_key_segment_codepoints = 20 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_list_items = 2 - d; },
      [](oxt::OxtLimits& l, std::uint64_t d) { l.max_tuple_items = 2 - d; },
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    expect_one_pass_as_the_whole_road(source, {}, true);
    for (std::size_t i = 0; i < std::size(tighten); ++i) {
      for (const std::uint64_t below : {0, 1}) {
        SCOPED_TRACE(std::to_string(i) + (below ? " below" : " at"));
        RunelProjectionOptions options;
        tighten[i](options.limits, below);
        expect_one_pass_as_the_whole_road(source, options, false);
      }
    }
  }
}

TEST(RunelOnePass, AnswersAsTheWholeRoadOnTheCorpusAndUnderLimits) {
  for (const test::CorpusSource& source : test::valid_corpus()) {
    SCOPED_TRACE(source.name);
    const core::CompileResult compiled = compile_ok(source.text);
    for (const RunelProjectionOptions& options : option_table(compiled)) {
      expect_one_pass_as_the_whole_road(source.text, options, false);
    }
  }
  // A stream over the event limit answers the limit's error, counting every event.
  RunelProjectionOptions few;
  few.limits.max_events = 2;
  expect_one_pass_as_the_whole_road("a = 1\nb = [2, 3]\nc = {d = 4}", few, true);
  RunelProjectionOptions short_strings;
  short_strings.limits.max_string_codepoints = 2;
  expect_one_pass_as_the_whole_road("a = \"long\"", short_strings, false);
}

}  // namespace
}  // namespace ovra::portable
