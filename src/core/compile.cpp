// The compile entries: each picks the road a source takes (progressive, whole source through the
// recursive-descent engine, the incremental compiler) and hands it to the pipeline.
#include "core/compile.h"

#include <utility>

#include "base/text.h"
#include "core/parser/parse_source.h"
#include "core/progressive/progressive_compile.h"
#include "core/resource_limits.h"

namespace ovra::core {

namespace {

// The opening of every compile entry: the source's size against the options' bound.
std::optional<Diagnostic> start_compile(std::string_view source, const CompileOptions& options) {
  // Both traces bracket the size check, so a source refused for its size leaves a start line but
  // no normalized line.
  trace_compile("compile:start");
  if (std::optional<Diagnostic> too_large = check_input_size(source.size(), options)) {
    return too_large;
  }
  // The line is built only while tracing is on, so an ordinary compile skips the string work.
  if (compile_tracing()) {
    std::string line = "compile:normalized bytes=";
    base::append_decimal(line, source.size());
    trace_compile(line);
  }
  return std::nullopt;
}

// A refused source still reports the portable floor warnings, so its result carries the size error
// and those warnings together.
CompileResult too_large_compile(std::string source, const Diagnostic& too_large,
                                const CompileOptions& options) {
  return stopped_compile(std::move(source), DiagnosticList{too_large},
                         portable_floor_warnings(options));
}

}  // namespace

CompileResult compile(std::string source, const CompileOptions& options) {
  return compile_with_front_end(std::move(source), options, /*progressive=*/true);
}

CompileResult compile_after_repeat(std::string source, const CompileOptions& options) {
  // Opened before start_compile, so the scope already stands when the first trace line is written
  // and lasts until the result is returned.
  CompileTraceScope traced;
  if (std::optional<Diagnostic> too_large = start_compile(source, options)) {
    return too_large_compile(std::move(source), *too_large, options);
  }
  return progressive_compile(std::move(source), options, SourceForecast::kRepeatedKey);
}

CompileResult compile_with_front_end(std::string source, const CompileOptions& options,
                                     bool progressive) {
  CompileTraceScope traced;
  if (std::optional<Diagnostic> too_large = start_compile(source, options)) {
    return too_large_compile(std::move(source), *too_large, options);
  }
  // The progressive road gets no warnings list from here; only the whole-source road below gathers
  // the floor warnings itself.
  if (progressive) return progressive_compile(std::move(source), options);
  DiagnosticList warnings = portable_floor_warnings(options);
  // The parse reads the source in place and must come before the call below, which moves the
  // source into the pipeline.
  ParseOutput parsed =
      parse_source_recovering_into_arena(source, parser_limits_of(options),
                                         ParserEngine::kRecursiveDescent);
  return run_compile_pipeline(std::move(source), options, std::move(warnings), std::move(parsed));
}

std::expected<CompileResult, CompilerError> compiler_finish(IncrementalCompiler& compiler) {
  // The compiler hands its gathered source and options to this callback. An oversized source
  // therefore comes back as a CompileResult holding errors, not as a CompilerError.
  auto finished = compiler.finish([](std::string&& source, const CompileOptions& taken) {
    return compile_with_front_end(std::move(source), taken, /*progressive=*/false);
  });
  // The error alternative is tested first because std::get on the result below would throw if the
  // variant held an error.
  if (auto* error = std::get_if<CompilerError>(&finished)) return std::unexpected(*error);
  return std::move(std::get<CompileResult>(finished));
}

std::expected<CompileResult, CompilerError> compile_bytes(std::string_view text,
                                                          const CompileOptions& options) {
  IncrementalCompiler compiler = new_incremental_compiler(options);
  // A failed push returns at once, so finish is not called and nothing is compiled.
  if (std::optional<CompilerError> error = compiler_push(compiler, text)) {
    return std::unexpected(*error);
  }
  return compiler_finish(compiler);
}

}  // namespace ovra::core
