// A finished compile's events as binding views, grouped by top-level binding as the one-pass road
// hands them out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compile.h"
#include "core/progressive/binding_view.h"

namespace ovra::core {
namespace {

// Records each view as path, parent, kind and whether it is an element.
class ViewRecorder final : public BindingViewSink {
 public:
  // Builds one string per group, with the parent index in angle brackets, e for an element, c for
  // a view without a value, then the datatype. A view's parent is an index into the same span, so
  // it means nothing outside its group.
  bool binding(std::span<const ViewEvent> events) override {
    std::string group;
    for (const ViewEvent& e : events) {
      if (!group.empty()) group += ' ';
      group += std::string(e.path) + "<" +
               (e.parent == ViewEvent::kNoParent ? "-" : std::to_string(e.parent)) + ">" +
               (e.element ? "e" : "") + (e.value == nullptr ? "c" : "") +
               (e.datatype ? ":" + std::string(*e.datatype) : "") +
               (e.plane == SourcePlane::kHeader ? "(h)" : "");
    }
    groups.push_back(group);
    return groups.size() < stop_after;
  }
  bool finish(const std::optional<HeaderFields>& header_fields) override {
    finished = true;
    header_names = header_fields ? header_fields->field_names.size() : 0;
    return true;
  }
  std::vector<std::string> groups;
  std::size_t stop_after = SIZE_MAX;
  std::size_t header_names = 0;
  bool finished = false;
};

TEST(BindingViews, ParentsKindsAndPathsOfAFinishedCompile) {
  // In the group of b the views are b at 0, x at 1, x[0] at 2 and x[1] at 3. Both elements
  // therefore name parent 1, and x[1].y names parent 3. An array element that is itself an object
  // shows as ec.
  const CompileResult result =
      compile("a : int = 1\nb = {x = [1, {y = 2}], z = ()}\n", default_compile_options());
  ASSERT_TRUE(result.errors.empty());
  ViewRecorder sink;
  // The result has three states: true for a full run, false when the sink stops it, and empty when
  // the compile holds a shape that views don't cover.
  EXPECT_EQ(feed_binding_views(result, sink), std::optional<bool>(true));
  EXPECT_EQ(sink.groups,
            (std::vector<std::string>{
                "$.a<->:int",
                "$.b<->c $.b.x<0>c $.b.x[0]<1>e $.b.x[1]<1>ec $.b.x[1].y<3> $.b.z<0>c",
            }));
}

TEST(BindingViews, GroupsEventsByTopLevelBinding) {
  const CompileResult result = compile(
      "ovra:header = {profile = \"p\", x = {y = 1}}\n"
      "a = 1\n"
      "b = {x = [1, 2], y = {z = 3}}\n"
      "c = [{d = 1}]\n"
      "e = {}\n",
      default_compile_options());
  ASSERT_TRUE(result.errors.empty());
  ViewRecorder sink;
  ASSERT_EQ(feed_binding_views(result, sink), std::optional<bool>(true));
  // Indexes restart with each group. In b, the view y is fifth, so y.z names parent 4. The
  // header's y has no parent, because x gets no view of its own. An empty object still counts as a
  // container and shows c.
  EXPECT_EQ(sink.groups, (std::vector<std::string>{
                             "$.[\"ovra:x\"].y<->(h)",
                             "$.a<->",
                             "$.b<->c $.b.x<0>c $.b.x[0]<1>e $.b.x[1]<1>e $.b.y<0>c $.b.y.z<4>",
                             "$.c<->c $.c[0]<0>ec $.c[0].d<1>",
                             "$.e<->c",
                         }));
  EXPECT_TRUE(sink.finished);
  EXPECT_EQ(sink.header_names, 2u);
}

TEST(BindingViews, StopsWhenTheSinkFails) {
  const CompileResult result = compile("a = 1\nb = 2\nc = 3\n", default_compile_options());
  ViewRecorder sink;
  sink.stop_after = 2;
  // False, not empty: the views cover this input, and it was the sink that ended the run after two
  // groups.
  EXPECT_EQ(feed_binding_views(result, sink), std::optional<bool>(false));
  EXPECT_EQ(sink.groups.size(), 2u);
  EXPECT_FALSE(sink.finished);
}

TEST(BindingViews, DeclinesShapesTheViewDoesNotCover) {
  // One uncovered value makes the feed decline the whole compile. In the third source, a = 1 alone
  // would be accepted, but b is not. Just the return value is checked, so the test says nothing
  // about groups delivered before that.
  for (const char* source : {"a @{u = 1} = 2", "l = [\\id\\ : int = 7, 8]", "a = 1\nb = ~$.a",
                             "a = <t>"}) {
    SCOPED_TRACE(source);
    const CompileResult result = compile(source, default_compile_options());
    ViewRecorder sink;
    EXPECT_EQ(feed_binding_views(result, sink), std::nullopt);
  }
}

}  // namespace
}  // namespace ovra::core
