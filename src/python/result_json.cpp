// Compile results as compact JSON bytes. The layout is fixed, so each event is put down as its
// literal punctuation around escaped texts and digits, into room checked once per event; the
// bytes object is sized from an estimate and only regrown (under the lock) when it runs short.
#include "python/result_json.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "base/json_writer.h"
#include "core/progressive/event_json.h"
#include "core/progressive/one_pass_json.h"
#include "python/entry.h"
#include "python/event_fields.h"
#include "python/phase_label.h"
#include "python/py_ref.h"

namespace ovra::python {
namespace {

template <std::size_t N>
char* put(char* p, const char (&literal)[N]) {
  return base::write_json_literal(p, literal);
}

// Bytes of a diagnostic beyond its texts: keys, punctuation, the six numbers of a span and the
// literal null, generously rounded up.
constexpr std::size_t kDiagnosticFixedRoom = 160 + 6 * base::kJsonUintRoom;
// Room for the fixed texts between the lists.
constexpr std::size_t kFrameRoom = 32;

// The usual written size, for the first estimate: an event takes about 250 bytes.
constexpr std::size_t kEventEstimate = 256;
constexpr std::size_t kDiagnosticEstimate = 384;

// A result's output is written into fresh memory (a large bytes object or buffer is mapped anew,
// the interpreter's object arenas too), so heap pages the compile left free between blocks still
// in use are not reused for it, and stay resident beside it: with many findings, a quarter of
// what the call holds beyond its output. From this estimated output size on they are handed back
// to the system first (a few milliseconds for tens of megabytes); below it, faulting them in again
// on the next call would cost more than the pages weigh.
constexpr std::size_t kTrimBeforeOutputBytes = std::size_t{32} << 20;

std::size_t optional_room(const std::optional<std::string>& text) {
  return text ? base::json_string_room(text->size()) : 4;
}

// The pieces a writer puts down: a whole compile result, or only a list of diagnostics as a bare
// array, or what follows the events when they are written already.
struct ResultParts {
  std::span<const core::NativeEvent> events;
  DiagnosticRows warnings;
  DiagnosticRows errors;
  bool bare_list = false;       // "[" errors "]" only
  bool after_events = false;    // from the end of the events list on
};

class ResultWriter {
 public:
  explicit ResultWriter(ResultParts result)
      : result_(result), stage_(result.after_events ? Stage::kEvents : Stage::kStart) {}

  std::size_t estimate() const {
    return kFrameRoom * 4 + result_.events.size() * kEventEstimate +
           (result_.warnings.size() + result_.errors.size()) * kDiagnosticEstimate;
  }

  bool done() const { return stage_ == Stage::kDone; }
  bool valid() const { return valid_; }
  // Share of the pieces written so far, for sizing a regrowth.
  std::size_t pieces_done() const { return pieces_done_; }
  std::size_t piece_count() const {
    return result_.events.size() + result_.warnings.size() + result_.errors.size() + 4;
  }

  // Writes pieces from `p` on while the next one fits before `end`; returns where it stopped.
  // Stops early at the first invalid text (the output is then discarded). Needs no lock.
  char* write_some(char* p, char* end) {
    while (stage_ != Stage::kDone && valid_) {
      const std::size_t room = next_room();
      if (static_cast<std::size_t>(end - p) < room) break;
      p = write_next(p);
      ++pieces_done_;
    }
    return p;
  }

  // The capacity to grow to when `used` of `capacity` bytes ran short: the size the pieces so far
  // suggest for the rest, at least doubling, so a run of long pieces regrows only a few times.
  std::size_t grown_capacity(std::size_t capacity, std::size_t used) {
    const std::size_t done = std::max<std::size_t>(pieces_done_, 1);
    const std::size_t projected = used / done * piece_count() + used / 8;
    return std::max({capacity * 2, projected, used + next_room()});
  }

  // Room the next piece needs.
  std::size_t next_room() {
    switch (stage_) {
      case Stage::kEvents:
        if (index_ < result_.events.size()) return event_room(result_.events[index_]);
        return kFrameRoom;
      case Stage::kWarnings:
        if (index_ < result_.warnings.size()) return diagnostic_room(result_.warnings);
        return kFrameRoom;
      case Stage::kErrors:
        if (index_ < result_.errors.size()) return diagnostic_room(result_.errors);
        return kFrameRoom;
      case Stage::kStart:
      case Stage::kDone:
        return kFrameRoom;
    }
    return kFrameRoom;
  }

 private:
  enum class Stage : std::uint8_t { kStart, kEvents, kWarnings, kErrors, kDone };

  char* write_next(char* p) {
    switch (stage_) {
      case Stage::kStart:
        if (result_.bare_list) return next_list(p, Stage::kErrors, "[");
        stage_ = Stage::kEvents;
        return put(p, "{\"events\":[");
      case Stage::kEvents:
        if (index_ < result_.events.size()) return write_event(p, result_.events[index_++]);
        return next_list(p, Stage::kWarnings, "],\"warnings\":[");
      case Stage::kWarnings:
        if (index_ < result_.warnings.size()) return write_diagnostic(p);
        return next_list(p, Stage::kErrors, "],\"errors\":[");
      case Stage::kErrors:
        if (index_ < result_.errors.size()) return write_diagnostic(p);
        stage_ = Stage::kDone;
        return result_.bare_list ? put(p, "]") : put(p, "]}");
      case Stage::kDone:
        break;
    }
    return p;
  }

  template <std::size_t N>
  char* next_list(char* p, Stage next, const char (&opening)[N]) {
    stage_ = next;
    index_ = 0;
    return put(p, opening);
  }

  // The path text is built here, once, and written by the following write_event.
  std::size_t event_room(const core::NativeEvent& e) {
    if (path_index_ != index_) {
      event_ = {.path = paths_.text_of(e.path()),
                .key = e.key(),
                .plane = core::source_plane_name(e.source_plane()),
                .datatype = &e.datatype(),
                .value_type = event_value_type(e.value()),
                .identity = &e.identity(),
                .span = &e.span()};
      path_index_ = index_;
    }
    return core::event_json_room(event_) + 1;
  }

  // The finding at index_ is prepared here (built from a compact list once) for the following
  // write_diagnostic.
  std::size_t diagnostic_room(const DiagnosticRows& rows) {
    if (rows.list != nullptr) {
      built_ = (*rows.list)[index_];
      diagnostic_ = &built_;
    } else {
      diagnostic_ = &rows.records[index_];
    }
    const core::Diagnostic& d = *diagnostic_;
    phase_ = phase_for_code(d);
    return kDiagnosticFixedRoom + base::json_string_room(d.code.size()) +
           base::json_string_room(d.message.size()) + optional_room(d.path) +
           (phase_ ? base::json_string_room(phase_->size()) : 4);
  }

  char* string(char* p, std::string_view text) { return base::write_json_string(p, text, valid_); }
  char* string_or_null(char* p, const std::optional<std::string>& text) {
    return text ? string(p, *text) : put(p, "null");
  }

  // Called with index_ already past `e`; event_room has just prepared its fields.
  char* write_event(char* p, const core::NativeEvent&) {
    if (index_ > 1) *p++ = ',';
    return core::write_event_json(p, event_, valid_);
  }

  char* write_diagnostic(char* p) {
    const core::Diagnostic& d = *diagnostic_;
    if (index_++ > 0) *p++ = ',';
    p = put(p, "{\"code\":");
    p = string(p, d.code);
    p = put(p, ",\"path\":");
    p = string_or_null(p, d.path);
    p = put(p, ",\"span\":");
    p = d.span ? core::write_span_json(p, *d.span) : put(p, "null");
    p = put(p, ",\"phase\":");
    p = phase_ ? string(p, *phase_) : put(p, "null");
    p = put(p, ",\"message\":");
    p = string(p, d.message);
    *p++ = '}';
    return p;
  }

  ResultParts result_;
  Stage stage_;
  std::size_t index_ = 0;
  std::size_t pieces_done_ = 0;
  bool valid_ = true;
  // Prepared by the room computation of the next piece.
  PathTextBuilder paths_;
  core::EventJsonFields event_;
  std::size_t path_index_ = static_cast<std::size_t>(-1);
  const core::Diagnostic* diagnostic_ = nullptr;
  core::Diagnostic built_;
  std::optional<std::string_view> phase_;
};

// Resizes `bytes` to `size`; false with the error set (the object is then gone).
bool resize_bytes(PyRef& bytes, std::size_t size) {
  PyObject* object = bytes.release();
  if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(size)) < 0) return false;
  bytes = PyRef(object);
  return true;
}

// Writes the parts into a new bytes object, sized from the writer's estimate and regrown only
// when it runs short; the writing itself runs without the lock.
PyObject* written_json(ResultParts parts, std::string_view failure_template) {
  ResultWriter writer(parts);
  std::size_t capacity = writer.estimate();
  PyRef bytes(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity)));
  if (!bytes) return nullptr;
  std::size_t used = 0;
  while (true) {
    without_lock([&] {
      char* start = PyBytes_AS_STRING(bytes.get());
      used = static_cast<std::size_t>(writer.write_some(start + used, start + capacity) - start);
    });
    if (writer.done() || !writer.valid()) break;
    // A large block grows in place or by remapping, without copying.
    capacity = writer.grown_capacity(capacity, used);
    if (!resize_bytes(bytes, capacity)) return nullptr;
  }
  if (!writer.valid()) {
    const std::string text = core::fill_message(
        failure_template, {base::json_write_error_text(base::JsonWriteError::kInvalidUtf8)});
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    return nullptr;
  }
  if (!resize_bytes(bytes, used)) return nullptr;
  return bytes.release();
}

}  // namespace

void release_unread_parts(core::CompileResult& result) {
  std::string().swap(result.source);  // spans carry their own positions
  result.header_fields.reset();
  const ResultParts parts{result.events, result.warnings, result.errors};
  if (ResultWriter(parts).estimate() < kTrimBeforeOutputBytes) return;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

PyObject* compile_result_json(core::CompileResult&& result, std::string_view failure_template) {
  // Released without the lock however this ends.
  struct Release {
    core::CompileResult& result;
    ~Release() {
      without_lock([&] { core::CompileResult dropped = std::move(result); });
    }
  } release{result};
  without_lock([&] { release_unread_parts(result); });
  return written_json({result.events, result.warnings, result.errors, false}, failure_template);
}

PyObject* diagnostic_list_json(DiagnosticRows diagnostics, std::string_view failure_template) {
  return written_json({{}, {}, diagnostics, true}, failure_template);
}

namespace {

constexpr std::string_view kEventsOpening = "{\"events\":[";

}  // namespace

bool BytesBuffer::open(std::size_t size) {
  bytes_ = PyRef(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!bytes_) return false;
  data = PyBytes_AS_STRING(bytes_.get());
  capacity = size;
  return true;
}

bool BytesBuffer::open_for_source(std::size_t source_size) {
  // Where the generous room cannot be had at once (a very large source), a modest start that
  // grows as the writing asks.
  if (open(kOnePassBaseRoom + source_size * kOnePassBytesPerSourceByte)) return true;
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
  PyErr_Clear();
  return open(kOnePassBaseRoom + source_size);
}

bool BytesBuffer::grow(std::size_t used, std::size_t more) {
  const std::size_t wanted = std::max(capacity * 2, used + more);
  return with_lock([&] {
    const bool grown = resize_bytes(bytes_, wanted);
    data = grown ? PyBytes_AS_STRING(bytes_.get()) : nullptr;
    capacity = grown ? wanted : 0;
    return grown;
  });
}

PyObject* BytesBuffer::finish(std::size_t used) {
  if (!bytes_ || !resize_bytes(bytes_, used)) return nullptr;
  return bytes_.release();
}

PyObject* BytesBuffer::settle(core::OnePassStatus status, std::size_t used) {
  switch (status) {
    case core::OnePassStatus::kWritten:
      return finish(used);
    case core::OnePassStatus::kNoMemory:
      if (!PyErr_Occurred()) PyErr_NoMemory();
      return nullptr;
    case core::OnePassStatus::kWholeRoad:
      break;
  }
  drop();
  return nullptr;
}

PyObject* compile_json_result(Text text, const core::CompileOptions& options,
                              std::string_view failure_template) {
  const std::string_view source = text.view();
  const core::DiagnosticList warnings = core::portable_floor_warnings(options);
  BytesBuffer out;
  if (!out.open_for_source(source.size())) return nullptr;
  core::OnePassStatus status = core::OnePassStatus::kWholeRoad;
  bool repeated_key = false;
  std::size_t used = 0;
  without_lock([&] {
    std::memcpy(out.data, kEventsOpening.data(), kEventsOpening.size());
    const core::OnePassOutcome outcome =
        core::write_events_json_one_pass(source, options, out, kEventsOpening.size());
    status = outcome.status;
    repeated_key = outcome.repeated_key;
    if (status != core::OnePassStatus::kWritten) return;
    ResultWriter writer({{}, warnings, {}, /*bare_list=*/false, /*after_events=*/true});
    used = outcome.end;
    while (true) {
      used = static_cast<std::size_t>(writer.write_some(out.data + used, out.data + out.capacity) -
                                      out.data);
      if (writer.done()) break;
      if (!writer.valid()) {
        status = core::OnePassStatus::kWholeRoad;  // the whole road reports the text
        break;
      }
      if (!out.grow(used, writer.next_room())) {
        status = core::OnePassStatus::kNoMemory;
        break;
      }
    }
  });
  if (PyObject* bytes = out.settle(status, used)) return bytes;
  if (PyErr_Occurred()) return nullptr;
  // The source's events are dropped with the error of a repeated key: none are kept.
  core::CompileResult result = without_lock([&] {
    return repeated_key ? core::compile_after_repeat(std::move(text).take(), options)
                        : core::compile(std::move(text).take(), options);
  });
  return compile_result_json(std::move(result), failure_template);
}

namespace {

// Appends the pieces of `parts` to `out`, regrowing it as the writer asks.
bool append_parts(std::string& out, ResultParts parts) {
  ResultWriter writer(parts);
  std::size_t used = out.size();
  out.resize(used + writer.estimate());
  while (true) {
    char* start = out.data();
    used = static_cast<std::size_t>(writer.write_some(start + used, start + out.size()) - start);
    if (writer.done() || !writer.valid()) break;
    out.resize(writer.grown_capacity(out.size(), used));
  }
  out.resize(used);
  return writer.valid();
}

}  // namespace

bool append_compile_result_json(std::string& out, const core::CompileResult& result) {
  return append_parts(out, {result.events, result.warnings, result.errors, false});
}

bool append_diagnostic_list_json(std::string& out, DiagnosticRows list) {
  return append_parts(out, {{}, {}, list, true});
}

}  // namespace ovra::python
