// The shapes beyond the plain ones (attributes, typed items, nodes) on the one-pass road, for the
// targets that take them: views field by field those of the whole road's result and the events
// JSON its bytes, by every walk; for the targets that do not, the road declines as before.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/compile.h"
#include "core/progressive/event_json.h"
#include "core/progressive/one_pass_json.h"
#include "core/progressive/view_text.h"

namespace ovra::core {
namespace {

constexpr std::uint8_t kTaken = kViewAttributes | kViewTypedItems | kViewNodes;

CompileOptions with(auto change) {
  CompileOptions options = default_compile_options();
  change(options);
  return options;
}

// Whether the road handed `shapes`' views of `source`, checking them against the whole road's.
bool views_agree(const std::string& source, const CompileOptions& options, std::uint8_t shapes) {
  const OnePassWalks variants[] = {{}, {.window_bytes = 5}, {.token_walk = false}};
  const CompileResult whole = compile(source, options);
  std::vector<bool> written;
  for (const OnePassWalks& walks : variants) {
    ViewTextSink views(shapes);
    written.push_back(compile_one_pass(source, options, {.views = &views}, walks).status ==
                      OnePassStatus::kWritten);
    if (!written.back()) continue;
    EXPECT_TRUE(whole.errors.empty());
    ViewTextSink expected(shapes);
    EXPECT_EQ(feed_binding_views(whole, expected), std::optional<bool>(true));
    EXPECT_EQ(views.text, expected.text)
        << "token walk " << walks.token_walk << ", window " << walks.window_bytes;
    // The events JSON, alone and beside the views, for a caller taking the same shapes.
    std::string expected_json;
    EXPECT_TRUE(append_events_json(expected_json, whole.events));
    StringJsonBuffer json;
    const OnePassOutcome alone =
        compile_one_pass(source, options, {.json = &json, .json_shapes = shapes}, walks);
    EXPECT_EQ(alone.status, OnePassStatus::kWritten);
    EXPECT_EQ(json.text.substr(0, alone.end), expected_json);
    StringJsonBuffer both_json;
    ViewTextSink both_views(shapes);
    const OnePassOutcome both = compile_one_pass(
        source, options, {.json = &both_json, .views = &both_views, .json_shapes = shapes}, walks);
    EXPECT_EQ(both.status, OnePassStatus::kWritten);
    EXPECT_EQ(both_json.text.substr(0, both.end), expected_json);
    EXPECT_EQ(both_views.text, expected.text);
  }
  EXPECT_EQ(written, std::vector<bool>(written.size(), written[0]));
  return written[0];
}

TEST(OnePassViews, ShapesBeyondThePlainOnesForTheSinksThatTakeThem) {
  struct Case {
    const char* name;
    std::string source;
    bool taken;  // the road hands the views to a sink taking kTaken
    std::uint8_t needs = kTaken;  // the shapes a sink must take for the road to hand them
    CompileOptions options = default_compile_options();
  };
  const std::vector<Case> cases = {
      {"binding attributes", "a @{z = 1, b = \"s\"} = 1\nb = 2\n", true, kViewAttributes},
      {"attributes of every value kind",
       "t @{x = 1, z = [1, {w = true}], n = !none, o = {q = 1, p = {r = 2}}} = {q = 2}\n"
       "a @{k = 1_000} : int = 5\n",
       true, kViewAttributes},
      {"member attributes", "o = {x @{m = 1} = 1, y = {z @{p = (1, 2)} = 3}}\n", true,
       kViewAttributes},
      {"typed items", "l = [: int = 1, \\i\\ : string = \"x\", 8]\nt = (1, : list = [2])\n", true,
       kViewTypedItems},
      {"typed items with attributes", "l = [@{u = 1} : int = 7, 8, \\i\\ @{v = \"w\"} = 9]\n",
       true, kViewTypedItems | kViewAttributes},
      {"nodes", "n = <item (true, 2)>\nl = [<a ()>, <b (<c (1)>)>]\n", true, kViewNodes},
      {"node attributes", "m = <tag @{k = 1} (\"x\", : int = 2)>\n", true,
       kViewNodes | kViewAttributes | kViewTypedItems},
      {"attributes after plain bindings", "a = [1, 2]\nb = {c = 1}\nd @{e = 1} = 2\n", true,
       kViewAttributes},
      // What the whole road checks across the document, or reports, stays its own.
      {"typed item mismatch", "l = [: int = \"x\"]\n", false},
      {"typed attribute entry", "a @{k : int = 1} = 1\n", false},
      {"attribute value over its limit", "a @{k = \"abcdef\"} = 1\n", false, kTaken,
       with([](CompileOptions& o) { o.max_string_codepoints = 4; })},
      {"attribute key over its limit", "a @{long = 1} = 1\n", false, kTaken,
       with([](CompileOptions& o) { o.max_key_segment_codepoints = 3; })},
      {"node tag over its limit", "a = <longtag (1)>\n", false, kTaken,
       with([](CompileOptions& o) { o.max_key_segment_codepoints = 3; })},
      {"node children past the path depth", "a = <t (<u (1)>)>\n", false, kTaken,
       with([](CompileOptions& o) { o.max_path_depth = 2; })},
      {"reference in an attribute", "b = 1\na @{z = ~b} = 1\n", false},
      {"references", "a = 1\nb = ~a\nc = ~>a\n", false},
      {"typed items under profile rules", "l = [: int = 1]\n", false, kTaken,
       with([](CompileOptions& o) { o.profile_id = std::string(kGeneralPurposeProfileId); })},
      {"attributes not carried", "a @{z = 1} = 1\n", false, kTaken,
       with([](CompileOptions& o) { o.carry_attributes = false; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(views_agree(c.source, c.options, kTaken), c.taken);
    if (!c.taken) continue;
    // A sink lacking one of the shapes needed is not handed the compile, by either road.
    for (const std::uint8_t shape : {kViewAttributes, kViewTypedItems, kViewNodes}) {
      if ((c.needs & shape) == 0) continue;
      SCOPED_TRACE(static_cast<int>(shape));
      ViewTextSink lacking(kTaken & ~shape);
      EXPECT_EQ(compile_one_pass(c.source, c.options, {.views = &lacking}).status,
                OnePassStatus::kWholeRoad);
      ViewTextSink fed(kTaken & ~shape);
      EXPECT_EQ(feed_binding_views(compile(c.source, c.options), fed), std::nullopt);
    }
    EXPECT_FALSE(views_agree(c.source, c.options, kViewPlainShapes));
    // A JSON caller keeping the plain shapes is not handed them, nor are the views beside it.
    StringJsonBuffer json;
    ViewTextSink views(kTaken);
    EXPECT_EQ(compile_one_pass(c.source, c.options, {.json = &json, .views = &views}).status,
              OnePassStatus::kWholeRoad);
    // compile_json takes them: its events JSON carries no attributes, so it is the whole road's.
    StringJsonBuffer events_json;
    const OnePassOutcome written = write_events_json_one_pass(c.source, c.options, events_json, 0);
    EXPECT_EQ(written.status, OnePassStatus::kWritten);
    std::string expected;
    EXPECT_TRUE(append_events_json(expected, compile(c.source, c.options).events));
    EXPECT_EQ(events_json.text.substr(0, written.end), expected);
  }
}

// Counts the literal views handed as texts and as values, and checks each text's value is the
// one the road would have made.
class LiteralForms final : public BindingViewSink {
 public:
  bool binding(std::span<const ViewEvent> events) override {
    for (const ViewEvent& view : events) {
      if (is_view_container_kind(view.kind)) continue;
      if (view.value != nullptr) {
        ++values;
        continue;
      }
      ++texts;
      EXPECT_TRUE(is_literal_text_kind(view.kind)) << view.path;
      EXPECT_EQ(literal_text_value(view.kind, view.literal).kind(), view.kind) << view.path;
    }
    return true;
  }
  bool finish(const std::optional<HeaderFields>&) override { return true; }
  std::uint8_t shapes() const override { return kViewLiteralTexts; }
  std::size_t texts = 0;
  std::size_t values = 0;
};

TEST(OnePassViews, LiteralsHandedAsTheirTextsReadAsTheirValues) {
  struct Case {
    const char* name;
    std::string source;
    std::size_t texts;  // literals the token walk hands as texts
    std::size_t values;
  };
  const std::vector<Case> cases = {
      {"numbers of every form",
       "a = 0\nb = -0\nc = +5\nd = 1_000\ne = -12.5e-3\nf = .5\ng = 1E3\nh = 0.1e1\n"
       "i = 9007199254740993\nj = 1e400\n",
       10, 0},
      {"strings", "a = \"plain\"\nb = \"\"\nc = \"caf\xC3\xA9 \xF0\x9F\x98\x80\"\nd = \"a/b'c\"\n", 4,
       0},
      {"other one-token literals",
       "a = true\nb = off\nc = yes\nd = #FF_a0\ne = %1_01\nf = &SGV_s\ng = 2024-01-15\n"
       "h = 12:30:00\ni = 2024-01-02T10:30:00Z\n",
       9, 0},
      {"in containers and typed", "l = [1, \"x\", [true, {k = 2.5}]]\nt = (1, \"y\")\nn : int = 7\n",
       7, 0},
      // Literals whose values hold more than their text keep their values.
      {"specials", "a = Infinity\nb = [NaN]\nc = -Infinity\n", 0, 3},
      {"escapes, trimtick, symbolic, nulls with reasons",
       "a = \"t\\u00e9\\n\"\nb = >`trim`\nc = |sym|\nd = !none\ne = !\"why\"\nf = !tombstone\n"
       "g = 'single'\nh = ^;_;\n",
       0, 8},
      {"walks alternate", "a = 1\nb = |sym|\nc = [\"s\", 2]\n", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The views read as the whole road's, by every walk, beside the events JSON or alone.
    EXPECT_TRUE(views_agree(c.source, default_compile_options(), kViewLiteralTexts));
    EXPECT_TRUE(views_agree(c.source, default_compile_options(), kTaken | kViewLiteralTexts));
    LiteralForms forms;
    EXPECT_EQ(compile_one_pass(c.source, default_compile_options(), {.views = &forms}).status,
              OnePassStatus::kWritten);
    EXPECT_EQ(forms.texts, c.texts);
    EXPECT_EQ(forms.values, c.values);
    // A sink not taking texts is handed every literal's value; both read alike.
    ViewTextSink values(kViewPlainShapes);
    ViewTextSink texts(kViewLiteralTexts);
    EXPECT_EQ(compile_one_pass(c.source, default_compile_options(), {.views = &values}).status,
              OnePassStatus::kWritten);
    EXPECT_EQ(compile_one_pass(c.source, default_compile_options(), {.views = &texts}).status,
              OnePassStatus::kWritten);
    EXPECT_EQ(texts.text, values.text);
  }
}

}  // namespace
}  // namespace ovra::core
