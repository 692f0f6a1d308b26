// Adding attributes, classes and functions to the module, with `__all__` kept in step.
#include "python/module_add.h"

#include "base/internal_fault.h"
#include "python/messages.h"

namespace ovra::python {
namespace {

// The module's `__all__` list (new reference), created when the module has none.
PyRef all_list(PyObject* module) {
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only AttributeError means the list is missing; another error stays set and reaches the
    // caller through the empty reference.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PyRef();
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    // The new list is stored on the module before it is returned, so the next add finds this same
    // list and extends it.
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return PyRef();
    return all;
  }
  if (!PyList_Check(all.get())) {
    raise_not_instance(all.get(), "list");
    return PyRef();
  }
  return all;
}

}  // namespace

// Nothing looks for an earlier entry: adding one name twice lists it twice in `__all__`, while the
// attribute keeps the later value.
bool add_to_module(PyObject* module, PyObject* name, PyObject* value) {
  PyRef all = all_list(module);
  if (!all) return false;
  if (PyList_Append(all.get(), name) < 0) {
    PyErr_Clear();
    base::internal_fault(messages::kAllAppendFailed);
  }
  // The module takes its own reference to the value, so callers may drop theirs on return.
  return PyObject_SetAttr(module, name, value) == 0;
}

bool add_module_attribute(PyObject* module, std::string_view name, std::string_view value) {
  PyRef name_text = new_text(name);
  if (!name_text) return false;
  PyRef value_text = new_text(value);
  if (!value_text) return false;
  return add_to_module(module, name_text.get(), value_text.get());
}

bool add_function(PyObject* module, PyMethodDef* definition) {
  PyRef module_name(PyModule_GetNameObject(module));
  if (!module_name) return false;
  // The function object keeps the pointer to the definition instead of a copy, which is why the
  // table entry must outlive it.
  PyRef function(PyCFunction_NewEx(definition, module, module_name.get()));
  if (!function) return false;
  // Reading the name back from the finished function keeps the `__all__` entry and the attribute
  // equal to the definition's own name.
  PyRef name(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return false;
  return add_to_module(module, name.get(), function.get());
}

}  // namespace ovra::python
