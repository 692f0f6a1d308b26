// Argument binding. Error texts are fixed; they name the callable and the parameters.
#include "python/binder.h"

#include <string>

#include "base/internal_fault.h"
#include "core/diagnostic.h"
#include "python/convert.h"
#include "python/messages.h"
#include "python/py_ref.h"

namespace ovra::python {
namespace {

using core::fill_message;

void set_type_error(const std::string& message) {
  raise_with_text(PyExc_TypeError, message);
}

std::string callable_text(const Signature& signature) {
  std::string text(signature.callable);
  text.append("()");
  return text;
}

// "... missing N required <kind> argument(s): 'a', 'b', and 'c'" naming every required
// parameter of that kind that is still unbound.
void raise_missing(const Signature& signature, std::span<PyObject* const> bound, bool keyword_only,
                   std::size_t count) {
  // The count picks the noun: 1 gives "argument", 2 or more "arguments".
  std::string message =
      fill_message(messages::kMissingArguments,
                   {callable_text(signature), count, keyword_only ? "keyword" : "positional",
                    count == 1 ? "argument" : "arguments"});
  std::size_t written = 0;
  for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
    const Parameter& p = signature.parameters[i];
    // The same test by which check_missing counted, so the loop writes exactly `count` names. The
    // separators below rely on that to recognise the last one.
    if (p.keyword_only != keyword_only || !p.required || bound[i] != nullptr) continue;
    if (written > 0) {
      // Two names are joined without a comma: 'a' and 'b'. With three, the second name gets ", "
      // before it and the third, where written + 1 is 3, gets ", and ".
      if (count == 2) {
        message.append(" and ");
      } else {
        message.append(written + 1 == count ? ", and " : ", ");
      }
    }
    message.push_back('\'');
    message.append(p.name);
    message.push_back('\'');
    ++written;
  }
  set_type_error(message);
}

// Chooses between a range and a single number. With one required and one optional positional
// parameter, required is 1 and positional 2, so the range message is used; when the two are equal,
// one number is enough.
void raise_too_many_positional(const Signature& signature, std::size_t required,
                               std::size_t positional, Py_ssize_t given) {
  const std::string callable = callable_text(signature);
  const std::string_view verb = given == 1 ? "was" : "were";
  set_type_error(required < positional ? fill_message(messages::kTooManyPositionalRange,
                                                      {callable, required, positional, given, verb})
                                       : fill_message(messages::kTooManyPositional,
                                                      {callable, positional, given, verb}));
}

void raise_named(const Signature& signature, std::string_view message_template,
                 std::string_view name) {
  set_type_error(fill_message(message_template, {callable_text(signature), name}));
}

// Index of the parameter called `name`, or -1.
Py_ssize_t find_parameter(const Signature& signature, std::string_view name) {
  for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
    if (signature.parameters[i].name == name) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

// A keyword holding lone surrogates names no parameter. The message shows it as given: its
// surrogates travel through the filled text as their "surrogatepass" bytes.
void raise_unexpected_surrogate_keyword(const Signature& signature, PyObject* key) {
  // The failed UTF-8 conversion left an encode error pending. It is cleared before more
  // interpreter calls are made, and the TypeError set at the end takes its place.
  PyErr_Clear();
  PyRef bytes(PyUnicode_AsEncodedString(key, "utf-8", "surrogatepass"));
  // If this encoding fails too, its own error is already set and reaches the caller.
  if (!bytes) return;
  const std::string message = fill_message(
      messages::kUnexpectedKeyword,
      {callable_text(signature),
       std::string_view(PyBytes_AS_STRING(bytes.get()),
                        static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())))});
  // Decoding with the same handler turns the surrogate bytes back into the characters of the key.
  // A strict decode would reject them and the message would be lost.
  PyRef text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                  "surrogatepass"));
  if (text) PyErr_SetObject(PyExc_TypeError, text.get());
}

// Binds one keyword argument; false with the error set.
bool bind_keyword(const Signature& signature, PyObject* key, PyObject* value,
                  std::span<PyObject*> bound) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
  if (text == nullptr) {
    // No pending error means the key was not a str at all, since the conversion was never tried.
    // An encode error means lone surrogates; another error, such as lack of memory, passes through
    // unchanged.
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_TypeError, "keywords must be strings");
    } else if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
      raise_unexpected_surrogate_keyword(signature, key);
    }
    return false;
  }
  const std::string_view name(text, static_cast<std::size_t>(size));
  const Py_ssize_t index = find_parameter(signature, name);
  if (index < 0) {
    raise_named(signature, messages::kUnexpectedKeyword, name);
    return false;
  }
  // A filled slot means the parameter was already given by position or by an earlier keyword. This
  // works because bind_positional nulls the slots and runs before the keywords.
  if (bound[static_cast<std::size_t>(index)] != nullptr) {
    raise_named(signature, messages::kMultipleValues, name);
    return false;
  }
  // The slot borrows the value: no reference is taken, so the caller's arguments must outlive the
  // use of `bound`.
  bound[static_cast<std::size_t>(index)] = value;
  return true;
}

// Binds the positional arguments that have a parameter. A surplus is reported only after the
// keywords are bound, as the interpreter does: a keyword error comes first.
void bind_positional(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                     std::span<PyObject*> bound) {
  if (bound.size() != signature.parameters.size()) {
    base::internal_fault("argument binder given a slot count unlike its signature");
  }
  // Null is the mark of an unbound parameter that bind_keyword, check_missing and the later
  // conversions test, so stale pointers must not survive here.
  for (PyObject*& slot : bound) slot = nullptr;
  std::size_t i = 0;
  for (const Parameter& p : signature.parameters) {
    // Stops at the first keyword-only parameter, so a signature must list its positional
    // parameters first. The count is tested before args[i] is read, which also lets a null args
    // pass when nargs is 0.
    if (p.keyword_only || i == static_cast<std::size_t>(nargs)) break;
    bound[i] = args[i];
    ++i;
  }
}

bool check_positional_count(const Signature& signature, Py_ssize_t nargs) {
  std::size_t positional = 0;
  std::size_t required = 0;
  for (const Parameter& p : signature.parameters) {
    if (p.keyword_only) continue;
    ++positional;
    // Takes the position of the last required positional parameter, not a tally of the required
    // ones, so it is the smallest number of positional arguments that reaches them all.
    if (p.required) required = positional;
  }
  if (static_cast<std::size_t>(nargs) <= positional) return true;
  raise_too_many_positional(signature, required, positional, nargs);
  return false;
}

// After positional and keyword arguments are in place: reports missing required parameters,
// the positional ones first, as the interpreter does.
bool check_missing(const Signature& signature, std::span<PyObject* const> bound) {
  // The positional pass returns on its own error, so a call lacking both kinds hears only of the
  // positional ones.
  for (bool keyword_only : {false, true}) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
      const Parameter& p = signature.parameters[i];
      if (p.keyword_only == keyword_only && p.required && bound[i] == nullptr) ++count;
    }
    if (count > 0) {
      raise_missing(signature, bound, keyword_only, count);
      return false;
    }
  }
  return true;
}

}  // namespace

// Vectorcall form: the keyword values follow the positional ones in args, in the order of kwnames.
// nargs must be the plain positional count, free of flag bits, because it serves as an index. With
// nargs 2, the first keyword's value is args[2].
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> bound) {
  bind_positional(signature, args, nargs, bound);
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      if (!bind_keyword(signature, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], bound)) {
        return false;
      }
    }
  }
  // The surplus check comes first, so a call with too many positional arguments and a missing
  // keyword-only one reports the surplus.
  return check_positional_count(signature, nargs) && check_missing(signature, bound);
}

// Tuple and dict form, for constructors. It differs from the vectorcall form only in how the
// arguments are reached; the order of binding and checks is the same, so both give the same
// errors.
bool bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                    std::span<PyObject*> bound) {
  // Points straight at the tuple's item array, so positional arguments are read in place without a
  // copy. A null tuple counts as no arguments.
  PyObject* const* items = args != nullptr ? &PyTuple_GET_ITEM(args, 0) : nullptr;
  const Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  bind_positional(signature, items, nargs, bound);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next hands out borrowed references and needs the dict to keep its size during the
    // walk; bind_keyword only reads the key and stores the value pointer.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!bind_keyword(signature, key, value, bound)) return false;
    }
  }
  return check_positional_count(signature, nargs) && check_missing(signature, bound);
}

}  // namespace ovra::python
