// The steps that put a name into the module: every attribute, class and function is recorded in
// `__all__` and set on the module. All return false with the error set on failure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

#include "python/native_class.h"

namespace ovra::python {

// Appends `name` to the module's `__all__` (created when missing), then sets the attribute.
// A failed append is an engine fault; the name stays in `__all__` if setting fails.
bool add_to_module(PyObject* module, PyObject* name, PyObject* value);

// A text attribute (e.g. ENGINE).
bool add_module_attribute(PyObject* module, std::string_view name, std::string_view value);

// A function object bound to the module (the module is its self and its module name), added
// under its own `__name__`. `definition` must be static.
bool add_function(PyObject* module, PyMethodDef* definition);

// The class-add step: the process-wide type object, under the class name.
template <typename Class>
bool add_class(PyObject* module) {
  PyTypeObject* type = type_object<Class>();
  if (type == nullptr) return false;
  PyRef name = new_text(Class::kName);
  if (!name) return false;
  return add_to_module(module, name.get(), reinterpret_cast<PyObject*>(type));
}

}  // namespace ovra::python
