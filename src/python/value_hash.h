// The hash of the module's value classes: their fields fed, in declaration order, through
// SipHash-1-3 with both keys zero, so it is the same in every process and on every run.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic.h"

namespace ovra::python {

class ValueHasher {
 public:
  // 8 bytes little-endian.
  void add_unsigned(std::uint64_t value);
  // The UTF-8 bytes, then one 0xFF byte (never part of UTF-8) so that ("ab","c") != ("a","bc").
  void add_text(std::string_view text);
  // 8 bytes holding 0 (absent) or 1 (present), then the value's own encoding when present.
  void add_presence(bool present) { add_unsigned(present ? 1 : 0); }
  void add_optional_text(const std::optional<std::string>& text);
  void add_optional_unsigned(const std::optional<std::uint64_t>& value);
  // Start line, column, offset, then end line, column, offset.
  void add_span(const core::Span& span);
  void add_optional_span(const std::optional<core::Span>& span);

  // The hash as the interpreter wants it: never -1 (which signals an error).
  Py_hash_t finish() const;

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace ovra::python
