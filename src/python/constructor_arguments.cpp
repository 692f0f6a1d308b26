// Constructor arguments converted into record fields, one conversion per field type.
#include "python/constructor_arguments.h"

#include <array>

#include "base/internal_fault.h"
#include "python/compile_classes.h"
#include "python/convert.h"

namespace ovra::python {
namespace {

// The most parameters any constructor of the module declares.
constexpr std::size_t kMaxParameters = 8;

// On failure text_argument has already set the error and added the parameter note, so this only
// reports false and leaves the target as it was.
bool convert_into(PyObject* object, std::string_view parameter, std::string& target) {
  std::optional<Text> text = text_argument(object, parameter);
  if (!text) return false;
  target = text->str();
  return true;
}

bool convert_into(PyObject* object, std::string_view parameter,
                  std::optional<std::string>& target) {
  std::optional<std::optional<Text>> text = optional_text_argument(object, parameter);
  if (!text) return false;
  // The outer optional is empty only on error. An empty inner one stands for None or an omitted
  // argument, and then the target keeps the value it came with.
  if (*text) target = (*text)->str();
  return true;
}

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
  if (object == nullptr || object == Py_None) return true;
  // The emplace comes before the type check, so a refused object still leaves a default Span in
  // the target; a caller that gets false must not use its fields.
  return copy_record<SpanClass>(object, parameter, target.emplace());
}

bool convert_into(PyObject* object, std::string_view parameter, PyObject*& target) {
  if (!tuple_argument(object, parameter)) return false;
  // No reference is taken: the tuple lives only as long as the call's arguments hold it, so a
  // record that keeps it must take its own.
  target = object;
  return true;
}

}  // namespace

bool construct_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                         std::span<const ArgumentTarget> targets) {
  // The size limit keeps the span below from reaching past the eight slots of the storage array.
  if (targets.size() != signature.parameters.size() || targets.size() > kMaxParameters) {
    base::internal_fault("constructor given a field list unlike its signature");
  }
  std::array<PyObject*, kMaxParameters> storage{};
  const std::span<PyObject*> bound(storage.data(), targets.size());
  if (!bind_arguments(signature, args, kwargs, bound)) return false;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string_view parameter = signature.parameters[i].name;
    // The pointer type held by the variant picks the convert_into overload. Targets before a
    // failing one are already written, so a false result can leave the record partly filled.
    const bool converted = std::visit(
        [&](auto* target) { return convert_into(bound[i], parameter, *target); }, targets[i]);
    if (!converted) return false;
  }
  return true;
}

}  // namespace ovra::python
