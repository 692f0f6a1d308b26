// Type creation from a PyType_Spec.
#include "python/native_class.h"

#include <string>
#include <vector>

#include "core/diagnostic.h"
#include "python/messages.h"

namespace ovra::python {

PyTypeObject* create_type(const ClassSpec& spec) {
  std::vector<PyType_Slot> slots;
  // A starting capacity, not a limit: a full spec yields 11 functions, 3 tables or texts and the
  // terminator, 15 in all, and the vector grows.
  slots.reserve(12);
  // An unset function gets no slot, so the type inherits the base behaviour for it.
  auto add = [&](int slot, auto* function) {
    if (function != nullptr) slots.push_back({slot, reinterpret_cast<void*>(function)});
  };
  add(Py_tp_dealloc, spec.dealloc);
  add(Py_tp_new, spec.constructor);
  add(Py_tp_richcompare, spec.richcompare);
  add(Py_tp_hash, spec.hash);
  add(Py_tp_repr, spec.repr);
  add(Py_mp_subscript, spec.subscript);
  add(Py_sq_item, spec.sequence_item);
  add(Py_mp_length, spec.length);
  // Length fills both protocols; with the sequence one set, PySequence_GetItem adds the length to
  // a negative index, so -1 on 3 items reaches the item slot as 2.
  add(Py_sq_length, spec.length);
  add(Py_tp_traverse, spec.traverse);
  add(Py_tp_clear, spec.clear);
  if (spec.getset != nullptr) slots.push_back({Py_tp_getset, spec.getset});
  if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
  if (spec.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  slots.push_back({0, nullptr});

  // Not a base type (final), immutable; no GC unless the instances can be part of a cycle.
  unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  if (spec.traverse != nullptr) flags |= Py_TPFLAGS_HAVE_GC;
  // Leaving out the constructor slot is not enough, because the type would inherit object's; this
  // flag makes calling the class raise TypeError.
  if (spec.constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec type_spec = {
      spec.qualified_name, static_cast<int>(spec.basic_size), 0, flags, slots.data(),
  };
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

void report_type_creation_failure(std::string_view class_name) {
  // Reports and clears the pending creation error, so it must run before the fault is raised or
  // the original cause would be lost.
  PyErr_WriteUnraisable(nullptr);
  const std::string text = core::fill_message(messages::kTypeCreationFailed, {class_name});
  raise_fault(text.c_str());  // copies the text
}

}  // namespace ovra::python
