// The compile entries: source text and options in, the ordered native events with the errors
// and warnings out. Each picks a road (progressive, whole source, incremental) above the pipeline.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/incremental/incremental_compiler.h"
#include "core/options.h"
#include "core/pipeline.h"

namespace ovra::core {

// The public entry; the progressive driver may take large sources.
CompileResult compile(std::string source, const CompileOptions& options);
// The common entry; with `progressive` off the source is parsed by the recursive-descent engine.
CompileResult compile_with_front_end(std::string source, const CompileOptions& options,
                                     bool progressive);

// compile() of a source in which a road found two top-level keys of equal hashes (see
// OnePassOutcome::repeated_key): the same result, reached without keeping the events that such
// a repeat drops with its error.
CompileResult compile_after_repeat(std::string source, const CompileOptions& options);

// Ends the compiler's input and compiles it on the recursive-descent road; the compiler ends in
// Failed when the result holds errors, in Complete otherwise.
std::expected<CompileResult, CompilerError> compiler_finish(IncrementalCompiler& compiler);

// The text as one chunk through the incremental compiler, then a compile on the
// recursive-descent road; text that is not UTF-8 gives the compiler's error.
std::expected<CompileResult, CompilerError> compile_bytes(std::string_view text,
                                                          const CompileOptions& options);

}  // namespace ovra::core
