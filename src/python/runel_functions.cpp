// canonicalize_runel_native: the source is copied with the interpreter lock held, canonicalized
// with it released, and answered as (True, canonical text) or (False, the Runel error as JSON).
#include "python/runel_functions.h"

#include <string>

#include "base/json_writer.h"
#include "core/diagnostic.h"
#include "oxt/runel.h"
#include "python/argument_fields.h"
#include "python/binder.h"
#include "python/convert.h"
#include "python/entry.h"
#include "python/module_add.h"
#include "python/py_ref.h"

namespace ovra::python {
namespace {

constexpr Parameter kSourceParameters[] = {{"source"}};

// {"code","message","line"}: the message is the error's display text, the line null when the
// error knows none.
std::expected<std::string, base::JsonWriteError> runel_error_json(const oxt::RunelError& error) {
  base::JsonWriter w;
  w.begin_object();
  w.write_key("code");
  w.write_string(error.code);
  w.write_key("message");
  w.write_string(oxt::runel_error_display(error));
  w.write_key("line");
  w.write_uint_or_null(error.line);
  w.end_object();
  return std::move(w).finish();
}

PyObject* pair(bool ok, std::string_view bytes) {
  PyRef data(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
  if (!data) return nullptr;
  return PyTuple_Pack(2, ok ? Py_True : Py_False, data.get());
}

PyObject* canonicalize_runel_native(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  std::string source;
  const ArgumentTarget fields[] = {&source};
  if (!bind_fields(Signature{"canonicalize_runel_native", kSourceParameters}, args, nargs, kwnames,
                   fields)) {
    return nullptr;
  }
  std::optional<std::expected<std::string, base::JsonWriteError>> error_json;
  std::expected<std::string, oxt::RunelError> canonical = without_lock([&] {
    auto out = oxt::canonicalize_runel_default(source);
    if (!out) error_json = runel_error_json(out.error());
    return out;
  });
  if (canonical) return pair(true, *canonical);
  if (!*error_json) {
    raise_with_text(PyExc_RuntimeError,
                    core::fill_message(messages::kSerializeRunelError,
                                       {base::json_write_error_text(error_json->error())}));
    return nullptr;
  }
  return pair(false, **error_json);
}

PyMethodDef kCanonicalizeRunelNative = {
    "canonicalize_runel_native", fastcall_function<canonicalize_runel_native>(),
    METH_FASTCALL | METH_KEYWORDS, "canonicalize_runel_native(source)\n--\n\n"};

}  // namespace

bool add_canonicalize_runel_native(PyObject* module) {
  return add_function(module, &kCanonicalizeRunelNative);
}

}  // namespace ovra::python
