// The function-add steps of the four compile functions, and the source argument they share with
// the other functions that take only a source.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "python/convert.h"
#include "python/module_add.h"

namespace ovra::python {

bool add_compile_json(PyObject* module);
bool add_compile_cts_json(PyObject* module);
bool add_compile_packed(PyObject* module);
bool add_compile_native(PyObject* module);

// The one `source` argument (a str, by position or keyword) of the functions that take only a
// source, copied into engine-owned memory; nullopt with the error set.
std::optional<std::string> source_argument(std::string_view function, PyObject* const* args,
                                           Py_ssize_t nargs, PyObject* kwnames);
// The same argument read in place for the usual call (one str by position: the caller holds it
// for the call and it never changes), any other bound into a copy; a road that must own the
// source takes it from the text then.
std::optional<Text> source_text(std::string_view function, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames);

}  // namespace ovra::python
