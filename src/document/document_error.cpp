// The document build's messages: one template per error variant in the variant's order, and the
// reasons an event cannot be attached.
#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "base/message_template.h"
#include "base/text.h"
#include "document/document_build.h"
#include "document/graph_storage.h"

namespace ovra::document {
namespace {

// Turns a DocumentError into its message by using the alternative's place in the variant to pick a
// template and its type to pick the Fill overload that supplies the arguments. Attach reasons are
// filled the same way, but picked by the AttachReason value. A new alternative therefore needs
// both a template at its place here and an overload in Fill.
constexpr std::array<std::string_view, std::variant_size_v<DocumentError>> kTemplates = {
    "OVRA compilation failed with {} diagnostic(s)",
    "portable projection failed [{}]: {}",
    "invalid event address '{}': {}",
    "event address '{}' is not an exact graph address",
    "event '{}' is missing parent '{}'",
    "event '{}' cannot be attached to parent '{}': {}",
    "duplicate document address '{}'",
};

struct Fill {
  std::string_view text;
  std::string operator()(const Compilation& e) const {
    return base::fill_message_template(text, {base::decimal_text(e.diagnostics.size())});
  }
  std::string operator()(const Projection& e) const {
    // The code goes before the message, against the order of the struct's fields, because the
    // template has its brackets first.
    return base::fill_message_template(text, {e.code, e.message});
  }
  std::string operator()(const InvalidEventAddress& e) const {
    return base::fill_message_template(text, {e.address, e.message});
  }
  std::string operator()(const InexactEventAddress& e) const {
    return base::fill_message_template(text, {e.address});
  }
  std::string operator()(const MissingParent& e) const {
    return base::fill_message_template(text, {e.event, e.parent});
  }
  std::string operator()(const CannotAttach& e) const {
    return base::fill_message_template(text, {e.event, e.parent, e.reason});
  }
  std::string operator()(const DuplicateAddress& e) const {
    return base::fill_message_template(text, {e.address});
  }
};

// Indexed by the AttachReason value, so the order must stay that of the enumerators. The reasons
// take from none to two arguments.
constexpr std::array<std::string_view, 5> kAttachReasons = {
    "{} cannot own member children",
    "positional children must be contiguous; expected index {}, found {}",
    "a node literal must contain exactly one NodeHead at position 0",
    "{} cannot own positional children",
    "event address has no final member or position selector",
};

}  // namespace

namespace storage {
std::string attach_reason_text(AttachReason reason, std::initializer_list<std::string_view> args) {
  return base::fill_message_template(kAttachReasons[static_cast<std::size_t>(reason)], args);
}
}  // namespace storage

std::string format_document_error(const DocumentError& error) {
  // For a MissingParent index() is 4, so the fifth template is filled with the event and then the
  // parent.
  return std::visit(Fill{kTemplates[error.index()]}, error);
}

}  // namespace ovra::document
