// Recording findings and the node form of attribute trees.
#include "tyrn/records.h"

#include <utility>

#include "tyrn/validation_codes.h"

namespace ovra::tyrn {

void push_diagnostic(std::vector<TyrnDiagnostic>& list, std::string_view code,
                     std::optional<std::string_view> path, std::optional<TyrnSpan> span) {
  TyrnDiagnostic diagnostic;
  diagnostic.span = span;
  diagnostic.code = std::string(code);
  if (path) diagnostic.path = std::string(*path);
  list.push_back(std::move(diagnostic));
}

void push_policy_diagnostic(std::vector<TyrnDiagnostic>& errors, std::string_view path,
                            std::optional<TyrnSpan> span) {
  push_diagnostic(errors, code_text(TyrnCode::kInvalidSchemaPolicy), path, span);
}

TyrnAttributeNodes attribute_nodes_from_tree(const TyrnAttributeMap& attributes) {
  // Attribute trees are as deep as the document's attribute blocks; an explicit stack of
  // (source map, target map) pairs keeps that depth off the call stack.
  TyrnAttributeNodes out;
  if (attributes.empty()) return out;
  std::vector<std::pair<const TyrnAttributeMap*, TyrnAttributeNodes*>> stack{{&attributes, &out}};
  while (!stack.empty()) {
    auto [source, target] = stack.back();
    stack.pop_back();
    for (const auto& [key, attribute] : *source) {
      TyrnAttributeNode& node = (*target)[key];
      node.kind = attribute.value.kind;
      node.text = attribute.value.text.value_or(std::string());
      node.identity = attribute.identity;
      node.datatype = attribute.datatype;
      node.json = attribute.value.json;
      if (!attribute.attributes.empty())
        stack.emplace_back(&attribute.attributes, &node.attributes);
    }
  }
  return out;
}

}  // namespace ovra::tyrn
