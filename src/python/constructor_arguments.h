// Binding and converting the arguments of a constructor straight into the fields of the record
// it builds: each parameter names its destination field, whose type says the conversion.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/diagnostic.h"
#include "python/binder.h"

namespace ovra::python {

// Where one argument goes: a text, an optional text (None or omitted gives none), an unsigned
// 64-bit integer, the numbers of a Position or a Span instance, an optional Span, or a tuple
// (a borrowed reference to the argument itself).
using ArgumentTarget =
    std::variant<std::string*, std::optional<std::string>*, std::uint64_t*, core::Position*,
                 core::Span*, std::optional<core::Span>*, PyObject**>;

// Binds a constructor call to `signature` and converts the arguments into `targets` (one per
// parameter) in parameter order. False at the first failure, with its error set and the note
// naming the parameter added to a failed conversion.
bool construct_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                         std::span<const ArgumentTarget> targets);

}  // namespace ovra::python
