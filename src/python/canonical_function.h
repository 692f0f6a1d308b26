// The function-add step of canonicalize_native.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace ovra::python {

bool add_canonicalize_native(PyObject* module);

}  // namespace ovra::python
