// Routines on datatype texts shared by both parser engines and the datatype checks after
// parsing: base name, built-in names, clarifier groups, generic scans, number syntax.
// Every character scan here skips quoted clarifier values, so brackets or angle brackets inside
// a quoted value never count as structure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"

namespace ovra::core {

// The text up to its first "<" or "[" (the whole text when it has neither).
std::string_view base_datatype_name(std::string_view datatype_text);

// Exactly the 51 reserved names (byte-exact, case-sensitive).
bool is_builtin_datatype(std::string_view name);

// The eight built-in names that may carry generic arguments.
bool is_generic_capable_datatype(std::string_view name);

// The content of each top-level square-bracket group outside all angle brackets, in order.
std::vector<std::string_view> clarifier_groups(std::string_view datatype_text);

// True when a ">" at bracket depth 0 follows a "<" at bracket depth 0.
bool carries_generic_arguments(std::string_view datatype_text);

// The greatest nesting of "<" minus one (0 without any "<").
std::uint64_t datatype_generic_depth(std::string_view datatype_text);

bool is_valid_number_text(std::string_view text);

std::string remove_ascii_whitespace(std::string_view text);

// SYNTAX_ERROR when a built-in name that takes no generic arguments carries them.
std::optional<Diagnostic> check_generic_support(std::string_view datatype_text, Span span);

// SYNTAX_ERROR when a `node<...>` binding datatype has a reserved argument other than node.
std::optional<Diagnostic> check_node_binding_datatype(std::string_view datatype_text, Span span);

// Node heads take a simple label or node<...>, never with a clarifier group.
bool is_valid_node_head_datatype(std::string_view datatype_text);

}  // namespace ovra::core
