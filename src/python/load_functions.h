// The function-add steps of the two loaders, load_json and load_runel_json.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace ovra::python {

bool add_load_json(PyObject* module);
bool add_load_runel_json(PyObject* module);

}  // namespace ovra::python
