// Grouping a finished compile's events by top-level binding, as the one-pass road hands them out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compile.h"
#include "core/progressive/binding_events.h"

namespace ovra::core {
namespace {

// Records each group as its events' canonical paths joined by spaces.
class RecordingSink final : public BindingEventsSink {
 public:
  // The group is stored before the limit is tested, so with stop_after at 2 the second group is
  // recorded and its call returns false.
  bool binding(std::span<const NativeEvent> events) override {
    std::string group;
    for (const NativeEvent& event : events) {
      if (!group.empty()) group += ' ';
      group += canonical_path_text(event.path);
      if (event.source_plane == SourcePlane::kHeader) group += "(h)";
    }
    groups.push_back(group);
    return groups.size() < stop_after;
  }
  bool finish(const std::optional<HeaderFields>& header_fields) override {
    finished = true;
    // Absent header fields count as 0, the same as an empty list.
    header_names = header_fields ? header_fields->field_names.size() : 0;
    return true;
  }
  std::vector<std::string> groups;
  std::size_t stop_after = SIZE_MAX;
  std::size_t header_names = 0;
  bool finished = false;
};

TEST(BindingEvents, GroupsEventsByTopLevelBinding) {
  // The header's x and its y yield one group holding just y, marked (h), and profile yields none.
  // Both names still reach finish, hence the count of 2. An empty object such as e still forms a
  // group.
  const CompileResult result = compile(
      "ovra:header = {profile = \"p\", x = {y = 1}}\n"
      "a = 1\n"
      "b = {x = [1, 2], y = {z = 3}}\n"
      "c = [{d = 1}]\n"
      "e = {}\n",
      default_compile_options());
  ASSERT_TRUE(result.errors.empty());
  RecordingSink sink;
  ASSERT_TRUE(feed_binding_events(result, sink));
  EXPECT_EQ(sink.groups, (std::vector<std::string>{
                             "$.[\"ovra:x\"].y(h)",
                             "$.a",
                             "$.b $.b.x $.b.x[0] $.b.x[1] $.b.y $.b.y.z",
                             "$.c $.c[0] $.c[0].d",
                             "$.e",
                         }));
  EXPECT_TRUE(sink.finished);
  EXPECT_EQ(sink.header_names, 2u);
}

TEST(BindingEvents, StopsWhenTheSinkFails) {
  const CompileResult result = compile("a = 1\nb = 2\nc = 3\n", default_compile_options());
  RecordingSink sink;
  sink.stop_after = 2;
  // The sink's false becomes the feed's own result. The third binding is never delivered and
  // finish is not called, so a sink can't mistake an aborted run for a complete one.
  EXPECT_FALSE(feed_binding_events(result, sink));
  EXPECT_EQ(sink.groups.size(), 2u);
  EXPECT_FALSE(sink.finished);
}

}  // namespace
}  // namespace ovra::core
