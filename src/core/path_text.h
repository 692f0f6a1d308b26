// Native paths (the steps from the document root to an addressed value) and their one text
// form, "$.a[0].b". Texts are compared and used as map keys everywhere, so every caller builds
// them through these operations; a child's text extends its parent's instead of re-rendering.
#pragma once

#include <concepts>
#include <cstdint>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovra::core {

// One step of a native path. A compiled path starts with one root step followed by key and
// index steps; the text operations accept any sequence and skip every root step.
struct NativePathSegment {
  enum class Kind : std::uint8_t { kRoot, kKey, kIndex };

  Kind kind = Kind::kRoot;
  std::string key;          // kKey: the member key, verbatim
  std::uint64_t index = 0;  // kIndex: the position, from 0

  static NativePathSegment root() { return {}; }
  static NativePathSegment member(std::string key) { return {Kind::kKey, std::move(key), 0}; }
  static NativePathSegment position(std::uint64_t index) { return {Kind::kIndex, {}, index}; }

  friend bool operator==(const NativePathSegment&, const NativePathSegment&) = default;
};

using NativePath = std::vector<NativePathSegment>;

// True when `key` is written in plain form: an ASCII letter or "_" first, then ASCII letters,
// digits and "_" only.
bool is_plain_path_key(std::string_view key);

// Appends the member form of `key`: "." and the key when plain, otherwise ".[\"" the key with
// only '"' and '\' escaped by a backslash "\"]" (control and non-ASCII bytes are copied).
void push_member_segment(std::string& text, std::string_view key);

// Appends the decimal digits of `value` (1 to 20 digits, no sign, no leading zeros).
void push_decimal(std::string& text, std::uint64_t value);

// Appends "[", the digits of `index`, "]".
void push_index_segment(std::string& text, std::uint64_t index);

// "$" followed by every key and index step of `path`.
std::string canonical_path_text(std::span<const NativePathSegment> path);

// The parent's text extended by one step, allocated once at (or near) its final size.
std::string path_text_with_index(std::string_view parent_text, std::uint64_t index);
std::string path_text_with_member(std::string_view parent_text, std::string_view key);

// `path` with `segment` appended, leaving `path` unchanged.
NativePath path_with_segment(std::span<const NativePathSegment> path, NativePathSegment segment);

// One step of a reference path as written in the source: member, index or attribute, viewing
// the step's key. Any step type joins in by providing `reference_step_of` for it (found by
// argument-dependent lookup), so the two functions below take such paths directly.
struct ReferenceStep {
  enum class Kind : std::uint8_t { kMember, kIndex, kAttribute };

  Kind kind = Kind::kMember;
  std::string_view key;     // kMember and kAttribute
  std::uint64_t index = 0;  // kIndex
};

inline ReferenceStep reference_step_of(const ReferenceStep& step) { return step; }

template <typename Step>
concept ReferenceStepSource = requires(const Step& step) {
  { reference_step_of(step) } -> std::convertible_to<ReferenceStep>;
};

// Appends one reference step: the member form, the index in brackets, or ".@" and the member
// form for an attribute step.
void push_reference_step(std::string& text, const ReferenceStep& step);

// "$" then every step of a reference path; attribute a of binding b reads $.b.@.a.
template <std::ranges::input_range Steps>
requires ReferenceStepSource<std::ranges::range_value_t<Steps>> std::string
path_text_with_attributes(const Steps& steps) {
  std::string text(1, '$');
  for (const auto& step : steps) push_reference_step(text, reference_step_of(step));
  return text;
}

// "$" then the steps before the first attribute step: the owner that carries the first
// attribute, or the whole path when it has no attribute step.
template <std::ranges::input_range Steps>
requires ReferenceStepSource<std::ranges::range_value_t<Steps>> std::string
path_text_before_attributes(const Steps& steps) {
  std::string text(1, '$');
  for (const auto& step : steps) {
    const ReferenceStep view = reference_step_of(step);
    if (view.kind == ReferenceStep::Kind::kAttribute) break;
    push_reference_step(text, view);
  }
  return text;
}

}  // namespace ovra::core
