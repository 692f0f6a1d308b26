// The function-add steps of the four compile functions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/module_add.h"

namespace ovra::python {

bool add_compile_json(PyObject* module);
bool add_compile_cts_json(PyObject* module);
bool add_compile_packed(PyObject* module);
bool add_compile_native(PyObject* module);

}  // namespace ovra::python
