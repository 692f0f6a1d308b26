// The derived texts of an engine event that every result form shows: its native path text and
// the kind name of its value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/flatten/native_event.h"

namespace ovra::python {

// The kind name of an event value, looking through datatype annotations.
std::string_view event_value_type(const core::ParsedValue& value);

// The native path texts of a run of events. Consecutive events mostly share the leading steps
// of their paths, so the text of the steps shared with the previous path is kept and only the
// rest is written. A builder serves one walk over the events of one result, which must stay
// alive and keep their paths unchanged meanwhile: the previous path is compared in place.
class PathTextBuilder {
 public:
  // The text of `path`, valid until the next call.
  std::string_view text_of(core::NativePathView path);

 private:
  std::string text_ = "$";
  // The previous path's steps (pointing into its event's path entries) and the text length
  // after each.
  std::vector<const core::NativePathSegment*> steps_;
  std::vector<std::size_t> ends_;
};

}  // namespace ovra::python
