// The module's start-up steps, shared with the test hooks that drive them directly.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace ovra::python {

// The execution slot: checks that it got a module, then runs the module body. 0 or -1.
int native_module_exec(PyObject* module);

// The module body: adds every export in order, stopping at the first failure.
bool init_native_module(PyObject* module);

#ifdef OVRA_TEST_HOOKS
// Test-only functions and classes, added outside `__all__`.
bool add_test_hooks(PyObject* module);
#endif

}  // namespace ovra::python
