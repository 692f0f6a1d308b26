// Native path text: member forms, index steps and the whole-path renderings built from them.
#include "core/path_text.h"

#include <algorithm>
#include <charconv>

#include "base/json_writer.h"
#include "base/text.h"

namespace ovra::core {
namespace {

// Bytes of the bracketed form around the key: ".[\"" and "\"]".
constexpr std::size_t kBracketedOverhead = 5;

// Number of decimal digits of `value`, 1 to 20.
std::size_t decimal_digit_count(std::uint64_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

void push_bracketed_key(std::string& text, std::string_view key) {
  text.append(".[\"", 3);
  std::size_t run = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c != '"' && c != '\\') continue;
    text.append(key.data() + run, i - run);
    text.push_back('\\');
    run = i;  // the quote or backslash itself is copied with the next run
  }
  text.append(key.data() + run, key.size() - run);
  text.append("\"]", 2);
}

}  // namespace

void push_member_segment(std::string& text, std::string_view key) {
  if (is_plain_path_key(key)) {
    text.push_back('.');
    text.append(key);
  } else {
    push_bracketed_key(text, key);
  }
}

void push_decimal(std::string& text, std::uint64_t value) { base::append_decimal(text, value); }

void push_index_segment(std::string& text, std::uint64_t index) {
  // In one append: element paths are written for every item of every list.
  char segment[base::kJsonUintRoom + 2];
  segment[0] = '[';
  char* end = base::write_json_uint(segment + 1, index);
  *end++ = ']';
  text.append(segment, static_cast<std::size_t>(end - segment));
}

namespace {

template <typename Steps>
std::string path_text_of(const Steps& path) {
  std::string text(1, '$');
  for (const NativePathSegment& segment : path) {
    switch (segment.kind) {
      case NativePathSegment::Kind::kRoot:
        break;
      case NativePathSegment::Kind::kKey:
        push_member_segment(text, segment.key);
        break;
      case NativePathSegment::Kind::kIndex:
        push_index_segment(text, segment.index);
        break;
    }
  }
  return text;
}

}  // namespace

std::string canonical_path_text(std::span<const NativePathSegment> path) {
  return path_text_of(path);
}
std::string canonical_path_text(const NativePath& path) { return path_text_of(path); }
std::string canonical_path_text(const NativePathSteps& path) { return path_text_of(path); }
std::string canonical_path_text(NativePathView path) { return path_text_of(path.steps()); }

// Both extensions build the text at its exact final size in one allocation: a string made with
// a size allocates exactly that, while reserve() on a fresh string may round up.
std::string path_text_with_index(std::string_view parent_text, std::uint64_t index) {
  const std::size_t digits = decimal_digit_count(index);
  std::string text(parent_text.size() + digits + 2, '\0');
  char* p = std::copy_n(parent_text.data(), parent_text.size(), text.data());
  *p++ = '[';
  std::to_chars(p, p + digits, index);
  p[digits] = ']';
  return text;
}

std::string path_text_with_member(std::string_view parent_text, std::string_view key) {
  if (is_plain_path_key(key)) {
    std::string text(parent_text.size() + 1 + key.size(), '\0');
    char* p = std::copy_n(parent_text.data(), parent_text.size(), text.data());
    *p++ = '.';
    std::copy_n(key.data(), key.size(), p);
    return text;
  }
  std::size_t escapes = 0;
  for (const char c : key) escapes += (c == '"' || c == '\\');
  std::string text(parent_text.size() + kBracketedOverhead + key.size() + escapes, '\0');
  char* p = std::copy_n(parent_text.data(), parent_text.size(), text.data());
  *p++ = '.';
  *p++ = '[';
  *p++ = '"';
  for (const char c : key) {
    if (c == '"' || c == '\\') *p++ = '\\';
    *p++ = c;
  }
  *p++ = '"';
  *p = ']';
  return text;
}

NativePath path_with_segment(std::span<const NativePathSegment> path, NativePathSegment segment) {
  NativePath extended;
  extended.reserve_exact(path.size() + 1);
  for (const NativePathSegment& step : path) extended.push_back(step);
  extended.push_back(std::move(segment));
  return extended;
}

void push_reference_step(std::string& text, const ReferenceStep& step) {
  switch (step.kind) {
    case ReferenceStep::Kind::kMember:
      push_member_segment(text, step.key);
      break;
    case ReferenceStep::Kind::kIndex:
      push_index_segment(text, step.index);
      break;
    case ReferenceStep::Kind::kAttribute:
      text.append(".@", 2);
      push_member_segment(text, step.key);
      break;
  }
}

}  // namespace ovra::core
