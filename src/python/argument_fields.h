// Binding and converting the arguments of a call straight into the fields they fill: each
// parameter names its destination, whose type says the conversion.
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
#include "python/convert.h"

namespace ovra::python {

// Where one argument goes: a text (left as it is when omitted), a text read in place (a view of
// the str's UTF-8 form, valid for the call; left as it is when omitted), an optional text (None
// or omitted gives none), an exact bool
// (left as it is when omitted), an unsigned 64-bit integer, an optional one (None or omitted
// gives none), the numbers of a Position or a Span instance, an optional Span, or a tuple (a
// borrowed reference to the argument itself).
using ArgumentTarget = std::variant<std::string*, Text*, std::optional<std::string>*, bool*,
                                    std::uint64_t*, std::optional<std::uint64_t>*, core::Position*,
                                    core::Span*, std::optional<core::Span>*, PyObject**>;

// Binds a call to `signature` and converts the arguments into `targets` (one per parameter) in
// parameter order. False at the first failure, with its error set and the note naming the
// parameter added to a failed conversion. Texts are copied into std::string targets.
bool bind_fields(const Signature& signature, PyObject* args, PyObject* kwargs,
                 std::span<const ArgumentTarget> targets);  // constructors
bool bind_fields(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, std::span<const ArgumentTarget> targets);  // vectorcall

}  // namespace ovra::python
