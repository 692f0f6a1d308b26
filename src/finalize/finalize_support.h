// What native finalization and portable JSON share inside this folder: the code table and the
// routing of findings, the object builder with the replace-in-place rule, and the number and
// radix rules both read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/parser/parsed_model.h"
#include "finalize/finalize.h"
#include "finalize/json_value.h"

namespace ovra::finalize::detail {

enum class FinalizeCode : std::uint8_t {
#define OVRA_FINALIZE_CODE(id, code, governed, message_template) k##id,
#include "finalize/finalize_codes.def"
#undef OVRA_FINALIZE_CODE
};

std::string_view finalize_code_text(FinalizeCode code);
std::string_view finalize_code_template(FinalizeCode code);
bool finalize_code_mode_governed(FinalizeCode code);

// The error and warning lists of one call, with the mode that routes the governed codes.
class Findings {
 public:
  explicit Findings(FinalizeMode mode) : mode_(mode) {}

  void report(FinalizeCode code, std::initializer_list<core::MessageArg> args,
              std::optional<std::string_view> path, const core::Span* span = nullptr);

  std::vector<core::Diagnostic> take_errors() { return std::move(errors_); }
  std::vector<core::Diagnostic> take_warnings() { return std::move(warnings_); }
  bool has_errors() const { return !errors_.empty(); }
  bool any() const { return !errors_.empty() || !warnings_.empty(); }
  void add_error(core::Diagnostic diagnostic) { errors_.push_back(std::move(diagnostic)); }

 private:
  FinalizeMode mode_;
  std::vector<core::Diagnostic> errors_;
  std::vector<core::Diagnostic> warnings_;
};

// Builds one object: keys keep their first position, a repeated key takes the later value.
// Keys are copied into the arena; lookups go through a hash index once the object is large.
class ObjectBuilder {
 public:
  ObjectBuilder();
  ~ObjectBuilder();
  ObjectBuilder(ObjectBuilder&&) noexcept;
  ObjectBuilder& operator=(ObjectBuilder&&) noexcept;

  void insert(JsonArena& arena, std::string_view key, JsonValue value);
  // Appends without looking for the key; for keys known to be new ("$node", "@" after members).
  void append_new(JsonArena& arena, std::string_view key, JsonValue value);
  JsonValue* find(std::string_view key);
  bool empty() const { return members_.empty(); }
  JsonValue build(JsonArena& arena) const { return arena.object(members_); }

 private:
  struct Index;
  std::vector<JsonMember> members_;
  Index* index_ = nullptr;  // owned
};

// The path equals an include path or lies inside one (not merely on the way to one), so every
// path below it is included too.
bool path_inside_include(const IncludeFilter& filter, std::string_view path);

// Every "_" removed.
std::string remove_underscores(std::string_view text);

// The value of a digit of the 64-symbol radix alphabet (0-9, A-Z, a-z, "&", "!"), or none.
std::optional<unsigned> radix_digit_value(char c);
// The first character (skipping "+", "-", ".") outside the alphabet or not below the radix.
bool radix_digits_exceed(std::string_view digits, unsigned radix);
// "radix2" 2, "radix6" 6, "radix8" 8, "decimal" 10, "radix12" 12; none for any other name.
std::optional<unsigned> named_radix(std::string_view name);

// An optional sign and one or more ASCII digits read as a signed 64-bit integer; none when the
// text is not of that form or overflows.
std::optional<std::int64_t> read_int64(std::string_view text);
// A decimal floating-point number, an optional leading "+" allowed; none when it does not parse
// as a whole. Exponents beyond the double range give an infinity.
std::optional<double> read_double(std::string_view text);
// JSON number syntax: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number_text(std::string_view text);

// Where a scalar's texts go: copied into an arena, or, with none, viewed where they lie (a text
// the rules rewrite is kept in the maker until the next one), for a value written at once.
class ScalarTexts {
 public:
  ScalarTexts() = default;
  explicit ScalarTexts(JsonArena& arena) : arena_(&arena) {}

  JsonValue text(std::string_view text) {
    return arena_ != nullptr ? arena_->string(text) : JsonValue::string_in_arena(text);
  }
  JsonValue made(std::string text) {
    if (arena_ != nullptr) return arena_->string(text);
    made_ = std::move(text);
    return JsonValue::string_in_arena(made_);
  }

 private:
  JsonArena* arena_ = nullptr;
  std::string made_;
};

// Takes the findings of one scalar; the caller knows its path.
class ScalarFindings {
 public:
  virtual void report(FinalizeCode code, std::initializer_list<core::MessageArg> args,
                      const core::Span* span) = 0;

 protected:
  ~ScalarFindings() = default;
};

// A literal that finalizes to one JSON scalar: no typed value, container, node or reference.
bool is_scalar(core::ValueKind kind);

// The JSON value of a scalar literal (no typed value, container or reference) under the
// datatype in effect; `span` is the nearest binding's, for the findings that carry one.
JsonValue scalar_json(const core::ParsedValue& value, std::optional<std::string_view> datatype,
                      const core::Span* span, ScalarTexts& texts, ScalarFindings& findings);

// The finalized JSON of the scalars most documents hold, read straight from the literal: a
// string, date or time (its text, to be escaped), a boolean or toggle, the null literal none, and
// a number whose text is already the layout its value is written in (a decimal integer of at most
// 15 digits without a leading zero, or a decimal fraction of at most 15 significant digits and
// no trailing zero from 1e-5 up). Nothing for every other scalar: scalar_json answers for it, and
// only it reports findings.
struct DirectScalar {
  std::string_view text;
  bool string = false;  // written as a JSON string; else copied as it is
};
std::optional<DirectScalar> direct_scalar_json(const core::ParsedValue& value);
// The same of a literal handed as its text (core::is_literal_text_kind(kind)).
std::optional<DirectScalar> direct_scalar_json(core::ValueKind kind, std::string_view text);

// The findings and text of the options' header fields alone, as finalize_json_text gives them:
// the value of the header scope, or with `in_document` the "header" member of the whole
// document's (its paths under $.header).
FinalizeTextResult finalize_header_text(FinalizeOptions options, bool in_document);

// One top-level body binding as finalization reads it: its key, its value whole, its datatype,
// attributes and span.
struct TopLevelParts {
  std::string_view key;
  const core::ParsedValue* value = nullptr;
  std::optional<std::string_view> datatype;
  const core::AttributeMap* attributes = nullptr;  // never null
  const core::Span* span = nullptr;
};

// Ends a payload text written member by member (`first`: none was written) with the "@" member
// of the annotations' members, when there are any, and the closing brace.
void close_payload_text(std::string& out, bool first, std::string_view annotations);

// Finalizes top-level bindings one at a time, each into the text finalize_json_text writes of
// it, under the options' mode and include filter; for documents whose top-level keys are
// distinct and that hold no reference (no value is read from another binding).
class BindingFinalizer {
 public:
  explicit BindingFinalizer(const FinalizeOptions& options);
  ~BindingFinalizer();
  BindingFinalizer(const BindingFinalizer&) = delete;
  BindingFinalizer& operator=(const BindingFinalizer&) = delete;

  // Appends the binding's payload member to `members` (after a comma unless `first`, which it
  // clears once it writes) and its annotation member, if any, to `annotations` (likewise after a
  // comma unless empty); nothing for a binding the filter leaves out. False, with what was
  // appended to be dropped, when finalization has a finding.
  bool write(const TopLevelParts& parts, std::string& members, bool& first,
             std::string& annotations);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

// The caller's bound, or the ceiling when the caller gave none or a higher one.
inline std::uint64_t effective_bound(std::optional<std::uint64_t> given, std::uint64_t ceiling) {
  return given && *given < ceiling ? *given : ceiling;
}

}  // namespace ovra::finalize::detail
