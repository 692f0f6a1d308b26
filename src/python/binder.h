// Binds the arguments of a call to the declared parameters of a function, method or
// constructor, with the interpreter's wording for missing, surplus, repeated and unknown
// arguments.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <string_view>

namespace ovra::python {

struct Parameter {
  std::string_view name;
  bool required = true;
  bool keyword_only = false;
};

// Parameters in declaration order: the positional-or-keyword ones first, then the keyword-only
// ones (those after a bare "*" in the text signature).
struct Signature {
  // The callable as the errors name it, without "()": "compile_json" for a module function,
  // "Position.__new__" for a constructor, "Binding.member" for a method.
  std::string_view callable;
  std::span<const Parameter> parameters;
};

// Binds a vectorcall-style argument list. On success every slot of `bound` (one per parameter)
// holds a borrowed reference, or nullptr for an omitted optional parameter. On failure a
// TypeError is set and false returned.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> bound);

// The same for a call that arrives as a tuple and an optional dict (constructors).
bool bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                    std::span<PyObject*> bound);

}  // namespace ovra::python
