// The machinery every class of the module is built with: heap types from a PyType_Spec
// (final, immutable, no instance dict, not GC-tracked unless a class holds arbitrary objects), a
// per-process type cache, wrapping of finished engine records, type checks, attribute readers,
// field-wise equality and the value hash slot.
//
// A class is described by a small traits struct:
//   struct PositionClass {
//     using Record = core::Position;
//     static constexpr std::string_view kName = "Position";
//     static ClassSpec spec();                                  // slots, getters, methods
//     static void hash_fields(ValueHasher&, const Record&);     // for value_hash_slot
//     static bool equal(const Record&, const Record&);          // optional; else operator==
//   };
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "python/convert.h"
#include "python/entry.h"
#include "python/py_ref.h"
#include "python/value_hash.h"

namespace ovra::python {

inline constexpr std::string_view kCompileModulePath = "quorvestin.ovra";
inline constexpr std::string_view kPytonicModulePath = "quorvestin.ovra.pytonic";

// What a type object declares. Tables (getset, methods) are null-terminated and must outlive
// the type (make them static).
struct ClassSpec {
  const char* qualified_name = nullptr;  // module path, ".", class name
  const char* doc = nullptr;             // text signature; only for constructible classes
  Py_ssize_t basic_size = 0;
  destructor dealloc = nullptr;
  PyGetSetDef* getset = nullptr;
  PyMethodDef* methods = nullptr;
  newfunc constructor = nullptr;  // absent: the class cannot be instantiated from Python
  richcmpfunc richcompare = nullptr;
  hashfunc hash = nullptr;
  reprfunc repr = nullptr;
  binaryfunc subscript = nullptr;        // obj[key]
  ssizeargfunc sequence_item = nullptr;  // sequence_item_slot<subscript> when subscript is set
  lenfunc length = nullptr;
  // Set for a class whose instances hold arbitrary Python objects (and so may sit in a
  // reference cycle): the type is then tracked by the cyclic garbage collector.
  traverseproc traverse = nullptr;
  inquiry clear = nullptr;
};

// A new heap type, or nullptr with the creation error set.
PyTypeObject* create_type(const ClassSpec& spec);

// Reports a failed late type creation through the unraisable hook and raises the fault
// exception "failed to create type object for `<name>`".
void report_type_creation_failure(std::string_view class_name);

template <typename Record>
struct Instance {
  PyObject_HEAD Record record;
};

template <typename Class>
using RecordOf = typename Class::Record;

template <typename Class>
const RecordOf<Class>& record_of(PyObject* self) {
  return reinterpret_cast<Instance<RecordOf<Class>>*>(self)->record;
}

// The class's type object, created on first use and kept for the process (borrowed). nullptr
// with the creation error set when it cannot be made.
template <typename Class>
PyTypeObject* type_object() {
  static std::atomic<PyTypeObject*> cached{nullptr};
  if (PyTypeObject* type = cached.load(std::memory_order_acquire)) return type;
  PyTypeObject* made = create_type(Class::spec());
  if (made == nullptr) return nullptr;
  PyTypeObject* expected = nullptr;
  if (!cached.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    Py_DECREF(made);  // another thread won the race; use its type
    return expected;
  }
  return made;
}

// type_object for uses after the module's start-up, where a failure is a fault.
template <typename Class>
PyTypeObject* type_object_or_fault() {
  PyTypeObject* type = type_object<Class>();
  if (type == nullptr) report_type_creation_failure(Class::kName);
  return type;
}

// Allocates an instance of `type` and moves the record in; on failure the record is released
// and the allocation error returned.
template <typename Class>
PyRef new_instance(PyTypeObject* type, RecordOf<Class>&& record) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return PyRef();
  new (&reinterpret_cast<Instance<RecordOf<Class>>*>(self)->record)
      RecordOf<Class>(std::move(record));
  return PyRef(self);
}

// The wrapper family: a new instance owning a finished engine record.
template <typename Class>
PyRef wrap(RecordOf<Class>&& record) {
  PyTypeObject* type = type_object_or_fault<Class>();
  if (type == nullptr) return PyRef();
  return new_instance<Class>(type, std::move(record));
}

// The type-check family: the record of an instance (exact type or subtype), or nullptr with the
// not-an-instance TypeError set.
template <typename Class>
const RecordOf<Class>* downcast(PyObject* object) {
  PyTypeObject* type = type_object_or_fault<Class>();
  if (type == nullptr) return nullptr;
  if (!PyObject_TypeCheck(object, type)) {
    raise_not_instance_of_class(object, Class::kName);
    return nullptr;
  }
  return &record_of<Class>(object);
}

// Release: the record first (its strings, Python references, shared engine data), then the
// object and the instance's reference to its heap type.
template <typename Class>
void dealloc_slot(PyObject* self) {
  LockHeldScope held;
  using Record = RecordOf<Class>;
  reinterpret_cast<Instance<Record>*>(self)->record.~Record();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

template <typename Class>
bool records_equal(const RecordOf<Class>& a, const RecordOf<Class>& b) {
  if constexpr (requires { Class::equal(a, b); }) {
    return Class::equal(a, b);
  } else {
    return a == b;
  }
}

// == and != compare the records; other operators, and operands of another class, give
// NotImplemented (so ordering raises TypeError and == with a stranger falls back to identity).
template <typename Class>
PyObject* field_wise_richcompare_slot(PyObject* self, PyObject* other, int op) {
  return run_entry(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Py_TYPE(self))) {
      Py_RETURN_NOTIMPLEMENTED;
    }
    const bool equal = records_equal<Class>(record_of<Class>(self), record_of<Class>(other));
    return PyBool_FromLong((op == Py_EQ) == equal);
  });
}

template <typename Class>
Py_hash_t value_hash_slot(PyObject* self) {
  return run_entry(Py_hash_t{-1}, [&] {
    ValueHasher hasher;
    Class::hash_fields(hasher, record_of<Class>(self));
    return hasher.finish();
  });
}

// The sequence item slot of a class with item access: the index as an int, handed to the same
// lookup as obj[index], so the interpreter's fallback iteration and `in` work.
template <binaryfunc Subscript>
PyObject* sequence_item_slot(PyObject* self, Py_ssize_t index) {
  PyRef key(PyLong_FromSsize_t(index));
  if (!key) return nullptr;
  return Subscript(self, key.get());
}

// Attribute readers: each read builds a new object from the record field.
template <typename Class, auto Field>
PyObject* text_getter(PyObject* self, void*) {
  return run_entry(static_cast<PyObject*>(nullptr),
                   [&] { return new_text(record_of<Class>(self).*Field).release(); });
}

template <typename Class, auto Field>
PyObject* optional_text_getter(PyObject* self, void*) {
  return run_entry(static_cast<PyObject*>(nullptr),
                   [&] { return new_optional_text(record_of<Class>(self).*Field).release(); });
}

template <typename Class, auto Field>
PyObject* unsigned_getter(PyObject* self, void*) {
  return run_entry(static_cast<PyObject*>(nullptr),
                   [&] { return new_unsigned(record_of<Class>(self).*Field).release(); });
}

template <typename Class, auto Field>
PyObject* optional_unsigned_getter(PyObject* self, void*) {
  return run_entry(static_cast<PyObject*>(nullptr),
                   [&] { return new_optional_unsigned(record_of<Class>(self).*Field).release(); });
}

}  // namespace ovra::python
