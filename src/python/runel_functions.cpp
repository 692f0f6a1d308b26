// The Runel functions: compile_runel (a source compiled straight to Runel text),
// compile_runel_profile (the same road timed stage by stage) and canonicalize_runel_native (the
// canonical form of a Runel text, or its error as JSON). Everything between copying the source
// and building the answer runs with the interpreter lock released.
#include "python/runel_functions.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "core/compile.h"
#include "oxt/runel.h"
#include "oxt/runel_text_writer.h"
#include "oxt/validate.h"
#include "portable/runel_projection.h"
#include "python/compile_functions.h"
#include "python/convert.h"
#include "python/debug_text.h"
#include "python/entry.h"
#include "python/messages.h"
#include "python/py_ref.h"
#include "python/result_json.h"

namespace ovra::python {
namespace {

// The default options without the lookup records, which nothing on this road reads.
core::CompileOptions runel_compile_options() {
  core::CompileOptions options = core::default_compile_options();
  options.build_event_lookup = false;
  return options;
}

// ---- compile_runel ------------------------------------------------------------------------------

// (ok, bytes); takes the bytes object over, nullptr when it could not be made.
PyObject* pair(bool ok, PyObject* bytes) {
  if (bytes == nullptr) return nullptr;
  PyRef owned(bytes);
  return PyTuple_Pack(2, ok ? Py_True : Py_False, bytes);
}

PyObject* pair(bool ok, std::string_view bytes) {
  return pair(ok, PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// Releases a compile result (a large one takes a while) with the lock released.
void release_without_lock(core::CompileResult& compiled) {
  without_lock([&] { core::CompileResult dropped = std::move(compiled); });
}

// Sources from this size on have their text written straight into the answer.
constexpr std::size_t kLargeSourceBytes = 1 << 20;

PyObject* raise_encode_error(const oxt::RunelError& error) {
  raise_with_text(PyExc_RuntimeError, core::fill_message(messages::kEncodeRunel, {error.message}));
  return nullptr;
}

PyObject* compile_runel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<Text> source = source_text("compile_runel", args, nargs, kwnames);
  if (!source) return nullptr;
  const core::CompileOptions compile_options = runel_compile_options();
  const portable::RunelProjectionOptions options;
  // A large text is written straight into the answer's bytes, sized for the longest text the
  // writers give: memory it leaves untouched is never committed, and the object shrinks in
  // place (or by remapping) to the text, so the text is never copied. A small text is written
  // into a string and copied: cheaper than mapping a large block.
  const bool large = source->view().size() >= kLargeSourceBytes;
  const std::size_t room = options.limits.max_input_bytes;
  PyRef bytes;
  if (large) {
    bytes = PyRef(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room)));
    if (!bytes) return nullptr;
  }
  std::string held;  // a small text
  // The text's length or the encoder's error; none when the compile has errors.
  std::optional<std::expected<std::size_t, oxt::RunelError>> written;
  core::CompileResult compiled;  // the whole road's, kept only for its errors
  without_lock([&] {
    const std::span<char> out = large ? std::span<char>(PyBytes_AS_STRING(bytes.get()), room)
                                      : std::span<char>();
    {
      // The one-pass road first: the source compiled and written binding by binding.
      std::optional<oxt::RunelTextWriter> writer;
      if (large) {
        writer.emplace(options.limits, out);
      } else {
        writer.emplace(options.limits);
      }
      written = portable::compile_source_runel_one_pass(source->view(), compile_options, options,
                                                        *writer);
      if (written && *written && !large) held = writer->take_text();
      if (written) return;
    }
    compiled = core::compile(std::move(*source).take(), compile_options);
    if (!compiled.errors.empty()) return;
    if (large) {
      written = portable::encode_native_events_runel_into(compiled.events, options, out);
    } else if (auto text = portable::encode_native_events_runel(compiled.events, options)) {
      held = std::move(*text);
      written = held.size();
    } else {
      written = std::unexpected(std::move(text.error()));
    }
    compiled = core::CompileResult{};  // released here, without the lock
  });
  if (!written) {
    // Only the errors: warnings never reach this answer.
    PyObject* json = diagnostic_list_json(compiled.errors, messages::kSerializeCompileDiagnostics);
    release_without_lock(compiled);
    return pair(false, json);
  }
  if (!*written) return raise_encode_error(written->error());
  if (!large) return pair(true, std::string_view(held));
  PyObject* object = bytes.release();
  if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(**written)) < 0) return nullptr;
  return pair(true, object);
}

// ---- compile_runel_profile ----------------------------------------------------------------------

struct RunelProfile {
  std::uint64_t compile_ns = 0;
  std::uint64_t projection_ns = 0;
  std::uint64_t validation_ns = 0;
  std::uint64_t encoding_ns = 0;
  std::uint64_t records = 0;
  std::uint64_t encoded_bytes = 0;
};

// Optional values of a finding in debug notation: None or Some(value).
void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out.append("None");
    return;
  }
  out.append("Some(");
  append_debug_quoted(out, *text);
  out.push_back(')');
}

void append_optional(std::string& out, const std::optional<std::uint64_t>& number) {
  if (!number) {
    out.append("None");
    return;
  }
  out.append("Some(");
  out.append(std::to_string(*number));
  out.push_back(')');
}

// "[Diagnostic { code: ..., message: ..., record: ..., ... }, ...]".
std::string findings_debug(const std::vector<oxt::OxtDiagnostic>& findings) {
  std::string out = "[";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const oxt::OxtDiagnostic& d = findings[i];
    if (i > 0) out.append(", ");
    out.append("Diagnostic { code: ");
    append_debug_quoted(out, d.code);
    out.append(", message: ");
    append_debug_quoted(out, d.message);
    out.append(", record: ");
    append_optional(out, d.record);
    out.append(", path: ");
    append_optional(out, d.path);
    out.append(", field: ");
    append_optional(out, d.field);
    out.append(", first_record: ");
    append_optional(out, d.first_record);
    out.append(", required_path: ");
    append_optional(out, d.required_path);
    out.append(", counter: ");
    append_optional(out, d.counter);
    out.append(", observed: ");
    append_optional(out, d.observed);
    out.append(", limit: ");
    append_optional(out, d.limit);
    out.append(" }");
  }
  out.push_back(']');
  return out;
}

std::expected<RunelProfile, std::string> compile_runel_for_profile(std::string source) {
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  };
  RunelProfile profile;
  Clock::time_point start = Clock::now();
  core::CompileResult compiled = core::compile(std::move(source), runel_compile_options());
  profile.compile_ns = since(start);
  if (!compiled.errors.empty()) return std::unexpected(std::string(messages::kProfileInvalidInput));
  // The body is what compile_runel writes: header-plane events are elements of header fields,
  // whose own events the header record alone gives, so in the path plane they would stand
  // without their parents.
  std::erase_if(compiled.events, [](const core::NativeEvent& e) {
    return e.source_plane() == core::SourcePlane::kHeader;
  });

  start = Clock::now();
  const std::vector<oxt::OxtEvent> events = portable::project_events_typed(compiled.events);
  profile.projection_ns = since(start);
  profile.records = events.size();

  start = Clock::now();
  const oxt::OxtValidationResult validation =
      oxt::validate_oxt_events(events, oxt::kDefaultProfile, std::nullopt, oxt::default_oxt_limits());
  profile.validation_ns = since(start);
  if (!validation.ok) {
    return std::unexpected(core::fill_message(messages::kProfileValidationFailed,
                                              {findings_debug(validation.diagnostics)}));
  }

  start = Clock::now();
  auto runel = oxt::encode_runel_events(events, std::nullopt, std::nullopt,
                                        oxt::default_oxt_limits());
  profile.encoding_ns = since(start);
  if (!runel) {
    return std::unexpected(
        core::fill_message(messages::kEncodeRunel, {oxt::runel_error_display(runel.error())}));
  }
  profile.encoded_bytes = runel->size();
  return profile;
}

PyObject* compile_runel_profile(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  std::optional<std::string> source =
      source_argument("compile_runel_profile", args, nargs, kwnames);
  if (!source) return nullptr;
  auto profile = without_lock([&] { return compile_runel_for_profile(std::move(*source)); });
  if (!profile) {
    raise_with_text(PyExc_RuntimeError, profile.error());
    return nullptr;
  }
  return Py_BuildValue("(KKKKKK)", static_cast<unsigned long long>(profile->compile_ns),
                       static_cast<unsigned long long>(profile->projection_ns),
                       static_cast<unsigned long long>(profile->validation_ns),
                       static_cast<unsigned long long>(profile->encoding_ns),
                       static_cast<unsigned long long>(profile->records),
                       static_cast<unsigned long long>(profile->encoded_bytes));
}

// ---- canonicalize_runel_native ------------------------------------------------------------------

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

PyObject* canonicalize_runel_native(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  std::optional<std::string> source =
      source_argument("canonicalize_runel_native", args, nargs, kwnames);
  if (!source) return nullptr;
  std::optional<std::expected<std::string, base::JsonWriteError>> error_json;
  std::expected<std::string, oxt::RunelError> canonical = without_lock([&] {
    auto out = oxt::canonicalize_runel_default(*source);
    if (!out) error_json = runel_error_json(out.error());
    return out;
  });
  if (canonical) return pair(true, std::string_view(*canonical));
  if (!*error_json) {
    raise_with_text(PyExc_RuntimeError,
                    core::fill_message(messages::kSerializeRunelError,
                                       {base::json_write_error_text(error_json->error())}));
    return nullptr;
  }
  return pair(false, std::string_view(**error_json));
}

constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kCompileRunel = {"compile_runel", fastcall_function<compile_runel>(), kFastcall,
                             "compile_runel(source)\n--\n\n"};
PyMethodDef kCompileRunelProfile = {
    "compile_runel_profile", fastcall_function<compile_runel_profile>(), kFastcall,
    "compile_runel_profile(source)\n--\n\n"
    "Attribute the valid-input Runel path without including Python call overhead.\n\n"
    "Validation and encoding operate on the same resident records. Encoding uses\n"
    "the public OXT entry point and therefore includes its own validation pass;\n"
    "subtracting the independent validation median in the harness gives an\n"
    "approximate wire-emission remainder."};
PyMethodDef kCanonicalizeRunelNative = {"canonicalize_runel_native",
                                        fastcall_function<canonicalize_runel_native>(), kFastcall,
                                        "canonicalize_runel_native(source)\n--\n\n"};

}  // namespace

bool add_compile_runel(PyObject* module) { return add_function(module, &kCompileRunel); }
bool add_compile_runel_profile(PyObject* module) {
  return add_function(module, &kCompileRunelProfile);
}
bool add_canonicalize_runel_native(PyObject* module) {
  return add_function(module, &kCanonicalizeRunelNative);
}

}  // namespace ovra::python
