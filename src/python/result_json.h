// The JSON text of a compile result as a bytes object: written piece by piece straight into the
// bytes object's own memory, with the interpreter lock released while it writes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"
#include "core/progressive/one_pass_json.h"
#include "python/convert.h"
#include "python/py_ref.h"

namespace ovra::python {

// Writes `result` as {"events":[...],"warnings":[...],"errors":[...]} and hands back the bytes;
// the result is released on the way, without the lock. Needs the lock. A text that is not valid
// UTF-8 gives RuntimeError with `failure_template` filled with the writer's error text.
PyObject* compile_result_json(core::CompileResult&& result, std::string_view failure_template);

// Releases the parts of `result` that its writers do not read (the source, the header fields)
// and, before a large output, the heap pages the compile left free. No lock needed.
void release_unread_parts(core::CompileResult& result);

// compile(source, options) written as compile_result_json writes it: for most sources straight
// from the parse, one top-level binding at a time (no event list is built), otherwise from the
// compile result. Needs the lock; releases it while compiling and writing (a viewed source must
// stay unchanged meanwhile).
PyObject* compile_json_result(Text source, const core::CompileOptions& options,
                              std::string_view failure_template);

// The bytes object a one-pass road writes into, regrown (under the lock, taken for just that)
// when it runs short.
class BytesBuffer final : public core::JsonBuffer {
 public:
  // Need the lock; false with the error set. open_for_source gives the room a one-pass result
  // of a source usually needs: a generous multiple of it (about 14 bytes per source byte are
  // usual; pages never written are never touched, so room to spare costs address space, not
  // memory), or a modest start where that cannot be had at once.
  bool open(std::size_t size);
  bool open_for_source(std::size_t source_size);
  // Called without the lock (or inside a ShortWorkScope that keeps it).
  bool grow(std::size_t used, std::size_t more) override;
  // Needs the lock. The bytes cut to `used`, or nullptr with the error set.
  PyObject* finish(std::size_t used);
  void drop() { bytes_ = PyRef(); }
  // Needs the lock. After a one-pass road that ended with `status`: the bytes cut to `used` when
  // written; else nullptr, with MemoryError set for kNoMemory, the bytes dropped and no error
  // set for kWholeRoad (the caller takes the whole road).
  PyObject* settle(core::OnePassStatus status, std::size_t used);

 private:
  static constexpr std::size_t kOnePassBytesPerSourceByte = 20;
  static constexpr std::size_t kOnePassBaseRoom = 4096;
  PyRef bytes_;
};

// Findings to write: a compile's compact list or records held as they are.
struct DiagnosticRows {
  DiagnosticRows() = default;
  DiagnosticRows(std::span<const core::Diagnostic> rows) : records(rows) {}     // NOLINT
  DiagnosticRows(const std::vector<core::Diagnostic>& rows) : records(rows) {}  // NOLINT
  DiagnosticRows(const core::DiagnosticList& rows) : list(&rows) {}             // NOLINT
  std::size_t size() const { return list != nullptr ? list->size() : records.size(); }

  std::span<const core::Diagnostic> records;
  const core::DiagnosticList* list = nullptr;
};

// Writes `diagnostics` as a bare JSON array of Diagnostic records; failures as above.
PyObject* diagnostic_list_json(DiagnosticRows diagnostics, std::string_view failure_template);

// The same two forms appended to a buffer, for records that embed them. False when a text is
// not valid UTF-8 (the buffer then holds replacement characters in its place). No lock needed.
bool append_compile_result_json(std::string& out, const core::CompileResult& result);
bool append_diagnostic_list_json(std::string& out, DiagnosticRows list);

}  // namespace ovra::python
