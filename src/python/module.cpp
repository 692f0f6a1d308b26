// Start-up of the `_native` extension module: multi-phase initialization, no module state.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int native_module_exec(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "native module exec expects a module object");
    return -1;
  }
  PyObject* all = PyList_New(0);
  if (all == nullptr) return -1;
  if (PyModule_AddStringConstant(module, "ENGINE", "zelto") < 0 ||
      PyList_Append(all, PyUnicode_FromString("ENGINE")) < 0 ||
      PyModule_AddObject(module, "__all__", all) < 0) {
    Py_DECREF(all);
    return -1;
  }
  return 0;
}

PyModuleDef_Slot native_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(native_module_exec)},
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, native_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&native_module); }
