// The classes of a compile's result: Position, Span, Diagnostic, Event and CompileResult, with
// the records behind them and the engine's ways to make instances.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic.h"
#include "python/native_class.h"

namespace ovra::python {

struct DiagnosticRecord {
  std::string code;
  std::string message;
  std::optional<std::string> path;
  std::optional<core::Span> span;
  std::optional<std::string> phase;  // a phase label

  friend bool operator==(const DiagnosticRecord&, const DiagnosticRecord&) = default;
};

struct EventRecord {
  std::string path;  // native path text
  std::string key;
  std::string source_plane;  // "body" or "header" when made by the engine
  std::optional<std::string> datatype;
  std::string value_type;  // a value kind name, never "TypedValue" when made by the engine
  std::optional<std::string> structural_id;
  core::Span span;

  friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

// Three owned references to tuples: events, warnings, errors. Null only after a cycle clear.
struct CompileResultRecord {
  PyObject* events = nullptr;
  PyObject* warnings = nullptr;
  PyObject* errors = nullptr;

  CompileResultRecord() = default;
  CompileResultRecord(PyRef e, PyRef w, PyRef x)
      : events(e.release()), warnings(w.release()), errors(x.release()) {}
  CompileResultRecord(CompileResultRecord&& other) noexcept
      : events(std::exchange(other.events, nullptr)),
        warnings(std::exchange(other.warnings, nullptr)),
        errors(std::exchange(other.errors, nullptr)) {}
  CompileResultRecord& operator=(CompileResultRecord&&) = delete;
  ~CompileResultRecord() {
    release_reference(events);
    release_reference(warnings);
    release_reference(errors);
  }
};

struct PositionClass {
  using Record = core::Position;
  static constexpr std::string_view kName = "Position";
  static ClassSpec spec();
  static void hash_fields(ValueHasher& hasher, const Record& r);
};

struct SpanClass {
  using Record = core::Span;
  static constexpr std::string_view kName = "Span";
  static ClassSpec spec();
  static void hash_fields(ValueHasher& hasher, const Record& r) { hasher.add_span(r); }
};

struct DiagnosticClass {
  using Record = DiagnosticRecord;
  static constexpr std::string_view kName = "Diagnostic";
  static ClassSpec spec();
  static void hash_fields(ValueHasher& hasher, const Record& r);
};

struct EventClass {
  using Record = EventRecord;
  static constexpr std::string_view kName = "Event";
  static ClassSpec spec();
  static void hash_fields(ValueHasher& hasher, const Record& r);
};

struct CompileResultClass {
  using Record = CompileResultRecord;
  static constexpr std::string_view kName = "CompileResult";
  static ClassSpec spec();
};

// The wrapper family for the engine-made instances.
inline PyRef new_diagnostic_object(DiagnosticRecord&& record) {
  return wrap<DiagnosticClass>(std::move(record));
}
inline PyRef new_event_object(EventRecord&& record) { return wrap<EventClass>(std::move(record)); }
// Takes the three tuples.
PyRef new_compile_result_object(PyRef events, PyRef warnings, PyRef errors);

}  // namespace ovra::python
