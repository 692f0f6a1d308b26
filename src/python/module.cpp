// Start-up of the `_native` extension module: multi-phase initialization, no module state, and
// the module body that adds every exported name in its fixed order.
#include "python/module.h"

#include <iterator>
#include <string_view>

#include "python/canonical_function.h"
#include "python/compile_classes.h"
#include "python/compile_functions.h"
#include "python/entry.h"
#include "python/load_functions.h"
#include "python/module_add.h"
#include "python/runel_functions.h"

namespace ovra::python {
namespace {

bool add_engine(PyObject* module) { return add_module_attribute(module, "ENGINE", "zelto"); }

struct Export {
  std::string_view name;  // as it appears in __all__
  bool (*add)(PyObject* module);
};

// Every exported name, in the order the module adds them and `__all__` lists them. Entries are
// added here as their classes and functions land; the complete order is:
//   ENGINE;
//   Position, Span, Diagnostic, Event, CompileResult;
//   MutationResult, MutationPlan, MutationOperation, MutationTarget, MutationPrecondition,
//   MutationDiagnostic, MutationValidation, scalar;
//   Document, Binding, Value, QueryScalar, QueryContainer, QueryField, QueryObject, QueryRecord,
//   KivroDiagnostic, KivroCapabilities, QueryResult, GenericArgument, Clarifier, Capabilities,
//   pytonic_loads;
//   compile_json, compile_cts_json, compile_packed, compile_native, compile_runel,
//   compile_runel_profile, canonicalize_native, canonicalize_runel_native, load_json,
//   load_runel_json.
constexpr Export kExports[] = {
    // clang-format off
    {"ENGINE", add_engine},
    {"Position", add_class<PositionClass>},
    {"Span", add_class<SpanClass>},
    {"Diagnostic", add_class<DiagnosticClass>},
    {"Event", add_class<EventClass>},
    {"CompileResult", add_class<CompileResultClass>},
    {"compile_json", add_compile_json},
    {"compile_cts_json", add_compile_cts_json},
    {"compile_packed", add_compile_packed},
    {"compile_native", add_compile_native},
    {"compile_runel", add_compile_runel},
    {"compile_runel_profile", add_compile_runel_profile},
    {"canonicalize_native", add_canonicalize_native},
    {"canonicalize_runel_native", add_canonicalize_runel_native},
    {"load_json", add_load_json},
    {"load_runel_json", add_load_runel_json},
    // clang-format on
};

}  // namespace

bool init_native_module(PyObject* module) {
  for (const Export& e : kExports) {
    if (!e.add(module)) return false;
  }
  // The fault exception is published beside the exports, outside `__all__`.
  PyObject* fault = fault_exception_type();
  if (fault == nullptr || PyModule_AddObjectRef(module, "NativeFault", fault) < 0) return false;
#ifdef OVRA_TEST_HOOKS
  if (!add_test_hooks(module)) return false;
#endif
  return true;
}

int native_module_exec(PyObject* module) {
  return run_entry(-1, [&] {
    if (!PyModule_Check(module)) {
      raise_not_instance(module, "module");
      return -1;
    }
    return init_native_module(module) ? 0 : -1;
  });
}

}  // namespace ovra::python

namespace {

PyModuleDef_Slot native_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(ovra::python::native_module_exec)},
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "",  // documented as empty, not missing
    0,   // no per-module state
    nullptr,
    native_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&native_module); }
