// canonicalize_native(source): the source is copied with the interpreter lock held and rewritten
// in canonical text with it released; any finding makes the answer (False, a JSON array).
#include "python/canonical_function.h"

#include <string>
#include <utility>

#include "canonical/canonical.h"
#include "python/argument_fields.h"
#include "python/binder.h"
#include "python/entry.h"
#include "python/messages.h"
#include "python/module_add.h"
#include "python/py_ref.h"
#include "python/result_json.h"

namespace ovra::python {
namespace {

constexpr Parameter kParameters[] = {{"source"}};
constexpr Signature kSignature{"canonicalize_native", kParameters};

// Takes over the one reference to bytes. A null bytes means the step that should have made it
// failed, so nullptr is passed on instead of a tuple. PyTuple_Pack adds its own reference, so once
// owned drops the first one the tuple is the only holder.
PyObject* pair(bool ok, PyObject* bytes) {
  if (bytes == nullptr) return nullptr;
  PyRef owned(bytes);
  return PyTuple_Pack(2, ok ? Py_True : Py_False, owned.get());
}

PyObject* canonicalize_native(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  std::string source;
  const ArgumentTarget fields[] = {&source};
  if (!bind_fields(kSignature, args, nargs, kwnames, fields)) return nullptr;
  canonical::CanonicalizeResult result = without_lock([&] {
    canonical::CanonicalizeResult made = canonical::canonicalize_source(source);
    // The rewrite has returned, so the input text is no longer needed. Swapping it with an empty
    // string frees its buffer here, while the lock is still released, rather than at the end of
    // the function with the lock held.
    std::string().swap(source);
    return made;
  });
  // A single diagnostic is enough to discard result.text, so a caller never receives canonical
  // text together with findings.
  if (!result.diagnostics.empty()) {
    return pair(false,
                diagnostic_list_json(result.diagnostics, messages::kSerializeCanonicalDiagnostics));
  }
  return pair(true, PyBytes_FromStringAndSize(result.text.data(),
                                              static_cast<Py_ssize_t>(result.text.size())));
}

PyMethodDef kCanonicalizeNative = {"canonicalize_native", fastcall_function<canonicalize_native>(),
                                   METH_FASTCALL | METH_KEYWORDS,
                                   "canonicalize_native(source)\n--\n\n"};

}  // namespace

bool add_canonicalize_native(PyObject* module) {
  return add_function(module, &kCanonicalizeNative);
}

}  // namespace ovra::python
