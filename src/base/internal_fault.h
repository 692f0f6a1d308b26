// The one exception the engine throws: a broken internal invariant. Input problems are values,
// never exceptions; the module boundary turns this into its fault exception.
#pragma once

#include <exception>

namespace ovra::base {

class InternalFault : public std::exception {
 public:
  // `text` must be a fixed text with static storage: faults carry no input data.
  explicit InternalFault(const char* text) noexcept : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

// Throws InternalFault(text). Kept out of line so that callers' hot paths stay small.
[[noreturn]] void internal_fault(const char* text);

}  // namespace ovra::base
