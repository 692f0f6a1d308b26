// The document load roads behind the module's two loaders: a source is compiled, optionally
// checked against a schema contract and finalized; a Runel stream is read, validated, optionally
// checked against a schema and materialized as portable JSON. Every outcome is a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/compile.h"
#include "core/document_scope.h"
#include "core/progressive/one_pass_json.h"
#include "finalize/finalize.h"
#include "tyrn/records.h"

namespace ovra::sdk {

struct DocumentLoad {
  core::CompileResult compile;
  // Absent exactly when the compile reported an error (nothing after it ran).
  std::optional<finalize::FinalizeResult> finalization;
  std::optional<tyrn::TyrnValidationResult> validation;  // a schema was given and loaded
  std::optional<std::string> schema_error;              // a schema was given and failed to load
};

// Compiles `source` with the default options; when it compiled without errors, loads `schema`
// (when given) and validates the events against it, then finalizes them whatever the schema's
// outcome.
DocumentLoad load_document(std::string source, finalize::FinalizeMode mode,
                           core::DocumentScope scope, const std::optional<std::string>& schema);

// load_document on the one-pass road: one walk of the source writes the compile's events as the
// comma-separated objects of its "events" list at `events.data + used`, finalizes them and, with
// a schema, validates them from the same walk's views. The schema is loaded first (loading it has
// no other effect). With kWritten the compile has no errors, its warnings are exactly
// portable_floor_warnings(core::default_compile_options()), `finalization` holds the text and
// findings of the load's finalization, and with a schema `validation` or `schema_error` holds
// what load_document gives; otherwise load_document must answer (kNoMemory: the buffer could
// not grow).
//
// From a source of kLoadThreadBytes on, the finalization reads the source in a walk of its own on
// a thread of its own, beside the events' walk on the calling thread (below that size starting a
// thread costs more than it saves); a contract's validation then takes its views from the
// events' walk and runs its pass on the calling thread. Both roads give the same load, with or
// without a contract; `threads` picks one (tests compare them).
struct OnePassDocumentLoad {
  core::OnePassOutcome compile;
  std::optional<finalize::FinalizeTextResult> finalization;
  std::optional<tyrn::TyrnValidationResult> validation;
  std::optional<std::string> schema_error;
};
enum class LoadThreads : std::uint8_t { kBySize, kOne, kTwo };
inline constexpr std::size_t kLoadThreadBytes = std::size_t{128} << 10;
OnePassDocumentLoad load_document_one_pass(std::string_view source, finalize::FinalizeMode mode,
                                           core::DocumentScope scope,
                                           const std::optional<std::string>& schema,
                                           core::JsonBuffer& events, std::size_t used,
                                           LoadThreads threads = LoadThreads::kBySize);

// Why a Runel load stopped early.
enum class RunelLoadFailure : std::uint8_t { kSchema, kRunelSyntax, kRunelValidation };

// "schema", "runel_syntax" or "runel_validation".
std::string_view runel_load_failure_name(RunelLoadFailure failure);

struct RunelLoad {
  bool ok = false;
  std::optional<finalize::FinalizeResult> finalization;  // absent after an early exit
  std::optional<tyrn::TyrnValidationResult> validation;
  std::optional<RunelLoadFailure> failure;
  std::optional<std::string> error;  // the early exit's text
};

RunelLoad load_runel_document(std::string_view text, finalize::FinalizeMode mode,
                              core::DocumentScope scope, const std::optional<std::string>& schema);

}  // namespace ovra::sdk
