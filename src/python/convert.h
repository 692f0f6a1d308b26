// Conversions of bound arguments to engine values, the "while processing" note a failed
// conversion carries, and small helpers over the C API. All need the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "python/py_ref.h"

namespace ovra::python {

// Adds the note "while processing '<parameter>'" to the exception being raised (there must be
// one), keeping its type and message.
void add_processing_note(std::string_view parameter);

// Raises `type` with `message` as its text, whole: a NUL inside it is kept, not an end.
void raise_with_text(PyObject* type, std::string_view message);

// Sets TypeError "'<type qualname>' object is not an instance of '<expected>'".
void raise_not_instance(PyObject* object, std::string_view expected);
// The same for an expected class (or tuple), but "'None' is not an instance of '<expected>'"
// when `object` is None.
void raise_not_instance_of_class(PyObject* object, std::string_view expected);

// The UTF-8 text of a str: a view into the str's own UTF-8 form (valid while the str lives), or
// an owned copy (the lossy form below).
class Text {
 public:
  Text() = default;
  explicit Text(std::string_view borrowed) : view_(borrowed) {}
  explicit Text(std::string owned) : owned_(std::move(owned)), is_owned_(true) {}
  std::string_view view() const { return is_owned_ ? std::string_view(owned_) : view_; }
  operator std::string_view() const { return view(); }  // NOLINT: a text is its view
  std::string str() const { return std::string(view()); }
  // The text as an owned string: the copy moved out, or a copy of the view.
  std::string take() && { return is_owned_ ? std::move(owned_) : std::string(view_); }

 private:
  std::string_view view_;
  std::string owned_;
  bool is_owned_ = false;
};

// Each conversion returns nullopt (or false) with an exception set; the *_argument forms also
// add the note naming the parameter.
// A str holding lone surrogates fails with the interpreter's UnicodeEncodeError.
std::optional<Text> text_view(PyObject* object);
// For texts shown to a reader (a repr), never for arguments: each lone surrogate becomes U+FFFD.
std::optional<Text> replaced_text(PyObject* object);
std::optional<std::uint64_t> unsigned_integer(PyObject* object);

std::optional<Text> text_argument(PyObject* object, std::string_view parameter);
// None (or an omitted argument, nullptr) gives an absent text.
std::optional<std::optional<Text>> optional_text_argument(PyObject* object,
                                                          std::string_view parameter);
// A bool argument must be exactly True or False (not an int, not None).
std::optional<bool> bool_argument(PyObject* object, std::string_view parameter);
std::optional<std::uint64_t> unsigned_argument(PyObject* object, std::string_view parameter);
std::optional<std::optional<std::uint64_t>> optional_unsigned_argument(PyObject* object,
                                                                       std::string_view parameter);
// A tuple or a subclass of tuple.
bool tuple_argument(PyObject* object, std::string_view parameter);
// An instance of `type` (exact type or subtype); `class_name` names it in the error.
bool instance_argument(PyObject* object, PyTypeObject* type, std::string_view class_name,
                       std::string_view parameter);

// Whether every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

// New references or the raised error (null PyRef).
PyRef new_text(std::string_view text);
// new_text of a text known to be ASCII (is_ascii), which it does not check again.
PyRef new_ascii_text(std::string_view text);
PyRef new_optional_text(const std::optional<std::string>& text);
PyRef new_unsigned(std::uint64_t value);
PyRef new_optional_unsigned(const std::optional<std::uint64_t>& value);

// a == b and its truth test; nullopt with the error of either step.
std::optional<bool> python_objects_equal(PyObject* a, PyObject* b);
PyRef get_attribute_by_name(PyObject* object, std::string_view name);
// An absent key gives an empty PyRef and no error; a failed lookup gives an empty PyRef with
// the error set (check PyErr_Occurred).
PyRef dict_get_by_name(PyObject* dict, std::string_view key);
PyRef call_with_one_arg(PyObject* callable, PyObject* argument);
PyRef call_with_owned_arg(PyObject* callable, PyRef argument);
PyRef import_python_module(std::string_view name);

}  // namespace ovra::python
