// The function-add steps of compile_runel and compile_runel_profile.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace ovra::python {

bool add_compile_runel(PyObject* module);
bool add_compile_runel_profile(PyObject* module);

}  // namespace ovra::python
