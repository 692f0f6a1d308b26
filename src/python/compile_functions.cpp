// compile_json, compile_cts_json, compile_packed and compile_native: the source is read in place
// where it is the call's one str given by position (else copied with the interpreter lock held)
// and compiled (and, for the JSON forms, written) with the lock released, copied only where the
// whole-source road takes it; the packed and native objects are made with the lock held, a buffer
// of events at a time while the one-pass road reads, or from the finished result. A short source
// keeps the lock throughout.
#include "python/compile_functions.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/compile.h"
#include "python/argument_fields.h"
#include "python/binder.h"
#include "python/compile_objects.h"
#include "python/convert.h"
#include "python/cts_options.h"
#include "python/result_json.h"

namespace ovra::python {
namespace {

// The UTF-8 form of the usual call's one str, given by position: it lives as long as the str,
// which the caller holds for the call and which never changes, so it is read in place, also
// without the lock. nullopt for any other call, or where the form cannot be made; the error is
// then left for the binder, which reports it with its note.
std::optional<std::string_view> positional_source(PyObject* const* args, Py_ssize_t nargs,
                                                  PyObject* kwnames) {
  if (nargs != 1 || kwnames != nullptr || !PyUnicode_Check(args[0])) return std::nullopt;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(args[0], &size);
  if (text == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(text, static_cast<std::size_t>(size));
}

// ---- The functions ----------------------------------------------------------------------------

// Sources shorter than this are compiled, converted and released with the interpreter lock
// held. The slowest short inputs measured (lists of nested objects, deep nesting) compile in
// under 0.7 ms at this size, well inside the interpreter's 5 ms switch interval; a released
// compile hands the lock over and back three times, about 0.5 us together when no other thread
// waits, and up to a switch interval each when one does, which dominates a call on a document of
// a few hundred bytes.
constexpr Py_ssize_t kShortSourceBytes = 4096;

// True for a call given only a source, by position, as a str whose UTF-8 form is short: other
// arguments (a limits file) could be long work of their own. Any failure here is left for the
// function's own argument check to report.
bool short_source_given(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const std::optional<std::string_view> source = positional_source(args, nargs, kwnames);
  return source && source->size() < static_cast<std::size_t>(kShortSourceBytes);
}

// A function taking a source first, run with the lock kept throughout for a short source.
template <FastcallBody Body>
PyObject* source_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  ShortWorkScope short_work(short_source_given(args, nargs, kwnames));
  return Body(self, args, nargs, kwnames);
}

// The options of the functions that take only a source, made once.
const core::CompileOptions& default_options() {
  static const core::CompileOptions options = core::default_compile_options();
  return options;
}

// The whole-source compile of a source the one-pass road declined as `declined` tells, with
// only the parts its objects are made from kept.
core::CompileResult compile_for_objects(Text source, const core::OnePassOutcome& declined) {
  return without_lock([&] {
    core::CompileResult result =
        declined.repeated_key
            ? core::compile_after_repeat(std::move(source).take(), default_options())
            : core::compile(std::move(source).take(), default_options());
    release_unread_parts(result);
    return result;
  });
}

// Releases a compile result (a large one takes a while) with the lock released.
void release_without_lock(core::CompileResult& result) {
  without_lock([&] { core::CompileResult dropped = std::move(result); });
}

PyObject* compile_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<Text> source = source_text("compile_json", args, nargs, kwnames);
  if (!source) return nullptr;
  return compile_json_result(std::move(*source), default_options(),
                             messages::kSerializeCompileResult);
}

// compile_packed and compile_native: the one-pass road makes the objects as it reads the source;
// a source it declines (a finding, a shape it does not follow) is compiled whole and its result
// converted.
PyObject* compile_objects(std::string_view function, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames, ObjectForm form) {
  std::optional<Text> source = source_text(function, args, nargs, kwnames);
  if (!source) return nullptr;
  core::OnePassOutcome declined;
  if (PyObject* objects = one_pass_objects(source->view(), default_options(), form, &declined)) {
    return objects;
  }
  if (PyErr_Occurred()) return nullptr;
  core::CompileResult result = compile_for_objects(std::move(*source), declined);
  PyObject* made = form == ObjectForm::kPacked ? packed_result(result) : native_result(result);
  release_without_lock(result);
  return made;
}

PyObject* compile_packed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return compile_objects("compile_packed", args, nargs, kwnames, ObjectForm::kPacked);
}

PyObject* compile_native(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return compile_objects("compile_native", args, nargs, kwnames, ObjectForm::kNative);
}

constexpr Parameter kCtsParameters[] = {
    {"source"},
    {"mode", false},
    {"datatype_policy", false},
    {"rich", false},
    {"limits_source", false},
    {"max_attribute_depth", false},
    {"max_separator_depth", false},
    {"max_generic_depth", false},
    {"max_events", false},
};
constexpr Signature kCtsSignature{"compile_cts_json", kCtsParameters};

PyObject* compile_cts_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string owned_source;
  CtsOptionRecord record;
  const ArgumentTarget fields[] = {&owned_source,
                                   &record.mode,
                                   &record.datatype_policy,
                                   &record.rich,
                                   &record.limits_source,
                                   &record.max_attribute_depth,
                                   &record.max_separator_depth,
                                   &record.max_generic_depth,
                                   &record.max_events};
  if (!bind_fields(kCtsSignature, args, nargs, kwnames, fields)) return nullptr;

  std::expected<core::CompileOptions, std::string> options =
      without_lock([&] { return build_cts_options(record); });
  if (!options) {
    raise_with_text(PyExc_RuntimeError, options.error());
    return nullptr;
  }
  return compile_json_result(Text(std::move(owned_source)), *options,
                             messages::kSerializeCtsResult);
}

constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kCompileJson = {"compile_json", fastcall_function<source_function<compile_json>>(),
                            kFastcall, "compile_json(source)\n--\n\n"};
PyMethodDef kCompileCtsJson = {
    "compile_cts_json", fastcall_function<source_function<compile_cts_json>>(), kFastcall,
    "compile_cts_json(source, mode=None, datatype_policy=None, rich=False, limits_source=None, "
    "max_attribute_depth=None, max_separator_depth=None, max_generic_depth=None, "
    "max_events=None)\n--\n\n"};
PyMethodDef kCompilePacked = {"compile_packed",
                              fastcall_function<source_function<compile_packed>>(), kFastcall,
                              "compile_packed(source)\n--\n\n"};
PyMethodDef kCompileNative = {"compile_native",
                              fastcall_function<source_function<compile_native>>(), kFastcall,
                              "compile_native(source)\n--\n\n"};

}  // namespace

// The source of a call that takes only a source: the usual call's str read in place (a road that
// must own the source copies it then), any other bound into a copy.
std::optional<Text> source_text(std::string_view function, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames) {
  if (std::optional<std::string_view> source = positional_source(args, nargs, kwnames)) {
    return Text(*source);
  }
  std::optional<std::string> source = source_argument(function, args, nargs, kwnames);
  if (!source) return std::nullopt;
  return Text(std::move(*source));
}

std::optional<std::string> source_argument(std::string_view function, PyObject* const* args,
                                           Py_ssize_t nargs, PyObject* kwnames) {
  // The usual call, one str by position, needs no binder; any failure is left to the binder,
  // which reports it with its note.
  if (std::optional<std::string_view> source = positional_source(args, nargs, kwnames)) {
    return std::string(*source);
  }
  static constexpr Parameter kSourceParameters[] = {{"source"}};
  std::string source;
  const ArgumentTarget fields[] = {&source};
  if (!bind_fields(Signature{function, kSourceParameters}, args, nargs, kwnames, fields)) {
    return std::nullopt;
  }
  return source;
}

bool add_compile_json(PyObject* module) { return add_function(module, &kCompileJson); }
bool add_compile_cts_json(PyObject* module) { return add_function(module, &kCompileCtsJson); }
bool add_compile_packed(PyObject* module) { return add_function(module, &kCompilePacked); }
bool add_compile_native(PyObject* module) { return add_function(module, &kCompileNative); }

}  // namespace ovra::python
