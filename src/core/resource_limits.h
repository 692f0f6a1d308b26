// Size limits on the pieces of a document (strings, keys, lists, tuples, numbers, reference
// paths, structured comments); each check reports only the first breach it meets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// What the limit walk notes on its way through a document, so that later phases need not walk
// the tree again for it. Meaningful only when the walk found no breach.
struct DocumentTally {
  std::size_t events = 0;             // body bindings and members, and elements: the events to come
  bool has_references = false;        // a clone or pointer reference occurs somewhere
  bool repeated_member_keys = false;  // some object, anywhere, has two members of one key
  bool attribute_values = false;      // some attribute entry holds a value
  bool typed_attribute_values = false;  // and some such entry names a datatype
};

// The whole source after a parse without findings: every binding, then structured comments.
std::optional<Diagnostic> check_resource_limits(std::string_view source,
                                                const std::vector<ParsedBinding>& bindings,
                                                const CompileOptions& options,
                                                DocumentTally* tally = nullptr);

// True when two of an object's members share a key: pairwise for small objects, through a table
// otherwise.
bool members_repeat_a_key(const std::vector<ParsedBinding>& members);

// The structured-comment limit over the whole source, as check_resource_limits ends with it.
std::optional<Diagnostic> check_structured_comments(std::string_view source,
                                                    const CompileOptions& options);

// One binding; breaches inside it carry its span, except inside object members (own spans).
std::optional<Diagnostic> check_binding_limits(const ParsedBinding& binding,
                                               const CompileOptions& options);

}  // namespace ovra::core
