// The function-add steps of the Runel functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace ovra::python {

bool add_compile_runel(PyObject* module);
bool add_compile_runel_profile(PyObject* module);
bool add_canonicalize_runel_native(PyObject* module);

}  // namespace ovra::python
