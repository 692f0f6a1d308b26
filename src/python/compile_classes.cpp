// Position, Span, Diagnostic, Event and CompileResult: constructors, attributes, comparison,
// hash and representations.
#include "python/compile_classes.h"

#include <string>
#include <variant>

#include "base/text.h"
#include "python/argument_fields.h"
#include "python/binder.h"
#include "python/debug_text.h"

namespace ovra::python {
namespace {

// CPython reads a getset table until it meets an entry with a null name, so every table below must
// end with this one.
constexpr PyGetSetDef kGetSetEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};

PyObject* finish_text(const std::string& text) { return new_text(text).release(); }

// wrap takes its record as an rvalue, so the position is copied first. The new object shares
// nothing with the record it was read from and can outlive it.
PyRef new_position_object(const core::Position& p) {
  return wrap<PositionClass>(core::Position(p));
}
PyRef new_span_object(const core::Span& s) { return wrap<SpanClass>(core::Span(s)); }

// One field of a Diagnostic or Event representation: texts debug-quoted, spans in their debug
// form, an absent value as the word None.
using ReprValue = std::variant<const std::string*, const std::optional<std::string>*,
                               const core::Span*, const std::optional<core::Span>*>;
// Holds a pointer to the value and not a copy, so the record must stay alive until fields_repr
// returns. The repr functions below point into the record inside self.
struct ReprField {
  std::string_view name;
  ReprValue value;
};

void append_repr_value(std::string& out, const std::string& text) {
  append_debug_quoted(out, text);
}
void append_repr_value(std::string& out, const core::Span& span) { append_span_debug(out, span); }
// Unwraps an optional and hands the value to the overload for its type. The std::string overload
// has to be declared above this template: argument-dependent lookup would search only std for it
// when the template is instantiated.
template <typename T>
void append_repr_value(std::string& out, const std::optional<T>& value) {
  if (value) {
    append_repr_value(out, *value);
  } else {
    out.append("None");
  }
}

// "Class(name=value, name=value, ...)" as a new str.
PyObject* fields_repr(std::string_view class_name, std::initializer_list<ReprField> fields) {
  std::string out(class_name);
  out.push_back('(');
  for (const ReprField& field : fields) {
    // An opening bracket at the end means no field has been written yet. After "Event(" nothing is
    // added, while after the first field's closing quote ", " goes in before the next name.
    if (out.back() != '(') out.append(", ");
    out.append(field.name);
    out.push_back('=');
    // Each alternative of the variant is a pointer, so one generic lambda serves all four and the
    // dereferenced type picks the append_repr_value overload.
    std::visit([&](const auto* value) { append_repr_value(out, *value); }, field.value);
  }
  out.push_back(')');
  return finish_text(out);
}

// ---- Position ---------------------------------------------------------------------------------

constexpr Parameter kPositionParameters[] = {{"line"}, {"column"}, {"offset"}};
constexpr Signature kPositionSignature{"Position.__new__", kPositionParameters};

// The pattern shared by the constructors here: bind the arguments straight into a local record,
// then move the record into a new instance of type. If binding fails no Python object has been
// allocated yet, so there is nothing to undo.
PyObject* position_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  core::Position p;
  // The targets are matched to kPositionParameters by position, not by name, so both lists must
  // keep the same order. Swapping two entries in only one of them would store column in line
  // without any compile error.
  const ArgumentTarget fields[] = {&p.line, &p.column, &p.offset};
  if (!bind_fields(kPositionSignature, args, kwargs, fields)) return nullptr;
  return new_instance<PositionClass>(type, std::move(p)).release();
}

PyObject* position_repr(PyObject* self) {
  return run_entry(static_cast<PyObject*>(nullptr), [&] {
    std::string out;
    append_position(out, record_of<PositionClass>(self), kPositionRepr);
    return finish_text(out);
  });
}

// The null after each getter is the setter, which makes the attributes read-only from Python. The
// hash depends on that, since an instance used as a dict key must not change its value.
PyGetSetDef kPositionGetSet[] = {
    {"line", unsigned_getter<PositionClass, &core::Position::line>, nullptr, nullptr, nullptr},
    {"column", unsigned_getter<PositionClass, &core::Position::column>, nullptr, nullptr, nullptr},
    {"offset", unsigned_getter<PositionClass, &core::Position::offset>, nullptr, nullptr, nullptr},
    kGetSetEnd,
};

// ---- Span -------------------------------------------------------------------------------------

constexpr Parameter kSpanParameters[] = {{"start"}, {"end"}};
constexpr Signature kSpanSignature{"Span.__new__", kSpanParameters};

PyObject* span_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  core::Span span;
  const ArgumentTarget fields[] = {&span.start, &span.end};
  if (!bind_fields(kSpanSignature, args, kwargs, fields)) return nullptr;
  return new_instance<SpanClass>(type, std::move(span)).release();
}

// Writes both ends in the same kPositionRepr style that position_repr uses, so a position reads
// the same alone and inside a span.
PyObject* span_repr(PyObject* self) {
  return run_entry(static_cast<PyObject*>(nullptr), [&] {
    const core::Span& s = record_of<SpanClass>(self);
    std::string out("Span(start=");
    append_position(out, s.start, kPositionRepr);
    out.append(", end=");
    append_position(out, s.end, kPositionRepr);
    out.push_back(')');
    return finish_text(out);
  });
}

// The member pointer is a template argument because a getset entry needs a plain function pointer;
// start and end each get their own instantiation. The Position returned is made from a copy, so it
// does not keep the span alive.
template <core::Position core::Span::*End>
PyObject* span_end_getter(PyObject* self, void*) {
  return run_entry(static_cast<PyObject*>(nullptr),
                   [&] { return new_position_object(record_of<SpanClass>(self).*End).release(); });
}

PyGetSetDef kSpanGetSet[] = {
    {"start", span_end_getter<&core::Span::start>, nullptr, nullptr, nullptr},
    {"end", span_end_getter<&core::Span::end>, nullptr, nullptr, nullptr},
    kGetSetEnd,
};

// ---- Diagnostic -------------------------------------------------------------------------------

constexpr Parameter kDiagnosticParameters[] = {
    {"code"}, {"message"}, {"path", false}, {"span", false}, {"phase", false}};
constexpr Signature kDiagnosticSignature{"Diagnostic.__new__", kDiagnosticParameters};

// Only code and message are required. The record starts with path, span and phase as nullopt, the
// state that their getters and the repr show as None.
PyObject* diagnostic_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  DiagnosticRecord record;
  const ArgumentTarget fields[] = {&record.code, &record.message, &record.path, &record.span,
                                   &record.phase};
  if (!bind_fields(kDiagnosticSignature, args, kwargs, fields)) return nullptr;
  return new_instance<DiagnosticClass>(type, std::move(record)).release();
}

PyObject* diagnostic_repr(PyObject* self) {
  return run_entry(static_cast<PyObject*>(nullptr), [&] {
    const DiagnosticRecord& d = record_of<DiagnosticClass>(self);
    return fields_repr(DiagnosticClass::kName, {{"code", &d.code},
                                                {"message", &d.message},
                                                {"path", &d.path},
                                                {"span", &d.span},
                                                {"phase", &d.phase}});
  });
}

PyObject* diagnostic_span_getter(PyObject* self, void*) {
  return run_entry(static_cast<PyObject*>(nullptr), [&] {
    const std::optional<core::Span>& span = record_of<DiagnosticClass>(self).span;
    // Both branches give the caller a new reference, as a getter must: a fresh Span object, or
    // None with its count raised.
    return span ? new_span_object(*span).release() : Py_NewRef(Py_None);
  });
}

PyGetSetDef kDiagnosticGetSet[] = {
    {"code", text_getter<DiagnosticClass, &DiagnosticRecord::code>, nullptr, nullptr, nullptr},
    {"message", text_getter<DiagnosticClass, &DiagnosticRecord::message>, nullptr, nullptr,
     nullptr},
    {"path", optional_text_getter<DiagnosticClass, &DiagnosticRecord::path>, nullptr, nullptr,
     nullptr},
    {"span", diagnostic_span_getter, nullptr, nullptr, nullptr},
    {"phase", optional_text_getter<DiagnosticClass, &DiagnosticRecord::phase>, nullptr, nullptr,
     nullptr},
    kGetSetEnd,
};

// ---- Event ------------------------------------------------------------------------------------

constexpr Parameter kEventParameters[] = {
    {"path"}, {"key"}, {"source_plane"}, {"datatype"}, {"value_type"}, {"structural_id"}, {"span"}};
constexpr Signature kEventSignature{"Event.__new__", kEventParameters};

// All seven parameters are required, unlike the trailing ones of Diagnostic. datatype and
// structural_id must therefore be passed explicitly even though the record can hold them as
// absent.
PyObject* event_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  EventRecord record;
  const ArgumentTarget fields[] = {&record.path,     &record.key,        &record.source_plane,
                                   &record.datatype, &record.value_type, &record.structural_id,
                                   &record.span};
  if (!bind_fields(kEventSignature, args, kwargs, fields)) return nullptr;
  return new_instance<EventClass>(type, std::move(record)).release();
}

PyObject* event_repr(PyObject* self) {
  return run_entry(static_cast<PyObject*>(nullptr), [&] {
    const EventRecord& e = record_of<EventClass>(self);
    return fields_repr(EventClass::kName, {{"path", &e.path},
                                           {"key", &e.key},
                                           {"source_plane", &e.source_plane},
                                           {"datatype", &e.datatype},
                                           {"value_type", &e.value_type},
                                           {"structural_id", &e.structural_id},
                                           {"span", &e.span}});
  });
}

// An event's span is not optional in the record, so there is no None case here as there is for a
// diagnostic.
PyObject* event_span_getter(PyObject* self, void*) {
  return run_entry(static_cast<PyObject*>(nullptr),
                   [&] { return new_span_object(record_of<EventClass>(self).span).release(); });
}

PyGetSetDef kEventGetSet[] = {
    {"path", text_getter<EventClass, &EventRecord::path>, nullptr, nullptr, nullptr},
    {"key", text_getter<EventClass, &EventRecord::key>, nullptr, nullptr, nullptr},
    {"source_plane", text_getter<EventClass, &EventRecord::source_plane>, nullptr, nullptr,
     nullptr},
    {"datatype", optional_text_getter<EventClass, &EventRecord::datatype>, nullptr, nullptr,
     nullptr},
    {"value_type", text_getter<EventClass, &EventRecord::value_type>, nullptr, nullptr, nullptr},
    {"structural_id", optional_text_getter<EventClass, &EventRecord::structural_id>, nullptr,
     nullptr, nullptr},
    {"span", event_span_getter, nullptr, nullptr, nullptr},
    kGetSetEnd,
};

// ---- CompileResult ----------------------------------------------------------------------------

constexpr Parameter kResultParameters[] = {{"events"}, {"warnings"}, {"errors"}};
constexpr Signature kResultSignature{"CompileResult.__new__", kResultParameters};

// An unchecked cast: self must be a CompileResult or an instance of a subclass. CPython ensures
// this for the self of a slot, getter or method; any other object has to be type-checked first, as
// result_richcompare does with other.
CompileResultRecord& result_of(PyObject* self) {
  return reinterpret_cast<Instance<CompileResultRecord>*>(self)->record;
}

PyObject* result_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // These slots receive borrowed references that belong to the call's arguments, so nothing here
  // may release them directly.
  PyObject* tuples[3] = {};
  const ArgumentTarget fields[] = {&tuples[0], &tuples[1], &tuples[2]};
  if (!bind_fields(kResultSignature, args, kwargs, fields)) return nullptr;
  // PyRef::borrow turns each borrowed argument into an owned reference, which the record then
  // keeps as a raw pointer. Moving the record out nulls its fields, so the destructor of this
  // local does not drop references that the instance now holds.
  CompileResultRecord record(PyRef::borrow(tuples[0]), PyRef::borrow(tuples[1]),
                             PyRef::borrow(tuples[2]));
  return new_instance<CompileResultClass>(type, std::move(record)).release();
}

// A cleared result (only ever seen while a cycle is being broken) reads as empty tuples.
PyObject* tuple_or_empty(PyObject* tuple) {
  // Returns a new reference in both cases, which the caller must release. The result can still be
  // null if the empty tuple cannot be made, hence the checks in the callers.
  return tuple != nullptr ? Py_NewRef(tuple) : PyTuple_New(0);
}

template <PyObject* CompileResultRecord::*Field>
PyObject* result_tuple_getter(PyObject* self, void*) {
  return run_entry(static_cast<PyObject*>(nullptr),
                   [&] { return tuple_or_empty(result_of(self).*Field); });
}

// Only errors decide: a result with three warnings and errors=() is ok. A null errors counts as
// empty, in line with tuple_or_empty. PyTuple_GET_SIZE does no type check, so the field must hold
// a real tuple.
bool result_ok(PyObject* self) {
  PyObject* errors = result_of(self).errors;
  return errors == nullptr || PyTuple_GET_SIZE(errors) == 0;
}

PyObject* result_ok_getter(PyObject* self, void*) {
  return run_entry(static_cast<PyObject*>(nullptr),
                   [&] { return PyBool_FromLong(result_ok(self) ? 1 : 0); });
}

// Returns self when there are no errors, so a call can be chained, and otherwise raises
// CompileError. The class is looked up only on the failing path; if the import, the lookup or the
// call of the class fails, that error is what the caller sees.
PyObject* result_require_ok(PyObject* self, PyObject*) {
  return run_entry(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    if (result_ok(self)) return Py_NewRef(self);
    PyRef module = import_python_module("quorvestin.ovra.errors");
    if (!module) return nullptr;
    PyRef error_class = get_attribute_by_name(module.get(), "CompileError");
    if (!error_class) return nullptr;
    // The whole tuple is passed as one argument and not unpacked. result_ok was false, so it was
    // non-null and held at least one item.
    PyRef error = call_with_one_arg(error_class.get(), result_of(self).errors);
    if (!error) return nullptr;
    // As `raise error` would: an instance is raised as it is, an exception class is raised with
    // None as its argument, anything else is the interpreter's own TypeError.
    if (PyExceptionInstance_Check(error.get())) {
      // PyErr_SetObject takes its own references to the type and the value, so error and
      // error_class may be released when the lambda returns.
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    } else if (PyExceptionClass_Check(error.get())) {
      PyErr_SetObject(error.get(), Py_None);
    } else {
      PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    return nullptr;
  });
}

// The repr of each tuple, with any lone surrogate replaced, inside the fixed frame.
PyObject* result_repr(PyObject* self) {
  return run_entry(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    const CompileResultRecord& r = result_of(self);
    std::string out("CompileResult(events=");
    // The labels carry their own separators, so the loop needs no first-item test. Three empty
    // tuples give "CompileResult(events=(), warnings=(), errors=())".
    const std::pair<const char*, PyObject*> parts[] = {
        {"", r.events}, {", warnings=", r.warnings}, {", errors=", r.errors}};
    for (const auto& [label, tuple] : parts) {
      out.append(label);
      // A null field is printed as "()". held owns the tuple while the reprs of its items, which
      // may be Python code, are running.
      PyRef held(tuple_or_empty(tuple));
      if (!held) return nullptr;
      PyRef text(PyObject_Repr(held.get()));
      if (!text) return nullptr;
      std::optional<Text> utf8 = replaced_text(text.get());
      if (!utf8) return nullptr;
      out.append(utf8->view());
    }
    out.push_back(')');
    return finish_text(out);
  });
}

PyObject* result_richcompare(PyObject* self, PyObject* other, int op) {
  return run_entry(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    // != negates an equality comparison of the two objects and does not walk the fields itself. An
    // error raised during that comparison is passed on and not taken as unequal.
    if (op == Py_NE) {
      std::optional<bool> equal = python_objects_equal(self, other);
      if (!equal) return nullptr;
      return PyBool_FromLong(*equal ? 0 : 1);
    }
    // Ordering operators, and objects that are not of self's type or a subclass of it, get
    // NotImplemented, which lets Python try the other operand. Passing this check is also what
    // makes result_of(other) below valid.
    if (op != Py_EQ || !PyObject_TypeCheck(other, Py_TYPE(self))) Py_RETURN_NOTIMPLEMENTED;
    const CompileResultRecord& a = result_of(self);
    const CompileResultRecord& b = result_of(other);
    // Fields are compared in this order and the first difference ends the walk, so if events
    // differ, the items of warnings and errors are never compared.
    for (auto field : {&CompileResultRecord::events, &CompileResultRecord::warnings,
                       &CompileResultRecord::errors}) {
      // left and right own their tuples while the items' own comparisons run. A null field
      // compares as an empty tuple, the same reading that the getters and the hash use.
      PyRef left(tuple_or_empty(a.*field));
      PyRef right(tuple_or_empty(b.*field));
      if (!left || !right) return nullptr;
      std::optional<bool> equal = python_objects_equal(left.get(), right.get());
      if (!equal) return nullptr;
      if (!*equal) Py_RETURN_FALSE;
    }
    Py_RETURN_TRUE;
  });
}

// The hash of the tuple (events, warnings, errors). Equality compares the same three fields with
// the same reading of null, so equal results get equal hashes. An unhashable item makes the whole
// result unhashable, and its error is passed on.
Py_hash_t result_hash(PyObject* self) {
  return run_entry(Py_hash_t{-1}, [&]() -> Py_hash_t {
    const CompileResultRecord& r = result_of(self);
    PyRef parts[] = {PyRef(tuple_or_empty(r.events)), PyRef(tuple_or_empty(r.warnings)),
                     PyRef(tuple_or_empty(r.errors))};
    for (const PyRef& p : parts) {
      // PyTuple_Pack needs real objects, so a failed tuple_or_empty has to be caught before the
      // call.
      if (!p) return -1;
    }
    PyRef packed(PyTuple_Pack(3, parts[0].get(), parts[1].get(), parts[2].get()));
    if (!packed) return -1;
    // The tuples may hold results nested to any depth and, unlike repr and ==, the interpreter's
    // hash has no recursion guard of its own: without this one a deep nesting ends the process.
    if (Py_EnterRecursiveCall(" while hashing a CompileResult") != 0) return -1;
    const Py_hash_t hash = PyObject_Hash(packed.get());
    // Leaves before the hash is examined, so the recursion count is balanced on the failing path
    // too.
    Py_LeaveRecursiveCall();
    if (hash == -1 && PyErr_Occurred()) return -1;
    // CPython reserves -1 from a hash slot for errors, so a real hash of -1 is moved to -2, just
    // as hash(-1) is -2 in Python.
    return hash == -1 ? -2 : hash;
  });
}

// Reports every reference the instance owns, each once: a missed one could keep a cycle from being
// collected, and one too many would upset the collector's counts. The fields are read raw because
// no object may be created or released during a traversal. Py_VISIT uses the names visit and arg,
// and returns early on a nonzero answer.
int result_traverse(PyObject* self, visitproc visit, void* arg) {
  // The instance owns a reference to its type, the one result_dealloc gives back, so the type is
  // reported along with the tuples.
  Py_VISIT(Py_TYPE(self));
  const CompileResultRecord& r = result_of(self);
  // Py_VISIT skips a null pointer, so a result that has already been cleared can be traversed.
  Py_VISIT(r.events);
  Py_VISIT(r.warnings);
  Py_VISIT(r.errors);
  return 0;
}

// Py_CLEAR nulls a field before dropping its reference, so code that runs during the release sees
// null and reads an empty tuple, not a dying one. The type reference stays, since result_dealloc
// still needs it.
int result_clear(PyObject* self) {
  CompileResultRecord& r = result_of(self);
  Py_CLEAR(r.events);
  Py_CLEAR(r.warnings);
  Py_CLEAR(r.errors);
  return 0;
}

void result_dealloc(PyObject* self) {
  LockHeldScope held;
  // Untracking comes first so that the collector cannot traverse the object while its fields are
  // being torn down.
  PyObject_GC_UnTrack(self);
  // The record lives inside memory that Python allocated and tp_free returns only the bytes, so
  // its destructor has to be called by hand to release the three tuples.
  result_of(self).~CompileResultRecord();
  // The type is read before tp_free because self is gone afterwards. Its reference is dropped
  // last, since losing it may destroy the type whose tp_free is being called.
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyGetSetDef kResultGetSet[] = {
    {"events", result_tuple_getter<&CompileResultRecord::events>, nullptr, nullptr, nullptr},
    {"warnings", result_tuple_getter<&CompileResultRecord::warnings>, nullptr, nullptr, nullptr},
    {"errors", result_tuple_getter<&CompileResultRecord::errors>, nullptr, nullptr, nullptr},
    {"ok", result_ok_getter, nullptr, nullptr, nullptr},
    kGetSetEnd,
};

PyMethodDef kResultMethods[] = {
    {"require_ok", result_require_ok, METH_NOARGS, "require_ok($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Fills the spec shared by the four value classes. Their records hold texts, numbers and spans but
// no Python references, so they cannot be part of a cycle and no traverse or clear is set.
template <typename Class>
ClassSpec value_class_spec(const char* name, const char* doc, newfunc constructor,
                           PyGetSetDef* getset, reprfunc repr) {
  ClassSpec s;
  s.qualified_name = name;
  s.doc = doc;
  // One allocation holds the object header and the C++ record, so the size is that of the whole
  // Instance and not of the record alone.
  s.basic_size = sizeof(Instance<RecordOf<Class>>);
  s.dealloc = dealloc_slot<Class>;
  s.getset = getset;
  s.constructor = constructor;
  s.richcompare = field_wise_richcompare_slot<Class>;
  // Equality and hash are installed as a pair. Each class's hash_fields must feed only values that
  // are equal whenever the records are equal, or equal instances would be lost in dicts and sets.
  s.hash = value_hash_slot<Class>;
  s.repr = repr;
  return s;
}

}  // namespace

void PositionClass::hash_fields(ValueHasher& hasher, const Record& r) {
  hasher.add_unsigned(r.line);
  hasher.add_unsigned(r.column);
  hasher.add_unsigned(r.offset);
}

// The defaulted operator== of the record picks up a new field by itself, but this list does not. A
// field left out keeps the hash valid and only makes more unequal records collide.
void DiagnosticClass::hash_fields(ValueHasher& hasher, const Record& r) {
  hasher.add_text(r.code);
  hasher.add_text(r.message);
  hasher.add_optional_text(r.path);
  hasher.add_optional_span(r.span);
  hasher.add_optional_text(r.phase);
}

// The fields follow the order of EventRecord. datatype and structural_id go through the optional
// form because they may be absent.
void EventClass::hash_fields(ValueHasher& hasher, const Record& r) {
  hasher.add_text(r.path);
  hasher.add_text(r.key);
  hasher.add_text(r.source_plane);
  hasher.add_optional_text(r.datatype);
  hasher.add_text(r.value_type);
  hasher.add_optional_text(r.structural_id);
  hasher.add_span(r.span);
}

// CPython reads the doc up to the "--" line as the text signature, and only if it starts with the
// class name, the part of the qualified name after the last dot. Renaming the class means changing
// both strings.
ClassSpec PositionClass::spec() {
  return value_class_spec<PositionClass>(
      "quorvestin.ovra.Position", "Position(line, column, offset)\n--\n\n",
      constructor_entry<position_new>, kPositionGetSet, position_repr);
}

ClassSpec SpanClass::spec() {
  return value_class_spec<SpanClass>("quorvestin.ovra.Span", "Span(start, end)\n--\n\n",
                                     constructor_entry<span_new>, kSpanGetSet, span_repr);
}

// The defaults in this text are for display only. What may really be omitted is set by the false
// flags in kDiagnosticParameters, so the two must be changed together.
ClassSpec DiagnosticClass::spec() {
  return value_class_spec<DiagnosticClass>(
      "quorvestin.ovra.Diagnostic",
      "Diagnostic(code, message, path=None, span=None, phase=None)\n--\n\n",
      constructor_entry<diagnostic_new>, kDiagnosticGetSet, diagnostic_repr);
}

ClassSpec EventClass::spec() {
  return value_class_spec<EventClass>(
      "quorvestin.ovra.Event",
      "Event(path, key, source_plane, datatype, value_type, structural_id, span)\n--\n\n",
      constructor_entry<event_new>, kEventGetSet, event_repr);
}

// Does not use value_class_spec because this record owns Python references: it needs traverse and
// clear for cycles, a dealloc that untracks first, and comparison and hashing that go through the
// Python tuples.
ClassSpec CompileResultClass::spec() {
  ClassSpec s;
  s.qualified_name = "quorvestin.ovra.CompileResult";
  s.doc = "CompileResult(events, warnings, errors)\n--\n\n";
  s.basic_size = sizeof(Instance<CompileResultRecord>);
  s.dealloc = result_dealloc;
  s.getset = kResultGetSet;
  s.methods = kResultMethods;
  s.constructor = constructor_entry<result_new>;
  s.richcompare = result_richcompare;
  s.hash = result_hash;
  s.repr = result_repr;
  s.traverse = result_traverse;
  s.clear = result_clear;
  return s;
}

// Takes over all three references, which must be to tuples because result_ok reads the size of
// errors unchecked. Until an instance holds them, the temporary record owns them and its
// destructor releases them.
PyRef new_compile_result_object(PyRef events, PyRef warnings, PyRef errors) {
  return wrap<CompileResultClass>(
      CompileResultRecord(std::move(events), std::move(warnings), std::move(errors)));
}

}  // namespace ovra::python
