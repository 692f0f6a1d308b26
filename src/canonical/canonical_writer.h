// The canonical writer: parsed records back to OVRA text in one fixed layout (inline or block,
// two spaces per level, members and attribute entries by key, normalized numbers, sigil words,
// references and strings). Output is appended to the caller's buffer.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canonical/canonical_model.h"
#include "canonical/canonical_sink.h"

namespace ovra::canonical {

// The binding's lines at `indent`, the first one with its indent, joined by line feeds; no final
// line feed.
void append_canonical_binding(CanonicalSink& out, const CanonicalBinding& binding,
                              std::size_t indent);
std::vector<std::string> write_canonical_binding(const CanonicalBinding& binding,
                                                 std::size_t indent);

// The inline text of a value.
void append_canonical_value(CanonicalSink& out, const CanonicalValue& value);
std::string write_canonical_value(const CanonicalValue& value);

std::string write_canonical_attributes(const CanonicalAttributes& attributes);

// Block layout: after unwrapping annotations, a container or a trimtick string with a line feed.
bool needs_block_layout(const CanonicalValue& value);

std::string unquote_identifier_segments(std::string_view text, std::string_view pattern,
                                        std::string_view replacement);

// Bindings (or object members) in ascending bytewise key order, equal keys in their order.
std::vector<const CanonicalBinding*> sorted_by_key(std::span<const CanonicalBinding> bindings);
void sort_by_key(std::vector<const CanonicalBinding*>& bindings);
// The positions of `keys` in ascending bytewise order, equal keys in their order.
std::vector<std::size_t> key_order(const std::vector<std::string_view>& keys);

}  // namespace ovra::canonical
