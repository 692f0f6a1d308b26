// Display texts of load pipeline failures and the message table of schema loading.
#include "tyrn/load_error.h"

#include <array>
#include <utility>

#include "base/message_template.h"
#include "base/text.h"

namespace ovra::tyrn {
namespace {

// Turns a pipeline failure into display text through a table of message templates. The table and
// the LoadMessage enum expand from the same definition list, so an enumerator's number is its
// template's index. The factories set a stage and the one payload field its display reads, and
// load_error_text then selects by stage and fills the template's holes.
constexpr std::array kMessages = {
#define LOAD_MESSAGE(name, text) std::string_view(text),
#include "tyrn/load_messages.def"
#undef LOAD_MESSAGE
};

}  // namespace

std::string_view load_message_template(LoadMessage message) {
  // The lookup has no bounds check, so the argument must be a declared enumerator.
  return kMessages[static_cast<std::size_t>(message)];
}

std::string load_message(LoadMessage message, std::initializer_list<std::string_view> args) {
  return base::fill_message_template(load_message_template(message), args);
}

LoadPipelineError LoadPipelineError::schema(std::string message) {
  LoadPipelineError error;
  error.stage = LoadPipelineStage::kSchema;
  error.text = std::move(message);
  return error;
}

// The diagnostics are kept in full for callers, while the display text gives only their number:
// three errors fill the hole with "3".
LoadPipelineError LoadPipelineError::finalize(std::vector<core::Diagnostic> errors) {
  LoadPipelineError error;
  error.stage = LoadPipelineStage::kFinalize;
  error.diagnostics = std::move(errors);
  return error;
}

LoadPipelineError LoadPipelineError::deserialize(std::string reader_error) {
  LoadPipelineError error;
  error.stage = LoadPipelineStage::kDeserializeFinalized;
  error.text = std::move(reader_error);
  return error;
}

std::string load_error_text(const LoadPipelineError& error) {
  switch (error.stage) {
    case LoadPipelineStage::kReadFile:
      return load_message(LoadMessage::kReadFile, {error.text});
    case LoadPipelineStage::kCompile:
      return load_message(LoadMessage::kCompile, {base::decimal_text(error.diagnostics.size())});
    case LoadPipelineStage::kRunelDecode:
      return load_message(LoadMessage::kRunelDecode, {error.text});
    case LoadPipelineStage::kOxtValidation:
      // The count comes from finding_count here; `findings` belongs to the kTyrnValidation stage.
      return load_message(LoadMessage::kOxtValidation, {base::decimal_text(error.finding_count)});
    case LoadPipelineStage::kLimitsSelection:
      return load_message(LoadMessage::kLimitsSelection, {error.text});
    case LoadPipelineStage::kSchema:
      // A schema message is already complete, so it bypasses the templates.
      return error.text;
    case LoadPipelineStage::kTyrnValidation:
      return load_message(LoadMessage::kTyrnValidation,
                          {base::decimal_text(error.findings.size())});
    case LoadPipelineStage::kFinalize:
      return load_message(LoadMessage::kFinalize, {base::decimal_text(error.diagnostics.size())});
    case LoadPipelineStage::kDeserializeFinalized:
      return load_message(LoadMessage::kDeserializeFinalized, {error.text});
  }
  // Reached only by a stage value outside the enum. Without a default case, compilers can warn
  // when a new stage is not handled.
  return error.text;
}

}  // namespace ovra::tyrn
