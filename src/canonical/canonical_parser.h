// The canonical parser above the character level: bindings, keys, identities, attribute blocks,
// every value form and the datatype rules of bindings and node heads. It stops at the first
// problem; every finding carries the path "$" and a span.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canonical/canonical_model.h"
#include "canonical/canonical_scanner.h"

namespace ovra::canonical {

// The cursor stands on the key.
CanonicalResult<CanonicalBinding> parse_canonical_binding(CanonicalCursor& cursor);
// The cursor stands on the value's first byte (trivia already skipped).
CanonicalResult<CanonicalValue> parse_canonical_value(CanonicalCursor& cursor);
// The cursor stands just after the opening byte; consumes `closer`.
CanonicalResult<std::span<CanonicalValue>> parse_canonical_list_items(CanonicalCursor& cursor,
                                                                      char closer);
// The cursor stands on "@".
CanonicalResult<CanonicalAttributes> parse_canonical_attributes(CanonicalCursor& cursor);
CanonicalResult<std::string_view> parse_canonical_key(CanonicalCursor& cursor);
// Nothing (and nothing consumed) when the cursor is not on a backslash.
CanonicalResult<std::optional<std::string_view>> parse_canonical_identity(CanonicalCursor& cursor);
CanonicalResult<void> expect_canonical_char(CanonicalCursor& cursor, char expected);
// Nothing, or the message of the binding datatype rule on node<...> arguments.
std::optional<std::string> check_binding_datatype(std::string_view datatype);

}  // namespace ovra::canonical
