// Call arguments converted into the fields they fill, one conversion per field type.
#include "python/argument_fields.h"

#include <array>

#include "base/internal_fault.h"
#include "python/compile_classes.h"
#include "python/convert.h"

namespace ovra::python {
namespace {

// The most parameters any function or constructor of the module declares.
constexpr std::size_t kMaxParameters = 16;

// Copies the text, so the target does not depend on the argument's lifetime; the Text overload
// below stores a view of the str instead.
bool convert_into(PyObject* object, std::string_view parameter, std::string& target) {
  if (object == nullptr) return true;  // an optional text parameter keeps its default
  std::optional<Text> text = text_argument(object, parameter);
  if (!text) return false;
  target = text->str();
  return true;
}

bool convert_into(PyObject* object, std::string_view parameter, Text& target) {
  if (object == nullptr) return true;
  std::optional<Text> text = text_argument(object, parameter);
  if (!text) return false;
  target = std::move(*text);
  return true;
}

// The outer optional is empty when the conversion failed, the inner one when the argument is None
// or omitted. In that second case the target is not assigned and keeps what it held before the
// call.
bool convert_into(PyObject* object, std::string_view parameter,
                  std::optional<std::string>& target) {
  std::optional<std::optional<Text>> text = optional_text_argument(object, parameter);
  if (!text) return false;
  if (*text) target = (*text)->str();
  return true;
}

bool convert_into(PyObject* object, std::string_view parameter, bool& target) {
  if (object == nullptr) return true;
  std::optional<bool> value = bool_argument(object, parameter);
  if (!value) return false;
  target = *value;
  return true;
}

// Assigns on both successful outcomes, unlike the optional text above: None or an omitted argument
// resets a target that already held a number.
bool convert_into(PyObject* object, std::string_view parameter,
                  std::optional<std::uint64_t>& target) {
  std::optional<std::optional<std::uint64_t>> value = optional_unsigned_argument(object, parameter);
  if (!value) return false;
  target = *value;
  return true;
}

// Has no branch for an omitted argument: a null object goes to unsigned_argument as it is. For a
// required parameter, bind_arguments has ruled null out before conversion starts.
bool convert_into(PyObject* object, std::string_view parameter, std::uint64_t& target) {
  std::optional<std::uint64_t> value = unsigned_argument(object, parameter);
  if (!value) return false;
  target = *value;
  return true;
}

// The numbers of an instance of `Class` (None refused), copied.
template <typename Class>
bool copy_record(PyObject* object, std::string_view parameter, RecordOf<Class>& target) {
  const RecordOf<Class>* record = downcast<Class>(object);
  if (record == nullptr) {
    // The note goes onto the error that the refused downcast left pending, so nothing may clear
    // that error in between.
    add_processing_note(parameter);
    return false;
  }
  target = *record;
  return true;
}

bool convert_into(PyObject* object, std::string_view parameter, core::Position& target) {
  return copy_record<PositionClass>(object, parameter, target);
}

bool convert_into(PyObject* object, std::string_view parameter, core::Span& target) {
  return copy_record<SpanClass>(object, parameter, target);
}

bool convert_into(PyObject* object, std::string_view parameter, std::optional<core::Span>& target) {
  // None has to be caught here because copy_record refuses it. The emplace below creates the Span
  // that copy_record fills, so after a failed conversion the target holds a default Span and only
  // the false result tells.
  if (object == nullptr || object == Py_None) return true;
  return copy_record<SpanClass>(object, parameter, target.emplace());
}

// Stores the pointer without taking a reference, so it is good only while the caller's arguments
// keep the tuple alive.
bool convert_into(PyObject* object, std::string_view parameter, PyObject*& target) {
  if (!tuple_argument(object, parameter)) return false;
  target = object;
  return true;
}

void check_targets(const Signature& signature, std::span<const ArgumentTarget> targets) {
  // Both limits matter before any slot is touched: convert_all indexes the parameters and slots by
  // target, and a span of 17 slots would run past the 16 of the storage array.
  if (targets.size() != signature.parameters.size() || targets.size() > kMaxParameters) {
    base::internal_fault("argument fields unlike their signature");
  }
}

bool convert_all(const Signature& signature, std::span<PyObject* const> bound,
                 std::span<const ArgumentTarget> targets) {
  // Stops at the first failure. Targets converted before it keep their new values, so a caller
  // must not use them after false.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string_view parameter = signature.parameters[i].name;
    // The pointer type held by the variant picks the convert_into overload. A null bound[i] stands
    // for an omitted optional argument, and each overload decides what that means for its target.
    const bool converted = std::visit(
        [&](auto* target) { return convert_into(bound[i], parameter, *target); }, targets[i]);
    if (!converted) return false;
  }
  return true;
}

}  // namespace

bool bind_fields(const Signature& signature, PyObject* args, PyObject* kwargs,
                 std::span<const ArgumentTarget> targets) {
  check_targets(signature, targets);
  std::array<PyObject*, kMaxParameters> storage{};
  const std::span<PyObject*> bound(storage.data(), targets.size());
  // Binding finishes before the first conversion, so a missing or unexpected argument is reported
  // ahead of a wrong type, and no target is written when binding fails.
  return bind_arguments(signature, args, kwargs, bound) && convert_all(signature, bound, targets);
}

bool bind_fields(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, std::span<const ArgumentTarget> targets) {
  check_targets(signature, targets);
  std::array<PyObject*, kMaxParameters> storage{};
  const std::span<PyObject*> bound(storage.data(), targets.size());
  return bind_arguments(signature, args, nargs, kwnames, bound) &&
         convert_all(signature, bound, targets);
}

}  // namespace ovra::python
