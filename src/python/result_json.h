// The JSON text of a compile result as a bytes object: written piece by piece straight into the
// bytes object's own memory, with the interpreter lock released while it writes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <string>
#include <string_view>

#include "core/compile.h"
#include "python/convert.h"

namespace ovra::python {

// Writes `result` as {"events":[...],"warnings":[...],"errors":[...]} and hands back the bytes;
// the result is released on the way, without the lock. Needs the lock. A text that is not valid
// UTF-8 gives RuntimeError with `failure_template` filled with the writer's error text.
PyObject* compile_result_json(core::CompileResult&& result, std::string_view failure_template);

// compile(source, options) written as compile_result_json writes it: for most sources straight
// from the parse, one top-level binding at a time (no event list is built), otherwise from the
// compile result. Needs the lock; releases it while compiling and writing (a viewed source must
// stay unchanged meanwhile).
PyObject* compile_json_result(Text source, const core::CompileOptions& options,
                              std::string_view failure_template);

// Writes `diagnostics` as a bare JSON array of Diagnostic records; failures as above.
PyObject* diagnostic_list_json(std::span<const core::Diagnostic> diagnostics,
                               std::string_view failure_template);

// The same two forms appended to a buffer, for records that embed them. False when a text is
// not valid UTF-8 (the buffer then holds replacement characters in its place). No lock needed.
bool append_compile_result_json(std::string& out, const core::CompileResult& result);
bool append_diagnostic_list_json(std::string& out, std::span<const core::Diagnostic> list);

}  // namespace ovra::python
