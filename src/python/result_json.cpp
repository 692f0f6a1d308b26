// Compile results as compact JSON bytes. The layout is fixed, so each event is put down as its
// literal punctuation around escaped texts and digits, into room checked once per event; the
// bytes object is sized from an estimate and only regrown (under the lock) when it runs short.
#include "python/result_json.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "base/json_writer.h"
#include "python/entry.h"
#include "python/event_fields.h"
#include "python/phase_label.h"
#include "python/py_ref.h"

namespace ovra::python {
namespace {

// Literal punctuation and keys, copied without a length computation at run time.
template <std::size_t N>
char* put(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + N - 1;
}

// Bytes of an event or a diagnostic beyond its texts: keys, punctuation, the six numbers of a
// span and the literal null, generously rounded up.
constexpr std::size_t kEventFixedRoom = 160 + 6 * base::kJsonUintRoom;
constexpr std::size_t kDiagnosticFixedRoom = 160 + 6 * base::kJsonUintRoom;
// Room for the fixed texts between the lists.
constexpr std::size_t kFrameRoom = 32;

// The usual written size, for the first estimate: an event takes about 250 bytes.
constexpr std::size_t kEventEstimate = 256;
constexpr std::size_t kDiagnosticEstimate = 384;

std::size_t optional_room(const std::optional<std::string>& text) {
  return text ? base::json_string_room(text->size()) : 4;
}

// The literal forms of the few names every event repeats (planes, kind names), each escaped
// once. The names are the engine's constants, so an entry is found by where its text lives.
class NameLiterals {
 public:
  // The literal of `name`; clears `valid` when the name is not valid UTF-8.
  std::string_view literal(std::string_view name, bool& valid) {
    for (const Entry& entry : entries_) {
      if (entry.name.data() == name.data() && entry.name.size() == name.size()) {
        if (!entry.valid) valid = false;
        return entry.literal;
      }
    }
    Entry& entry = entries_.emplace_back();
    entry.name = name;
    entry.valid = base::append_json_string(entry.literal, name);
    if (!entry.valid) valid = false;
    return entry.literal;
  }

 private:
  struct Entry {
    std::string_view name;
    std::string literal;
    bool valid = true;
  };
  std::deque<Entry> entries_;  // keeps each literal in place as entries are added
};

// The pieces a writer puts down: a whole compile result, or only a list of diagnostics as a bare
// array.
struct ResultParts {
  std::span<const core::NativeEvent> events;
  std::span<const core::Diagnostic> warnings;
  std::span<const core::Diagnostic> errors;
  bool bare_list = false;  // "[" errors "]" only
};

class ResultWriter {
 public:
  explicit ResultWriter(ResultParts result) : result_(result) {}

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
        if (index_ < result_.warnings.size()) return diagnostic_room(result_.warnings[index_]);
        return kFrameRoom;
      case Stage::kErrors:
        if (index_ < result_.errors.size()) return diagnostic_room(result_.errors[index_]);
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
        if (index_ < result_.warnings.size()) {
          return write_diagnostic(p, result_.warnings[index_++]);
        }
        return next_list(p, Stage::kErrors, "],\"errors\":[");
      case Stage::kErrors:
        if (index_ < result_.errors.size()) return write_diagnostic(p, result_.errors[index_++]);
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
      path_ = paths_.text_of(e.path);
      path_index_ = index_;
    }
    plane_ = names_.literal(core::source_plane_name(e.source_plane), valid_);
    value_type_ = names_.literal(event_value_type(*e.value), valid_);
    return kEventFixedRoom + base::json_string_room(path_.size()) +
           base::json_string_room(e.key.size()) + plane_.size() + value_type_.size() +
           optional_room(e.datatype) + optional_room(e.identity);
  }

  std::size_t diagnostic_room(const core::Diagnostic& d) {
    phase_ = phase_for_code(d);
    return kDiagnosticFixedRoom + base::json_string_room(d.code.size()) +
           base::json_string_room(d.message.size()) + optional_room(d.path) +
           (phase_ ? base::json_string_room(phase_->size()) : 4);
  }

  char* string(char* p, std::string_view text) { return base::write_json_string(p, text, valid_); }
  char* string_or_null(char* p, const std::optional<std::string>& text) {
    return text ? string(p, *text) : put(p, "null");
  }

  static char* position(char* p, const core::Position& at) {
    p = put(p, "{\"line\":");
    p = base::write_json_uint(p, at.line);
    p = put(p, ",\"column\":");
    p = base::write_json_uint(p, at.column);
    p = put(p, ",\"offset\":");
    p = base::write_json_uint(p, at.offset);
    *p++ = '}';
    return p;
  }

  static char* span(char* p, const core::Span& s) {
    p = put(p, "{\"start\":");
    p = position(p, s.start);
    p = put(p, ",\"end\":");
    p = position(p, s.end);
    *p++ = '}';
    return p;
  }

  // Called with index_ already past `e`; event_room has just prepared its path and names.
  char* write_event(char* p, const core::NativeEvent& e) {
    if (index_ > 1) *p++ = ',';
    p = put(p, "{\"path\":");
    p = string(p, path_);
    p = put(p, ",\"key\":");
    p = string(p, e.key);
    p = put(p, ",\"sourcePlane\":");
    p = std::copy_n(plane_.data(), plane_.size(), p);
    p = put(p, ",\"datatype\":");
    p = string_or_null(p, e.datatype);
    p = put(p, ",\"valueType\":");
    p = std::copy_n(value_type_.data(), value_type_.size(), p);
    p = put(p, ",\"structuralId\":");
    p = string_or_null(p, e.identity);
    p = put(p, ",\"span\":");
    p = span(p, e.span);
    *p++ = '}';
    return p;
  }

  char* write_diagnostic(char* p, const core::Diagnostic& d) {
    if (index_ > 1) *p++ = ',';
    p = put(p, "{\"code\":");
    p = string(p, d.code);
    p = put(p, ",\"path\":");
    p = string_or_null(p, d.path);
    p = put(p, ",\"span\":");
    p = d.span ? span(p, *d.span) : put(p, "null");
    p = put(p, ",\"phase\":");
    p = phase_ ? string(p, *phase_) : put(p, "null");
    p = put(p, ",\"message\":");
    p = string(p, d.message);
    *p++ = '}';
    return p;
  }

  ResultParts result_;
  Stage stage_ = Stage::kStart;
  std::size_t index_ = 0;
  std::size_t pieces_done_ = 0;
  bool valid_ = true;
  // Prepared by the room computation of the next piece.
  PathTextBuilder paths_;
  std::string_view path_;
  std::size_t path_index_ = static_cast<std::size_t>(-1);
  NameLiterals names_;
  std::string_view plane_;  // literals, quoted and escaped
  std::string_view value_type_;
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

PyObject* compile_result_json(core::CompileResult&& result, std::string_view failure_template) {
  // Released without the lock however this ends.
  struct Release {
    core::CompileResult& result;
    ~Release() {
      without_lock([&] { core::CompileResult dropped = std::move(result); });
    }
  } release{result};
  return written_json({result.events, result.warnings, result.errors, false}, failure_template);
}

PyObject* diagnostic_list_json(std::span<const core::Diagnostic> diagnostics,
                               std::string_view failure_template) {
  return written_json({{}, {}, diagnostics, true}, failure_template);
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

bool append_diagnostic_list_json(std::string& out, std::span<const core::Diagnostic> list) {
  return append_parts(out, {{}, {}, list, true});
}

}  // namespace ovra::python
