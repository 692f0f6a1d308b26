// Path texts and value kind names of engine events.
#include "python/event_fields.h"

#include <algorithm>

#include "core/parser/parsed_model.h"
#include "core/path_text.h"

namespace ovra::python {

std::string_view event_value_type(const core::ParsedValue& value) {
  // Annotations can nest, so the loop unwraps until it meets another kind of value. The inner
  // pointer must not be null, since the next pass dereferences it.
  const core::ParsedValue* v = &value;
  while (const core::TypedValue* typed = v->get_if<core::TypedValue>()) v = typed->value.get();
  return core::value_kind_name(*v);
}

namespace {

// Compares keys by content, not by address, so equal steps of different events match.
bool same_step(const core::NativePathSegment& a, const core::NativePathSegment& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case core::NativePathSegment::Kind::kRoot:
      return true;
    case core::NativePathSegment::Kind::kKey:
      return a.key == b.key;
    case core::NativePathSegment::Kind::kIndex:
      return a.index == b.index;
  }
  return false;
}

}  // namespace

std::string_view PathTextBuilder::text_of(core::NativePathView view) {
  const core::NativePathSteps path = view.steps();
  std::size_t shared = 0;
  const std::size_t limit = std::min(path.size(), steps_.size());
  while (shared < limit && same_step(*steps_[shared], path[shared])) ++shared;
  // The cut needs the old ends_, so it comes before the resizes below. If the previous path was
  // root, a, b and this one is root, a, c, two steps are shared and the text is cut to ends_[1].
  // With none shared, length 1 keeps the leading "$".
  text_.resize(shared == 0 ? 1 : ends_[shared - 1]);
  steps_.resize(shared);
  ends_.resize(shared);
  for (std::size_t i = shared; i < path.size(); ++i) {
    const core::NativePathSegment& segment = path[i];
    switch (segment.kind) {
      case core::NativePathSegment::Kind::kRoot:
        // Writes nothing, as "$" is already there, but the step is still recorded below to keep
        // steps_ and ends_ in line.
        break;
      case core::NativePathSegment::Kind::kKey:
        core::push_member_segment(text_, segment.key);
        break;
      case core::NativePathSegment::Kind::kIndex:
        core::push_index_segment(text_, segment.index);
        break;
    }
    steps_.push_back(&segment);
    ends_.push_back(text_.size());
  }
  return text_;
}

}  // namespace ovra::python
