// The document's references as flattening records them: definitions and occurrences in document
// order, and the set of every path text a reference may name.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// One clone or pointer reference found in a value.
struct ReferenceOccurrence {
  std::string source;       // path text of the value the reference is written in
  std::string owner;        // path text of the place holding that value
  std::string target;       // path text of all the reference's steps
  std::string target_base;  // the same for the steps before the first attribute step
  std::uint64_t attribute_steps = 0;
  Span span;

  friend bool operator==(const ReferenceOccurrence&, const ReferenceOccurrence&) = default;
};

// The value at this path counts as defined from here on in document order.
struct ReferenceDefinition {
  std::string path;

  friend bool operator==(const ReferenceDefinition&, const ReferenceDefinition&) = default;
};

using ReferenceListEntry = std::variant<ReferenceDefinition, ReferenceOccurrence>;
using ReferenceList = std::vector<ReferenceListEntry>;

using PathSet = absl::flat_hash_set<std::string>;

bool path_set_contains(const PathSet& set, std::string_view path);

// Appends an occurrence for every reference in `value` (the value itself, the attribute blocks
// and children of a node, the attribute blocks of an object's members; elements and member
// values are events of their own and are not visited). Walks with its own stack.
void collect_reference_occurrences(const ParsedValue& value, std::string_view source,
                                   std::string_view owner, ReferenceList& list);

// The occurrences inside an attribute block walked in `order` (keys the map lacks are skipped).
void collect_attribute_references(const AttributeMap& map, const std::vector<std::string>& order,
                                  std::string_view source, ReferenceList& list);

}  // namespace ovra::core
