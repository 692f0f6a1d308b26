// The failure of one stage of the document load pipeline. The schema contract loader gives
// three of its variants (Schema, Finalize, DeserializeFinalized); the load functions the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "tyrn/records.h"

namespace ovra::tyrn {

enum class LoadPipelineStage : std::uint8_t {
  kReadFile,
  kCompile,
  kRunelDecode,
  kOxtValidation,
  kLimitsSelection,
  kSchema,
  kTyrnValidation,
  kFinalize,
  kDeserializeFinalized,
};

struct LoadPipelineError {
  LoadPipelineStage stage = LoadPipelineStage::kSchema;
  // ReadFile, RunelDecode, LimitsSelection, DeserializeFinalized: the payload's own display;
  // Schema: the whole message.
  std::string text;
  std::vector<core::Diagnostic> diagnostics;  // Compile, Finalize
  std::vector<TyrnDiagnostic> findings;       // TyrnValidation
  std::size_t finding_count = 0;              // OxtValidation

  static LoadPipelineError schema(std::string message);
  static LoadPipelineError finalize(std::vector<core::Diagnostic> errors);
  static LoadPipelineError deserialize(std::string reader_error);

  friend bool operator==(const LoadPipelineError&, const LoadPipelineError&) = default;
};

// The display text, which the load functions report as their schema error.
std::string load_error_text(const LoadPipelineError& error);

// The message templates of schema loading, one per failure.
enum class LoadMessage : std::uint8_t {
#define LOAD_MESSAGE(name, text) k##name,
#include "tyrn/load_messages.def"
#undef LOAD_MESSAGE
};

std::string_view load_message_template(LoadMessage message);
// The template with its holes filled in order.
std::string load_message(LoadMessage message, std::initializer_list<std::string_view> args);

}  // namespace ovra::tyrn
