// compile_json, compile_cts_json, compile_packed and compile_native: the source is copied with
// the interpreter lock held, compiled (and, for the JSON forms, written) with it released, and
// turned into Python objects once it is held again; a short source keeps the lock throughout.
#include "python/compile_functions.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/compile.h"
#include "python/argument_fields.h"
#include "python/binder.h"
#include "python/compile_classes.h"
#include "python/convert.h"
#include "python/cts_options.h"
#include "python/event_fields.h"
#include "python/phase_label.h"
#include "python/result_json.h"

namespace ovra::python {
namespace {

// ---- Python objects ---------------------------------------------------------------------------

// Per-call cache of the few texts that repeat on every event (planes, kind names), so each is
// one shared str instead of one per event.
class TextCache {
 public:
  PyObject* get(std::string_view text) {
    for (const auto& [key, object] : entries_) {
      if (key.data() == text.data() && key.size() == text.size()) return object.get();
    }
    PyRef object = new_text(text);
    if (!object) return nullptr;
    entries_.emplace_back(text, std::move(object));
    return entries_.back().second.get();
  }

 private:
  std::vector<std::pair<std::string_view, PyRef>> entries_;
};

PyRef optional_text_object(const std::optional<std::string>& text) {
  if (!text) return PyRef::borrow(Py_None);
  return new_text(*text);
}

// A tuple of strings, ints and None (or of such tuples) can take part in no cycle; dropping it
// from the collector's lists at once spares every later collection from walking it.
PyRef untracked(PyRef tuple) {
  if (tuple && PyObject_GC_IsTracked(tuple.get())) PyObject_GC_UnTrack(tuple.get());
  return tuple;
}

// Fills a new tuple from owned items; empty PyRef when any item is missing (its error is set).
PyRef tuple_of(std::initializer_list<PyObject*> items) {
  PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  bool complete = true;
  for (PyObject* item : items) {
    if (item == nullptr) complete = false;
    if (tuple && item != nullptr) {
      PyTuple_SET_ITEM(tuple.get(), i, item);
    } else {
      Py_XDECREF(item);
    }
    ++i;
  }
  if (!complete) return PyRef();
  return untracked(std::move(tuple));
}

// The span as a tuple of six ints. Spans mostly start and end on one line, often the line of
// the span before: an equal line number takes the int already made for it (from `previous`, the
// tuple of `previous_span`, when given) instead of a new one.
PyRef span_tuple(const core::Span& s, PyObject* previous = nullptr,
                 const core::Span& previous_span = core::kOriginSpan) {
  PyObject* tuple = PyTuple_New(6);
  if (tuple == nullptr) return PyRef();
  PyRef owner(tuple);
  PyObject* start_line = nullptr;
  if (previous != nullptr && s.start.line == previous_span.start.line) {
    start_line = Py_NewRef(PyTuple_GET_ITEM(previous, 0));
  } else if (previous != nullptr && s.start.line == previous_span.end.line) {
    start_line = Py_NewRef(PyTuple_GET_ITEM(previous, 3));
  } else {
    start_line = PyLong_FromUnsignedLongLong(s.start.line);
  }
  if (start_line == nullptr) return PyRef();
  PyTuple_SET_ITEM(tuple, 0, start_line);
  PyObject* end_line =
      s.end.line == s.start.line ? Py_NewRef(start_line) : PyLong_FromUnsignedLongLong(s.end.line);
  if (end_line == nullptr) return PyRef();
  PyTuple_SET_ITEM(tuple, 3, end_line);
  const std::pair<Py_ssize_t, std::uint64_t> others[] = {
      {1, s.start.column}, {2, s.start.offset}, {4, s.end.column}, {5, s.end.offset}};
  for (const auto& [index, value] : others) {
    PyObject* number = PyLong_FromUnsignedLongLong(value);
    if (number == nullptr) return PyRef();
    PyTuple_SET_ITEM(tuple, index, number);
  }
  return untracked(std::move(owner));
}

// Shared strs for the short texts that recur from event to event (member keys, element
// positions, datatypes; the codes and phases of findings): a small direct-mapped table, so a text
// met again is one more reference to the str made for it before instead of a new str.
class RecurringTexts {
 public:
  RecurringTexts() : slots_(kSlots) {}

  // A new reference, or nullptr with the error set.
  PyObject* get(std::string_view text) {
    if (text.size() > kMaxSize) return new_text(text).release();
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    Slot& slot = slots_[hash % kSlots];
    if (slot.object && slot.size == text.size() &&
        std::memcmp(slot.bytes, text.data(), text.size()) == 0) {
      return Py_NewRef(slot.object.get());
    }
    PyRef object = new_text(text);
    if (!object) return nullptr;
    slot.size = static_cast<std::uint8_t>(text.size());
    std::memcpy(slot.bytes, text.data(), text.size());
    slot.object = std::move(object);
    return Py_NewRef(slot.object.get());
  }

 private:
  static constexpr std::size_t kSlots = 512;
  static constexpr std::size_t kMaxSize = 23;
  struct Slot {
    PyRef object;
    std::uint8_t size = 0;
    char bytes[kMaxSize];
  };
  std::vector<Slot> slots_;
};

// The path texts of a result's events. The engine's lookup records hold them already when they
// were built with their texts (one per event, none empty: a path text starts with "$"); they are
// read, or moved out for the native form, instead of being written again from the steps.
class EventPaths {
 public:
  explicit EventPaths(core::CompileResult& result)
      : lookups_(result.event_lookups.size() == result.events.size() ? &result.event_lookups
                                                                     : nullptr) {}

  // The text of event `i`, valid until the next call.
  std::string_view view(std::size_t i, const core::NativeEvent& e) {
    if (lookups_ != nullptr && !(*lookups_)[i].path.empty()) return (*lookups_)[i].path;
    return built_.text_of(e.path);
  }

  std::string take(std::size_t i, const core::NativeEvent& e) {
    if (lookups_ != nullptr && !(*lookups_)[i].path.empty()) return std::move((*lookups_)[i].path);
    return std::string(built_.text_of(e.path));
  }

 private:
  std::vector<core::EventLookupRecord>* lookups_;
  PathTextBuilder built_;
};

// What consecutive packed events share: every event of one binding carries that binding's span,
// so its span tuple is made once and shared; the numbers of a span often repeat those of the
// one before (the same line), so an equal number reuses that int.
struct PackState {
  explicit PackState(core::CompileResult& result) : paths(result) {}

  EventPaths paths;
  TextCache texts;
  RecurringTexts keys;
  core::Span last_span;
  PyRef last_span_tuple;

  PyObject* span_for(const core::Span& span) {
    if (!last_span_tuple || !(span == last_span)) {
      PyRef made = span_tuple(span, last_span_tuple.get(), last_span);
      if (!made) return nullptr;
      last_span_tuple = std::move(made);
      last_span = span;
    }
    return Py_NewRef(last_span_tuple.get());
  }
};

PyRef packed_event(std::size_t i, const core::NativeEvent& e, PackState& state) {
  const std::string_view path = state.paths.view(i, e);
  PyObject* plane = state.texts.get(core::source_plane_name(e.source_plane));
  PyObject* kind = state.texts.get(event_value_type(*e.value));
  return tuple_of({new_text(path).release(), state.keys.get(e.key), Py_XNewRef(plane),
                   e.datatype ? state.keys.get(*e.datatype) : Py_NewRef(Py_None), Py_XNewRef(kind),
                   optional_text_object(e.identity).release(), state.span_for(e.span)});
}

// Codes and phase names repeat from finding to finding: `names` shares one str for each.
PyRef packed_diagnostic(const core::Diagnostic& d, RecurringTexts& names) {
  std::optional<std::string_view> phase = phase_for_code(d);
  return tuple_of({names.get(d.code), new_text(d.message).release(),
                   optional_text_object(d.path).release(),
                   d.span ? span_tuple(*d.span).release() : Py_NewRef(Py_None),
                   phase ? names.get(*phase) : Py_NewRef(Py_None)});
}

DiagnosticRecord diagnostic_record(core::Diagnostic&& d) {
  std::optional<std::string_view> phase = phase_for_code(d);
  DiagnosticRecord record{std::move(d.code), std::move(d.message), std::move(d.path), d.span,
                          std::nullopt};
  if (phase) record.phase.emplace(*phase);
  return record;
}

EventRecord event_record(std::size_t i, core::NativeEvent&& e, EventPaths& paths) {
  EventRecord record;
  record.path = paths.take(i, e);
  record.key = std::move(e.key);
  record.source_plane = core::source_plane_name(e.source_plane);
  record.datatype = std::move(e.datatype);
  record.value_type = event_value_type(*e.value);
  record.structural_id = std::move(e.identity);
  record.span = e.span;
  return record;
}

// A list (packed) or tuple (native) built from `items` by `make`; empty PyRef on failure.
template <bool AsTuple, typename Items, typename Make>
PyRef sequence_of(Items& items, Make&& make) {
  const auto size = static_cast<Py_ssize_t>(items.size());
  PyRef sequence(AsTuple ? PyTuple_New(size) : PyList_New(size));
  if (!sequence) return sequence;
  Py_ssize_t i = 0;
  for (auto& item : items) {
    PyRef object = make(item);
    if (!object) return PyRef();
    if constexpr (AsTuple) {
      PyTuple_SET_ITEM(sequence.get(), i++, object.release());
    } else {
      PyList_SET_ITEM(sequence.get(), i++, object.release());
    }
  }
  return sequence;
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
  if (nargs != 1 || kwnames != nullptr || !PyUnicode_Check(args[0])) return false;
  Py_ssize_t size = 0;
  if (PyUnicode_AsUTF8AndSize(args[0], &size) == nullptr) {
    PyErr_Clear();
    return false;
  }
  return size < kShortSourceBytes;
}

// A function taking a source first, run with the lock kept throughout for a short source.
template <FastcallBody Body>
PyObject* source_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  ShortWorkScope short_work(short_source_given(args, nargs, kwnames));
  return Body(self, args, nargs, kwnames);
}

core::CompileResult compile_for_python(std::string source) {
  static const core::CompileOptions options = core::default_compile_options();
  return without_lock([&] { return core::compile(std::move(source), options); });
}

// Releases a compile result (a large one takes a while) with the lock released.
void release_without_lock(core::CompileResult& result) {
  without_lock([&] { core::CompileResult dropped = std::move(result); });
}

PyObject* compile_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<std::string> source = source_argument("compile_json", args, nargs, kwnames);
  if (!source) return nullptr;
  return compile_json_result(std::move(*source), core::default_compile_options(),
                             messages::kSerializeCompileResult);
}

PyObject* packed_result(core::CompileResult& result) {
  PackState state(result);
  std::size_t i = 0;
  PyRef events = sequence_of<false>(
      result.events, [&](const core::NativeEvent& e) { return packed_event(i++, e, state); });
  if (!events) return nullptr;
  auto diagnostic = [&](const core::Diagnostic& d) { return packed_diagnostic(d, state.keys); };
  PyRef warnings = sequence_of<false>(result.warnings, diagnostic);
  if (!warnings) return nullptr;
  PyRef errors = sequence_of<false>(result.errors, diagnostic);
  if (!errors) return nullptr;
  return PyTuple_Pack(3, events.get(), warnings.get(), errors.get());
}

PyObject* native_result(core::CompileResult& result) {
  EventPaths paths(result);
  std::size_t i = 0;
  PyRef events = sequence_of<true>(result.events, [&](core::NativeEvent& e) {
    return new_event_object(event_record(i++, std::move(e), paths));
  });
  if (!events) return nullptr;
  auto diagnostic = [](core::Diagnostic& d) {
    return new_diagnostic_object(diagnostic_record(std::move(d)));
  };
  PyRef warnings = sequence_of<true>(result.warnings, diagnostic);
  if (!warnings) return nullptr;
  PyRef errors = sequence_of<true>(result.errors, diagnostic);
  if (!errors) return nullptr;
  return new_compile_result_object(std::move(events), std::move(warnings), std::move(errors))
      .release();
}

PyObject* compile_packed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<std::string> source = source_argument("compile_packed", args, nargs, kwnames);
  if (!source) return nullptr;
  core::CompileResult result = compile_for_python(std::move(*source));
  PyObject* packed = packed_result(result);
  release_without_lock(result);
  return packed;
}

PyObject* compile_native(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<std::string> source = source_argument("compile_native", args, nargs, kwnames);
  if (!source) return nullptr;
  core::CompileResult result = compile_for_python(std::move(*source));
  PyObject* native = native_result(result);
  release_without_lock(result);
  return native;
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
  return compile_json_result(std::move(owned_source), *options, messages::kSerializeCtsResult);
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

std::optional<std::string> source_argument(std::string_view function, PyObject* const* args,
                                           Py_ssize_t nargs, PyObject* kwnames) {
  // The usual call, one str by position, needs no binder; any failure is left to the binder,
  // which reports it with its note.
  if (nargs == 1 && kwnames == nullptr && PyUnicode_Check(args[0])) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(args[0], &size)) {
      return std::string(text, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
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
