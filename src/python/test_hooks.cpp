// Test-only functions and classes (built only with OVRA_TEST_HOOKS, never in `__all__`): they
// drive the argument binder, the conversions, the class machinery and the entry frame before
// the real classes and functions exist.
#ifdef OVRA_TEST_HOOKS

#include <chrono>
#include <stdexcept>
#include <string>

#include "base/internal_fault.h"
#include "base/json_writer.h"
#include "core/compile.h"
#include "python/argument_fields.h"
#include "python/binder.h"
#include "python/compile_objects.h"
#include "python/convert.h"
#include "python/entry.h"
#include "python/module.h"
#include "python/module_add.h"
#include "python/phase_label.h"

namespace ovra::python {
namespace {

// _test_bind(a, b, c, d=None, *, e, f=None): text, unsigned, tuple, optional text, unsigned,
// optional unsigned; returns them converted back as a tuple.
constexpr Parameter kBindParameters[] = {
    {"a"}, {"b"}, {"c"}, {"d", false}, {"e", true, true}, {"f", false, true}};
constexpr Signature kBindSignature{"_test_bind", kBindParameters};

PyObject* test_bind(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[std::size(kBindParameters)];
  if (!bind_arguments(kBindSignature, args, nargs, kwnames, bound)) return nullptr;
  auto a = text_argument(bound[0], "a");
  if (!a) return nullptr;
  auto b = unsigned_argument(bound[1], "b");
  if (!b) return nullptr;
  if (!tuple_argument(bound[2], "c")) return nullptr;
  auto d = optional_text_argument(bound[3], "d");
  if (!d) return nullptr;
  auto e = unsigned_argument(bound[4], "e");
  if (!e) return nullptr;
  auto f = optional_unsigned_argument(bound[5], "f");
  if (!f) return nullptr;
  PyRef out[] = {
      new_text(*a),     PyRef::borrow(bound[2]),
      new_unsigned(*b), *d ? new_text(**d) : PyRef::borrow(Py_None),
      new_unsigned(*e), new_optional_unsigned(*f),
  };
  for (const PyRef& r : out) {
    if (!r) return nullptr;
  }
  return PyTuple_Pack(6, out[0].get(), out[2].get(), out[1].get(), out[3].get(), out[4].get(),
                      out[5].get());
}

// _test_fault(kind): raises through the entry frame as an engine fault ("internal"), an
// allocation failure ("memory") or any other C++ exception ("other").
constexpr Parameter kFaultParameters[] = {{"kind"}};
constexpr Signature kFaultSignature{"_test_fault", kFaultParameters};

PyObject* test_fault(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[1];
  if (!bind_arguments(kFaultSignature, args, nargs, kwnames, bound)) return nullptr;
  auto kind = text_argument(bound[0], "kind");
  if (!kind) return nullptr;
  if (kind->view() == "internal") base::internal_fault("test hook fault");
  if (kind->view() == "memory") throw std::bad_alloc();
  if (kind->view() == "other") throw std::runtime_error("not an engine fault");
  Py_RETURN_NONE;
}

// _test_deferred_release(obj, fault): takes a reference to obj and drops it with the interpreter
// lock released, so the drop is deferred to the next entry into the module; with fault true the
// lock-free body then fails with an engine fault.
constexpr Parameter kDeferredParameters[] = {{"obj"}, {"fault"}};
constexpr Signature kDeferredSignature{"_test_deferred_release", kDeferredParameters};

PyObject* test_deferred_release(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  PyObject* bound[2];
  if (!bind_arguments(kDeferredSignature, args, nargs, kwnames, bound)) return nullptr;
  const int fault = PyObject_IsTrue(bound[1]);
  if (fault < 0) return nullptr;
  PyObject* held = Py_NewRef(bound[0]);
  without_lock([&] {
    release_reference(held);
    if (fault) base::internal_fault("fault without the lock");
  });
  Py_RETURN_NONE;
}

// _test_exec(obj): runs the module's execution slot on any object.
constexpr Parameter kExecParameters[] = {{"module"}};
constexpr Signature kExecSignature{"_test_exec", kExecParameters};

PyObject* test_exec(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[1];
  if (!bind_arguments(kExecSignature, args, nargs, kwnames, bound)) return nullptr;
  if (native_module_exec(bound[0]) < 0) return nullptr;
  Py_RETURN_NONE;
}

// A constructible field-wise value class: _TestRecord(name, count, note=None).
struct TestRecord {
  std::string name;
  std::uint64_t count = 0;
  std::optional<std::string> note;
  friend bool operator==(const TestRecord&, const TestRecord&) = default;
};

struct TestRecordClass {
  using Record = TestRecord;
  static constexpr std::string_view kName = "_TestRecord";
  static ClassSpec spec();
  static void hash_fields(ValueHasher& hasher, const Record& r) {
    hasher.add_text(r.name);
    hasher.add_unsigned(r.count);
    hasher.add_optional_text(r.note);
  }
};

constexpr Parameter kRecordParameters[] = {{"name"}, {"count"}, {"note", false}};
constexpr Signature kRecordSignature{"_TestRecord.__new__", kRecordParameters};

PyObject* new_test_record(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  TestRecord record;
  const ArgumentTarget fields[] = {&record.name, &record.count, &record.note};
  if (!bind_fields(kRecordSignature, args, kwargs, fields)) return nullptr;
  return new_instance<TestRecordClass>(type, std::move(record)).release();
}

PyGetSetDef kRecordGetters[] = {
    {"name", text_getter<TestRecordClass, &TestRecord::name>, nullptr, nullptr, nullptr},
    {"count", unsigned_getter<TestRecordClass, &TestRecord::count>, nullptr, nullptr, nullptr},
    {"note", optional_text_getter<TestRecordClass, &TestRecord::note>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec TestRecordClass::spec() {
  ClassSpec s;
  s.qualified_name = "quorvestin.ovra._TestRecord";
  s.doc = "_TestRecord(name, count, note=None)\n--\n\n";
  s.basic_size = sizeof(Instance<Record>);
  s.dealloc = dealloc_slot<TestRecordClass>;
  s.getset = kRecordGetters;
  s.constructor = constructor_entry<new_test_record>;
  s.richcompare = field_wise_richcompare_slot<TestRecordClass>;
  s.hash = value_hash_slot<TestRecordClass>;
  return s;
}

// A class without a constructor, compared by identity, whose items are the bytes of its name
// as one-character strings; instances come from _test_sealed(record).
struct TestSealedClass {
  using Record = TestRecord;
  static constexpr std::string_view kName = "_TestSealed";
  static ClassSpec spec();
};

PyObject* sealed_subscript(PyObject* self, PyObject* key) {
  return run_entry(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    const std::string& name = record_of<TestSealedClass>(self).name;
    const Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= name.size()) {
      PyErr_SetString(PyExc_IndexError, "index out of range");
      return nullptr;
    }
    return new_text(std::string_view(name).substr(static_cast<std::size_t>(index), 1)).release();
  });
}

Py_ssize_t sealed_length(PyObject* self) {
  return run_entry(Py_ssize_t{-1}, [&] {
    return static_cast<Py_ssize_t>(record_of<TestSealedClass>(self).name.size());
  });
}

PyGetSetDef kSealedGetters[] = {
    {"name", text_getter<TestSealedClass, &TestRecord::name>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec TestSealedClass::spec() {
  ClassSpec s;
  s.qualified_name = "quorvestin.ovra.pytonic._TestSealed";
  s.basic_size = sizeof(Instance<Record>);
  s.dealloc = dealloc_slot<TestSealedClass>;
  s.getset = kSealedGetters;
  s.subscript = sealed_subscript;
  s.sequence_item = sequence_item_slot<sealed_subscript>;
  s.length = sealed_length;
  return s;
}

constexpr Parameter kSealedParameters[] = {{"record"}};
constexpr Signature kSealedSignature{"_test_sealed", kSealedParameters};

// _test_sealed(record): a _TestSealed wrapping a copy of a _TestRecord's fields.
PyObject* test_sealed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[1];
  if (!bind_arguments(kSealedSignature, args, nargs, kwnames, bound)) return nullptr;
  const TestRecord* record = downcast<TestRecordClass>(bound[0]);
  if (record == nullptr) {
    add_processing_note("record");
    return nullptr;
  }
  return wrap<TestSealedClass>(TestRecord(*record)).release();
}

// probe(): a function without parameters that returns its bound self; _test_add_function(module)
// adds it to any module through the function-add step.
constexpr Signature kProbeSignature{"probe", {}};

PyObject* probe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_arguments(kProbeSignature, args, nargs, kwnames, {})) return nullptr;
  return Py_NewRef(self);
}

PyMethodDef kProbeDefinition = {"probe", fastcall_function<probe>(), METH_FASTCALL | METH_KEYWORDS,
                                "probe()\n--\n\n"};

PyObject* test_add_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[1];
  if (!bind_arguments(kExecSignature, args, nargs, kwnames, bound)) return nullptr;
  if (!instance_argument(bound[0], &PyModule_Type, "module", "module")) return nullptr;
  if (!add_function(bound[0], &kProbeDefinition)) return nullptr;
  Py_RETURN_NONE;
}

// _test_phase_for_code(code, phase=None): the label of a finding with that code and that phase
// number (None: no phase).
constexpr Parameter kPhaseParameters[] = {{"code"}, {"phase", false}};
constexpr Signature kPhaseSignature{"_test_phase_for_code", kPhaseParameters};

PyObject* test_phase_for_code(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  PyObject* bound[2];
  if (!bind_arguments(kPhaseSignature, args, nargs, kwnames, bound)) return nullptr;
  auto code = text_argument(bound[0], "code");
  if (!code) return nullptr;
  auto phase = optional_unsigned_argument(bound[1], "phase");
  if (!phase) return nullptr;
  std::optional<core::Phase> value;
  if (*phase) value = static_cast<core::Phase>(**phase);
  std::optional<std::string_view> label = phase_for_code(value, code->view());
  if (!label) Py_RETURN_NONE;
  return new_text(*label).release();
}

// _test_json_double(x): the bytes the JSON writer writes for the double x.
constexpr Parameter kDoubleParameters[] = {{"x"}};
constexpr Signature kDoubleSignature{"_test_json_double", kDoubleParameters};

PyObject* test_json_double(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[1];
  if (!bind_arguments(kDoubleSignature, args, nargs, kwnames, bound)) return nullptr;
  const double value = PyFloat_AsDouble(bound[0]);
  if (value == -1.0 && PyErr_Occurred()) return nullptr;
  std::string out;
  base::append_json_double(out, value);
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// _test_compile_seconds(source): compiles with the default options and returns (event count,
// seconds), so a benchmark can tell the compile from the conversion of its result.
constexpr Parameter kCompileParameters[] = {{"source"}};
constexpr Signature kCompileSignature{"_test_compile_seconds", kCompileParameters};

PyObject* test_compile_seconds(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  PyObject* bound[1];
  if (!bind_arguments(kCompileSignature, args, nargs, kwnames, bound)) return nullptr;
  auto source = text_argument(bound[0], "source");
  if (!source) return nullptr;
  std::string text = source->str();
  auto [count, seconds] = without_lock([&] {
    const auto start = std::chrono::steady_clock::now();
    const core::CompileResult result =
        core::compile(std::move(text), core::default_compile_options());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return std::pair{result.events.size(), elapsed.count()};
  });
  return Py_BuildValue("(nd)", static_cast<Py_ssize_t>(count), seconds);
}

// _test_compile_objects(source, native, road): the packed (native False) or native form of a
// compile, made by one road: "whole" from the finished events, "views" from their binding views
// with the lock held, "buffered" from the same views taken without the lock (through the
// sink's buffer), "one_pass" and "one_pass_buffered" from the one-pass road's views, likewise,
// and "one_pass_pipelined" from those views read on a thread of their own.
// None when the views do not cover the result or the one-pass road declines the source.
constexpr Parameter kObjectsParameters[] = {{"source"}, {"native"}, {"road"}};
constexpr Signature kObjectsSignature{"_test_compile_objects", kObjectsParameters};

PyObject* test_compile_objects(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  PyObject* bound[3];
  if (!bind_arguments(kObjectsSignature, args, nargs, kwnames, bound)) return nullptr;
  auto source = text_argument(bound[0], "source");
  if (!source) return nullptr;
  auto native = bool_argument(bound[1], "native");
  if (!native) return nullptr;
  auto road = text_argument(bound[2], "road");
  if (!road) return nullptr;
  const ObjectForm form = *native ? ObjectForm::kNative : ObjectForm::kPacked;
  if (road->view().starts_with("one_pass")) {
    PyObject* objects = [&] {
      if (road->view() == "one_pass_pipelined") {
        return pipelined_one_pass_objects(source->view(), core::default_compile_options(), form);
      }
      ShortWorkScope lock_kept(road->view() == "one_pass");
      return one_pass_objects(source->view(), core::default_compile_options(), form);
    }();
    if (objects != nullptr || PyErr_Occurred()) return objects;
    Py_RETURN_NONE;
  }
  core::CompileResult result = core::compile(source->str(), core::default_compile_options());
  if (road->view() == "whole") return *native ? native_result(result) : packed_result(result);
  CompileObjects objects(form);
  ViewObjectSink sink(objects);
  std::optional<bool> fed;
  if (road->view() == "buffered") {
    fed = without_lock([&] { return core::feed_binding_views(result, sink); });
  } else {
    fed = core::feed_binding_views(result, sink);
  }
  if (PyErr_Occurred()) return nullptr;
  if (!fed) Py_RETURN_NONE;
  if (!*fed || !objects.add_warnings(result.warnings) || !objects.add_errors(result.errors)) {
    return nullptr;
  }
  return objects.finish();
}

PyMethodDef kHooks[] = {
    {"_test_compile_objects", fastcall_function<test_compile_objects>(),
     METH_FASTCALL | METH_KEYWORDS, "_test_compile_objects(source, native, road)\n--\n\n"},
    {"_test_compile_seconds", fastcall_function<test_compile_seconds>(),
     METH_FASTCALL | METH_KEYWORDS, "_test_compile_seconds(source)\n--\n\n"},
    {"_test_json_double", fastcall_function<test_json_double>(), METH_FASTCALL | METH_KEYWORDS,
     "_test_json_double(x)\n--\n\n"},
    {"_test_phase_for_code", fastcall_function<test_phase_for_code>(),
     METH_FASTCALL | METH_KEYWORDS, "_test_phase_for_code(code, phase=None)\n--\n\n"},
    {"_test_bind", fastcall_function<test_bind>(), METH_FASTCALL | METH_KEYWORDS,
     "_test_bind(a, b, c, d=None, *, e, f=None)\n--\n\n"},
    {"_test_fault", fastcall_function<test_fault>(), METH_FASTCALL | METH_KEYWORDS,
     "_test_fault(kind)\n--\n\n"},
    {"_test_exec", fastcall_function<test_exec>(), METH_FASTCALL | METH_KEYWORDS,
     "_test_exec(module)\n--\n\n"},
    {"_test_sealed", fastcall_function<test_sealed>(), METH_FASTCALL | METH_KEYWORDS,
     "_test_sealed(record)\n--\n\n"},
    {"_test_deferred_release", fastcall_function<test_deferred_release>(),
     METH_FASTCALL | METH_KEYWORDS, "_test_deferred_release(obj, fault)\n--\n\n"},
    {"_test_add_function", fastcall_function<test_add_function>(), METH_FASTCALL | METH_KEYWORDS,
     "_test_add_function(module)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_test_hooks(PyObject* module) {
  PyRef module_name(PyModule_GetNameObject(module));
  if (!module_name) return false;
  for (PyMethodDef* def = kHooks; def->ml_name != nullptr; ++def) {
    PyRef function(PyCFunction_NewEx(def, module, module_name.get()));
    if (!function || PyModule_AddObjectRef(module, def->ml_name, function.get()) < 0) {
      return false;
    }
  }
  for (auto [name, type] : {std::pair{"_TestRecord", type_object<TestRecordClass>()},
                            std::pair{"_TestSealed", type_object<TestSealedClass>()}}) {
    if (type == nullptr ||
        PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace ovra::python

#endif  // OVRA_TEST_HOOKS
