// Argument conversions and C API helpers.
#include "python/convert.h"

#include <cstring>
#include <string>

#include "core/diagnostic.h"
#include "python/messages.h"

namespace ovra::python {
namespace {

// The current exception as one object, cleared from the thread; nullptr when none is set.
PyObject* take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  // The interpreter hands over an owned, already normalized exception and clears the indicator, so
  // no further steps are needed here.
  return PyErr_GetRaisedException();
#else
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  // A fetched traceback is held apart from the exception. Attaching it lets restore_exception read
  // it back later; without this the frames would be lost once the traceback is released below.
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

// Takes over the caller's reference to the exception, on both interpreter branches.
void restore_exception(PyObject* exception) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception);
#else
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception));
  Py_INCREF(type);
  // PyErr_Restore steals all three references: the type was increfed for this, and
  // PyException_GetTraceback returns a new reference or null.
  PyErr_Restore(type, exception, PyException_GetTraceback(exception));
#endif
}

std::string type_qualified_name(PyObject* object) {
  PyRef name(PyType_GetQualName(Py_TYPE(object)));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
      return std::string(text, static_cast<std::size_t>(size));
    }
  }
  // A failed name lookup must not stay set while the caller is building its own TypeError; the
  // static type name serves instead.
  PyErr_Clear();
  return Py_TYPE(object)->tp_name;
}

// Works for results that test false exactly when an error is set, such as an empty optional; the
// result itself passes through unchanged.
template <typename T>
T with_note(T result, std::string_view parameter) {
  if (!result) add_processing_note(parameter);
  return result;
}

}  // namespace

void add_processing_note(std::string_view parameter) {
  // The exception is taken off the thread first because add_note is a Python call, which must not
  // run with an error pending. With no error set, nothing is done.
  PyObject* exception = take_exception();
  if (exception == nullptr) return;
  const std::string note = core::fill_message(messages::kProcessingNote, {parameter});
  PyRef text = new_text(note);
  PyRef added = text ? PyRef(PyObject_CallMethod(exception, "add_note", "O", text.get())) : PyRef();
  if (!added) {
    // Could not attach the note (out of memory): the original error is the one to report.
    PyErr_Clear();
  }
  restore_exception(exception);
}

void raise_with_text(PyObject* type, std::string_view message) {
  PyRef text = new_text(message);
  // If the message text cannot be made, the error from making it stays set, so the caller still
  // returns with an exception.
  if (text) PyErr_SetObject(type, text.get());
}

namespace {

void set_not_instance(PyObject* object, std::string_view expected, bool none_form) {
  // The None wording is used only when none_form is set and the object is None; otherwise None is
  // reported by its type name like other objects.
  const std::string message =
      none_form && object == Py_None
          ? core::fill_message(messages::kNoneNotAnInstance, {expected})
          : core::fill_message(messages::kNotAnInstance, {type_qualified_name(object), expected});
  raise_with_text(PyExc_TypeError, message);
}

}  // namespace

void raise_not_instance(PyObject* object, std::string_view expected) {
  set_not_instance(object, expected, false);
}

void raise_not_instance_of_class(PyObject* object, std::string_view expected) {
  set_not_instance(object, expected, true);
}

// The view points into the UTF-8 form cached inside the str object, so it holds only while that
// object is alive.
std::optional<Text> text_view(PyObject* object) {
  if (!PyUnicode_Check(object)) {
    raise_not_instance(object, "str");
    return std::nullopt;
  }
  // A lone surrogate has no UTF-8 form: the interpreter's own UnicodeEncodeError stands.
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) return std::nullopt;
  return Text(std::string_view(text, static_cast<std::size_t>(size)));
}

std::optional<Text> replaced_text(PyObject* object) {
  // A non-str goes through text_view just to get the same TypeError.
  if (!PyUnicode_Check(object)) return text_view(object);
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text != nullptr) return Text(std::string_view(text, static_cast<std::size_t>(size)));
  // Other failures, such as running out of memory, are passed on; only an encoding error leads to
  // the replacement below.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return std::nullopt;
  PyErr_Clear();
  // Only lone surrogates stop the strict encoding. Encoded with "surrogatepass" each is the
  // three bytes ED A0..BF xx, which are replaced in place by the three bytes of U+FFFD.
  PyRef bytes(PyUnicode_AsEncodedString(object, "utf-8", "surrogatepass"));
  if (!bytes) return std::nullopt;
  std::string owned(PyBytes_AS_STRING(bytes.get()),
                    static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
  // ED is never a continuation byte, so a match is always the start of a character. Ordinary
  // characters led by ED (U+D000 to U+D7FF) have a second byte of at most 9F and are left alone.
  // The replacement has the same length, and the extra step of two plus the loop's own one moves
  // past it.
  for (std::size_t i = 0; i + 2 < owned.size(); ++i) {
    if (static_cast<unsigned char>(owned[i]) == 0xED &&
        static_cast<unsigned char>(owned[i + 1]) >= 0xA0) {
      owned[i] = static_cast<char>(0xEF);
      owned[i + 1] = static_cast<char>(0xBF);
      owned[i + 2] = static_cast<char>(0xBD);
      i += 2;
    }
  }
  return Text(std::move(owned));
}

std::optional<std::uint64_t> unsigned_integer(PyObject* object) {
  // PyNumber_Index accepts ints and objects with __index__, and refuses floats and strs with a
  // TypeError. Negative values and those above 2^64 - 1 fail in the next conversion with an
  // OverflowError.
  PyRef index(PyNumber_Index(object));
  if (!index) return std::nullopt;
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // The error marker equals 2^64 - 1, which is also a valid value, so only a pending error tells
  // the two apart.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::optional<Text> text_argument(PyObject* object, std::string_view parameter) {
  return with_note(text_view(object), parameter);
}

std::optional<std::optional<Text>> optional_text_argument(PyObject* object,
                                                          std::string_view parameter) {
  // An engaged outer optional around an empty inner one means "no text, no error"; the nullopt
  // below means an error is set.
  if (object == nullptr || object == Py_None) return std::optional<Text>();
  std::optional<Text> text = text_argument(object, parameter);
  if (!text) return std::nullopt;
  return text;
}

std::optional<bool> bool_argument(PyObject* object, std::string_view parameter) {
  // Compared by identity with the two bool objects, so 1, 0 and other truthy or falsy values are
  // refused rather than converted.
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  raise_not_instance_of_class(object, "bool");
  add_processing_note(parameter);
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_argument(PyObject* object, std::string_view parameter) {
  return with_note(unsigned_integer(object), parameter);
}

std::optional<std::optional<std::uint64_t>> optional_unsigned_argument(PyObject* object,
                                                                       std::string_view parameter) {
  if (object == nullptr || object == Py_None) return std::optional<std::uint64_t>();
  std::optional<std::uint64_t> value = unsigned_argument(object, parameter);
  if (!value) return std::nullopt;
  return value;
}

bool tuple_argument(PyObject* object, std::string_view parameter) {
  // Instances of tuple subclasses pass as well. The object must not be null, since the check reads
  // its type.
  if (PyTuple_Check(object)) return true;
  raise_not_instance_of_class(object, "tuple");
  add_processing_note(parameter);
  return false;
}

bool instance_argument(PyObject* object, PyTypeObject* type, std::string_view class_name,
                       std::string_view parameter) {
  if (PyObject_TypeCheck(object, type)) return true;
  raise_not_instance_of_class(object, class_name);
  add_processing_note(parameter);
  return false;
}

bool is_ascii(std::string_view text) {
  // Gathers the bits of all bytes and tests the top ones once at the end. An 11-byte text takes
  // one 8-byte word and three single bytes; "é" (C3 A9) sets a top bit and gives false. The mask
  // is alike in each byte, so byte order does not matter, and memcpy allows unaligned text.
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// Most engine texts are ASCII: those are copied into a new compact str without decoding. The
// empty and one-character texts keep the interpreter's shared strs.
PyRef new_text(std::string_view text) {
  if (text.size() > 1 && is_ascii(text)) return new_ascii_text(text);
  // Decoding is strict: text that is not valid UTF-8 gives a null result with UnicodeDecodeError
  // set.
  return PyRef(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// The caller must know that the text is ASCII. From two bytes up they are copied unchecked, and a
// byte above 7F would make a str that breaks the interpreter's own rules.
PyRef new_ascii_text(std::string_view text) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  if (size <= 1) return PyRef(PyUnicode_DecodeUTF8(text.data(), size, nullptr));
  // A maximum character of 127 selects the compact ASCII layout with one byte per character, which
  // is what makes the plain copy below right.
  PyObject* object = PyUnicode_New(size, 127);
  if (object == nullptr) return PyRef();
  std::memcpy(PyUnicode_1BYTE_DATA(object), text.data(), text.size());
  return PyRef(object);
}

PyRef new_optional_text(const std::optional<std::string>& text) {
  if (!text) return PyRef::borrow(Py_None);
  return new_text(*text);
}

PyRef new_unsigned(std::uint64_t value) {
  return PyRef(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
}

PyRef new_optional_unsigned(const std::optional<std::uint64_t>& value) {
  if (!value) return PyRef::borrow(Py_None);
  return new_unsigned(*value);
}

std::optional<bool> python_objects_equal(PyObject* a, PyObject* b) {
  // A rich comparison may return any object, so its truth is asked separately, and either step can
  // raise. There is no identity shortcut: a NaN compared with itself gives false.
  PyRef result(PyObject_RichCompare(a, b, Py_EQ));
  if (!result) return std::nullopt;
  const int truth = PyObject_IsTrue(result.get());
  if (truth < 0) return std::nullopt;
  return truth == 1;
}

PyRef get_attribute_by_name(PyObject* object, std::string_view name) {
  PyRef key = new_text(name);
  if (!key) return key;
  return PyRef(PyObject_GetAttr(object, key.get()));
}

PyRef dict_get_by_name(PyObject* dict, std::string_view key) {
  PyRef name = new_text(key);
  if (!name) return name;
  // An absent key gives null without an error, while a failed lookup gives null with one set;
  // callers tell them apart with PyErr_Occurred.
  PyObject* value = PyDict_GetItemWithError(dict, name.get());
  return PyRef::borrow(value);
}

PyRef call_with_one_arg(PyObject* callable, PyObject* argument) {
  return PyRef(PyObject_CallOneArg(callable, argument));
}

// Taking the argument by value keeps its reference held until the call has returned.
PyRef call_with_owned_arg(PyObject* callable, PyRef argument) {
  return PyRef(PyObject_CallOneArg(callable, argument.get()));
}

PyRef import_python_module(std::string_view name) {
  PyRef text = new_text(name);
  if (!text) return text;
  // For a dotted name this gives the submodule itself, not the top-level package.
  return PyRef(PyImport_Import(text.get()));
}

}  // namespace ovra::python
