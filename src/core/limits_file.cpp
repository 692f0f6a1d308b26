// Limits files: compiled under tight options, parsed again strictly, then read against a fixed
// shape where the first problem found ends the load.
#include "core/limits_file.h"

#include <array>
#include <charconv>
#include <map>
#include <span>
#include <utility>

#include "base/internal_fault.h"
#include "base/text.h"
#include "core/compile.h"
#include "core/diagnostic.h"
#include "core/parser/parse_source.h"

namespace ovra::core {
namespace {

// ---- Codes and messages -----------------------------------------------------------------------

enum class IssueId : std::uint8_t {
  // Each enumerator's value is the index of its row in kIssues, so the order here and there must
  // stay the same. A new entry goes at the same place in both lists, or later issues pick up
  // another row's code and message.
  kHeaderNotAllowed,
  kDecorationNotAllowed,
  kUnknownField,
  kMissingField,
  kExpectedString,
  kExpectedObject,
  kExpectedStringList,
  kUnsupportedId,
  kUnsupportedVersion,
  kNotNonNegativeInteger,
  kNotALimitValue,
  kExceedsCeiling,
  kUnreadableText,
};

// Several rows share one code, so a caller that needs to tell an unknown field from a missing one
// has to look at the message or the path. Each {} in a message is a slot for an argument given to
// make_issue.
struct IssueTemplate {
  std::string_view code;
  std::string_view message;
};

constexpr IssueTemplate kIssues[] = {
    {"LIMITS_HEADER_NOT_ALLOWED", "Limits files must not contain an OVRA header"},
    {"LIMITS_DECORATION_NOT_ALLOWED",
     "Limits bindings may not use datatypes, attributes, or structural identities"},
    {"INVALID_LIMITS_FILE", "Unknown limits field"},
    {"INVALID_LIMITS_FILE", "Missing field {}.{}"},
    {"INVALID_LIMITS_FILE", "Expected string"},
    {"INVALID_LIMITS_FILE", "Expected object"},
    {"INVALID_LIMITS_FILE", "Expected list of strings"},
    {"INVALID_LIMITS_FILE", "Unsupported limits_id {}"},
    {"INVALID_LIMITS_FILE", "Unsupported limits_version {}"},
    {"INVALID_LIMIT_VALUE", "Limit values must be non-negative integers"},
    {"INVALID_LIMIT_VALUE",
     "Expected a non-negative integer, !\"unBound\", or !\"useImplementation\""},
    {"LIMIT_EXCEEDS_SAFETY_CEILING", "{} {} exceeds implementation safety ceiling {}"},
    {"INVALID_LIMITS_FILE", "Limits text is not readable: {}"},
};

// The number of args must fit the {} slots of the chosen row: none for kExpectedString, two for
// kMissingField, three for kExceedsCeiling.
LimitsIssue make_issue(IssueId id, std::string path, std::initializer_list<MessageArg> args = {}) {
  const IssueTemplate& t = kIssues[static_cast<std::size_t>(id)];
  return {std::string(t.code), std::move(path), fill_message(t.message, args)};
}

// Findings of the compile and of the strict parse keep their own code and message. One without a
// path is placed at the root, "$".
LimitsIssue issue_of(const Diagnostic& d) { return {d.code, d.path.value_or("$"), d.message}; }

// Double quotes around the text; quote, backslash and control characters escaped.
std::string quoted_argument(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out("\"");
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast to unsigned matters where char is signed: a byte such as 0xE2 would otherwise be
    // negative, pass the c < 0x20 test below and be escaped as a control character.
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls are the two-byte sequences C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      const auto v = static_cast<unsigned char>(text[++i]);
      out.append("\\u{");
      out.push_back(kHex[v >> 4]);
      out.push_back(kHex[v & 0xF]);
      out.push_back('}');
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\0':
        out.append("\\0");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\n':
        out.append("\\n");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append("\\u{");
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          // Bytes of other multi-byte UTF-8 sequences arrive here one at a time and are copied
          // unchanged, so printable non-ASCII text survives.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// ---- Shape ------------------------------------------------------------------------------------

using Keys = std::span<const std::string_view>;

// Each key listed here is required, and no other is accepted at the top level. The order decides
// which key is reported when several are missing.
constexpr std::string_view kTopKeys[] = {"limits_id", "limits_version", "profile_claims",
                                         "structure", "processing",     "formats",
                                         "transport"};
constexpr std::string_view kFormatsKeys[] = {"ovra", "runel"};

// One section: its keys in list order, each with the LimitsFile field it fills.
struct SectionKey {
  // The name is the key as spelled in the file and is unique only within its section:
  // max_input_bytes stands in both the ovra and the runel list and fills a different field in
  // each.
  std::string_view name;
  LimitValue LimitsFile::*field;
};

// Adding a row makes the key mandatory, so files written without it stop loading with a missing
// field issue.
constexpr SectionKey kStructure[] = {
    {"max_attribute_depth", &LimitsFile::max_attribute_depth},
    {"max_generic_depth", &LimitsFile::max_generic_depth},
    {"max_generic_arguments", &LimitsFile::max_generic_arguments},
    {"max_clarifier_values", &LimitsFile::max_clarifier_values},
    {"max_datatype_components", &LimitsFile::max_datatype_components},
    {"max_value_nesting_depth", &LimitsFile::max_value_nesting_depth},
    {"max_path_depth", &LimitsFile::max_path_depth},
    {"max_string_codepoints", &LimitsFile::max_string_codepoints},
    {"max_key_segment_codepoints", &LimitsFile::max_key_segment_codepoints},
    {"max_list_items", &LimitsFile::max_list_items},
    {"max_tuple_items", &LimitsFile::max_tuple_items},
    {"max_path_characters", &LimitsFile::max_path_characters},
};
constexpr SectionKey kProcessing[] = {
    {"max_events", &LimitsFile::max_events},
    {"max_reference_depth", &LimitsFile::max_reference_depth},
    {"max_materialized_weight", &LimitsFile::max_materialized_weight},
};
constexpr SectionKey kFormatsOvra[] = {
    {"max_input_bytes", &LimitsFile::ovra_max_input_bytes},
    {"max_numeric_literal_characters", &LimitsFile::max_numeric_literal_characters},
    {"max_structured_comment_characters", &LimitsFile::max_structured_comment_characters},
};
constexpr SectionKey kFormatsRunel[] = {
    {"max_input_bytes", &LimitsFile::runel_max_input_bytes},
    {"max_line_bytes", &LimitsFile::max_line_bytes},
    {"max_fields_per_event", &LimitsFile::max_fields_per_event},
    {"max_decoded_payload_bytes", &LimitsFile::max_decoded_payload_bytes},
};
constexpr SectionKey kTransport[] = {
    {"max_frame_bytes", &LimitsFile::max_frame_bytes},
    {"max_buffer_bytes", &LimitsFile::max_buffer_bytes},
    {"max_header_bytes", &LimitsFile::max_header_bytes},
};

// The members of an object read against its keys: each key's binding (the first when the compile
// would have let a repeat through), or the first issue.
using Members = std::map<std::string_view, const ParsedBinding*, std::less<>>;

std::string member_path(std::string_view parent, std::string_view key) {
  std::string path(parent);
  path.push_back('.');
  path.append(key);
  return path;
}

// Works in two passes. The first takes the bindings in file order and rejects decorated or unknown
// ones; the second looks for absent keys in list order. An unknown field is therefore reported
// ahead of a missing one. The result points into `bindings`, which must outlive it. `name_of` gets
// the key name out of a list entry, so plain names and SectionKey rows share this code.
template <typename KeyList, typename NameOf>
std::expected<Members, LimitsIssue> read_object(std::span<const ParsedBinding> bindings,
                                                const KeyList& keys, NameOf&& name_of,
                                                std::string_view path) {
  Members members;
  for (const ParsedBinding& b : bindings) {
    // Decoration is tested before the name, so an unknown key that also has a datatype is reported
    // as decorated.
    if (b.identity() || b.datatype() || !b.attributes().empty()) {
      return std::unexpected(make_issue(IssueId::kDecorationNotAllowed, member_path(path, b.key)));
    }
    bool known = false;
    for (const auto& k : keys) known = known || name_of(k) == b.key;
    if (!known)
      return std::unexpected(make_issue(IssueId::kUnknownField, member_path(path, b.key)));
    members.emplace(b.key, &b);
  }
  for (const auto& k : keys) {
    if (!members.contains(name_of(k))) {
      // The path names the parent object, since the missing key has no place of its own; the
      // message joins the two, as in "Missing field $.formats.runel".
      return std::unexpected(
          make_issue(IssueId::kMissingField, std::string(path), {path, name_of(k)}));
    }
  }
  return members;
}

// The key must come from the list that read_object was given for these members. Its second pass
// has then proved the key present, so a miss here is a mistake in the calling code and not in the
// limits file, and is raised as an internal fault instead of an issue.
const ParsedValue& value_of(const Members& members, std::string_view key) {
  auto it = members.find(key);
  if (it == members.end())
    base::internal_fault("limits file key missing after its object was read");
  return it->second->value;
}

const ObjectNode* object_of(const ParsedValue& value) { return value.get_if<ObjectNode>(); }

// Accepts a number literal or one of two quoted null literals. A number that is negative,
// fractional or too large gets kNotNonNegativeInteger; a value of another kind gets
// kNotALimitValue.
std::expected<LimitValue, LimitsIssue> read_limit_value(const ParsedValue& value,
                                                        std::string_view path) {
  if (const NumberLiteral* number = value.get_if<NumberLiteral>()) {
    std::string digits;
    // Underscores are digit separators and are dropped before parsing, so 1_000 is read as 1000.
    for (char c : number->text) {
      if (c != '_') digits.push_back(c);
    }
    std::string_view text(digits);
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t parsed = 0;
    // After one optional plus sign, at least one digit and nothing but digits must remain. This
    // turns away -1, 1.5 and 1e3 before the conversion.
    bool ok = !text.empty();
    for (char c : text) ok = ok && base::is_ascii_digit(c);
    if (ok) {
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      // With the text known to be digits, what can still fail is the range: 18446744073709551616,
      // one above the largest 64-bit value, sets an error and is reported like any other bad
      // number.
      ok = error == std::errc() && end == text.data() + text.size();
    }
    if (!ok) {
      return std::unexpected(make_issue(IssueId::kNotNonNegativeInteger, std::string(path)));
    }
    return LimitValue{LimitValue::Kind::kNumber, parsed};
  }
  // The spelling is exact and case-sensitive, and the quotes are required. The number stored
  // beside these two kinds is a filler; readers must look at the kind first.
  if (const NullLiteral* null = value.get_if<NullLiteral>(); null != nullptr && null->quoted) {
    if (null->text == "unBound") return LimitValue{LimitValue::Kind::kUnBound, 0};
    if (null->text == "useImplementation") {
      return LimitValue{LimitValue::Kind::kUseImplementation, 0};
    }
  }
  return std::unexpected(make_issue(IssueId::kNotALimitValue, std::string(path)));
}

// Returns nothing on success and the first issue otherwise. The section's keys are fully checked
// before a value is read, so a missing key wins over a bad value. On failure `file` may already
// hold some of the section's values, and the caller must drop it.
std::optional<LimitsIssue> read_section(const ObjectNode& object, std::span<const SectionKey> keys,
                                        std::string_view path, LimitsFile& file) {
  auto members = read_object(
      object.members, keys, [](const SectionKey& k) { return k.name; }, path);
  if (!members) return members.error();
  // Values in byte-wise key order, so the reported value does not depend on the file's order.
  for (const auto& [key, binding] : *members) {
    // Cannot stay null: read_object let through only names that are in `keys`.
    const SectionKey* target = nullptr;
    for (const SectionKey& k : keys) {
      if (k.name == key) target = &k;
    }
    auto value = read_limit_value(binding->value, member_path(path, key));
    if (!value) return value.error();
    file.*(target->field) = *value;
  }
  return std::nullopt;
}

const StringLiteral* string_of(const ParsedValue& value) { return value.get_if<StringLiteral>(); }

constexpr auto kSelf = [](std::string_view k) { return k; };

// Checks run from the outside in: top-level keys, id and version, claims, the objects and their
// nesting, and last the limit values. A wrong shape higher up is thus reported before a bad number
// deeper down, wherever the two stand in the text.
std::expected<LimitsFile, LimitsIssue> read_document(std::span<const ParsedBinding> bindings) {
  auto top = read_object(bindings, kTopKeys, kSelf, "$");
  if (!top) return std::unexpected(top.error());
  LimitsFile file;

  const StringLiteral* id = string_of(value_of(*top, "limits_id"));
  if (id == nullptr) return std::unexpected(make_issue(IssueId::kExpectedString, "$.limits_id"));
  // Both types are checked before either content, so a version that is not a string is reported
  // even when the id is unsupported too.
  const StringLiteral* version = string_of(value_of(*top, "limits_version"));
  if (version == nullptr) {
    return std::unexpected(make_issue(IssueId::kExpectedString, "$.limits_version"));
  }
  if (id->text != kLimitsId) {
    return std::unexpected(
        make_issue(IssueId::kUnsupportedId, "$.limits_id", {quoted_argument(id->text)}));
  }
  if (version->text != kLimitsVersion) {
    return std::unexpected(make_issue(IssueId::kUnsupportedVersion, "$.limits_version",
                                      {quoted_argument(version->text)}));
  }
  file.limits_id = id->text;
  file.limits_version = version->text;

  const ListNode* claims = value_of(*top, "profile_claims").get_if<ListNode>();
  if (claims == nullptr) {
    return std::unexpected(make_issue(IssueId::kExpectedStringList, "$.profile_claims"));
  }
  // An empty list is accepted and leaves the claims empty. A bad item is named by its zero-based
  // index: the third one gives "$.profile_claims[2]".
  for (std::size_t i = 0; i < claims->items.size(); ++i) {
    const StringLiteral* claim = string_of(claims->items[i]);
    if (claim == nullptr) {
      std::string path("$.profile_claims[");
      base::append_decimal(path, i);
      path.push_back(']');
      return std::unexpected(make_issue(IssueId::kExpectedString, std::move(path)));
    }
    file.profile_claims.push_back(claim->text);
  }

  // Filled in the order of kObjectKeys: 0 is structure, 1 is processing, 2 is formats. The code
  // below relies on these indexes.
  const ObjectNode* sections[3] = {};
  constexpr std::string_view kObjectKeys[] = {"structure", "processing", "formats"};
  for (std::size_t i = 0; i < 3; ++i) {
    sections[i] = object_of(value_of(*top, kObjectKeys[i]));
    if (sections[i] == nullptr) {
      return std::unexpected(
          make_issue(IssueId::kExpectedObject, member_path("$", kObjectKeys[i])));
    }
  }
  auto formats = read_object(sections[2]->members, kFormatsKeys, kSelf, "$.formats");
  if (!formats) return std::unexpected(formats.error());
  const ObjectNode* ovra = object_of(value_of(*formats, "ovra"));
  if (ovra == nullptr)
    return std::unexpected(make_issue(IssueId::kExpectedObject, "$.formats.ovra"));
  const ObjectNode* runel = object_of(value_of(*formats, "runel"));
  if (runel == nullptr) {
    return std::unexpected(make_issue(IssueId::kExpectedObject, "$.formats.runel"));
  }
  const ObjectNode* transport = object_of(value_of(*top, "transport"));
  if (transport == nullptr) {
    return std::unexpected(make_issue(IssueId::kExpectedObject, "$.transport"));
  }

  // The order of the rows is the order in which sections are reported. By now each object pointer
  // has been tested for null, so the loop can dereference them.
  const std::tuple<const ObjectNode*, std::span<const SectionKey>, std::string_view> reads[] = {
      {sections[0], kStructure, "$.structure"}, {sections[1], kProcessing, "$.processing"},
      {ovra, kFormatsOvra, "$.formats.ovra"},   {runel, kFormatsRunel, "$.formats.runel"},
      {transport, kTransport, "$.transport"},
  };
  for (const auto& [object, keys, path] : reads) {
    if (auto issue = read_section(*object, keys, path, file)) return std::unexpected(*issue);
  }
  return file;
}

// Nothing here depends on the file being read, so a limits file cannot loosen the bounds under
// which it is itself compiled. The deepest shape accepted later, an object inside formats, stays
// well within the nesting of 8.
CompileOptions tight_compile_options() {
  CompileOptions o = default_compile_options();
  o.max_input_bytes = 65536;
  o.max_events = 256;
  o.max_clarifier_values_override = 0;
  o.max_value_nesting_depth_override = 8;
  o.max_attribute_depth = 0;
  o.max_clarifier_values = 1;
  o.max_generic_depth = 0;
  o.max_generic_arguments = 0;
  o.max_datatype_components = 1;
  o.max_value_nesting_depth = 256;
  return o;
}

// The values are positional, so their meaning hangs on the field order of ParserLimits; check this
// line when that type changes.
constexpr ParserLimits kStrictParseLimits{8, 0, 0, 0, 0, 1};

// ---- Resolution -------------------------------------------------------------------------------

struct Ceiling {
  // `name` appears in the message, `field` is read from the file and `target` is written in the
  // result. `default_value` stands in for useImplementation and is not compared with `ceiling`, so
  // a row must keep it at or below that.
  std::string_view name;
  LimitValue LimitsFile::*field;
  std::uint64_t EffectiveLimits::*target;
  std::uint64_t default_value;
  std::uint64_t ceiling;
};

// Limits without a row, such as max_reference_depth and the runel and transport ones, are loaded
// but neither checked nor copied by resolve_effective_limits. Row order decides which excess is
// reported first.
constexpr Ceiling kCeilings[] = {
    {"max_attribute_depth", &LimitsFile::max_attribute_depth, &EffectiveLimits::max_attribute_depth,
     1, 64},
    {"max_clarifier_values", &LimitsFile::max_clarifier_values,
     &EffectiveLimits::max_clarifier_values, 1, 4096},
    {"max_generic_depth", &LimitsFile::max_generic_depth, &EffectiveLimits::max_generic_depth, 1,
     64},
    {"max_generic_arguments", &LimitsFile::max_generic_arguments,
     &EffectiveLimits::max_generic_arguments, 32, 4096},
    {"max_datatype_components", &LimitsFile::max_datatype_components,
     &EffectiveLimits::max_datatype_components, 64, 4096},
    {"max_value_nesting_depth", &LimitsFile::max_value_nesting_depth,
     &EffectiveLimits::max_value_nesting_depth, 256, 512},
    {"max_path_depth", &LimitsFile::max_path_depth, &EffectiveLimits::max_path_depth, 1024, 4096},
    {"max_string_codepoints", &LimitsFile::max_string_codepoints,
     &EffectiveLimits::max_string_codepoints, 1048576, 16777216},
    {"max_key_segment_codepoints", &LimitsFile::max_key_segment_codepoints,
     &EffectiveLimits::max_key_segment_codepoints, 1024, 65536},
    {"max_list_items", &LimitsFile::max_list_items, &EffectiveLimits::max_list_items, 65536,
     1000000},
    {"max_tuple_items", &LimitsFile::max_tuple_items, &EffectiveLimits::max_tuple_items, 65536,
     1000000},
    {"max_path_characters", &LimitsFile::max_path_characters, &EffectiveLimits::max_path_characters,
     8192, 65536},
    {"max_numeric_literal_characters", &LimitsFile::max_numeric_literal_characters,
     &EffectiveLimits::max_numeric_literal_characters, 1024, 65536},
    {"max_structured_comment_characters", &LimitsFile::max_structured_comment_characters,
     &EffectiveLimits::max_structured_comment_characters, 1048576, 16777216},
};

// The two limits without a ceiling: unBound means no limit at all.
std::optional<std::uint64_t> resolve_unbounded(const LimitValue& value,
                                               std::uint64_t default_value) {
  switch (value.kind) {
    case LimitValue::Kind::kUseImplementation:
      return default_value;
    case LimitValue::Kind::kUnBound:
      return std::nullopt;
    case LimitValue::Kind::kNumber:
      break;
  }
  // A written number is taken as it stands, with no upper check. Zero stays a limit of zero and
  // does not mean unlimited.
  return value.number;
}

}  // namespace

// The tight compile comes first, so oversized or malformed text is turned away before the strict
// parse sees it. The parse then supplies the bindings that read_document walks. Errors from the
// compile are returned together; each later stage gives a single issue.
std::expected<LimitsFile, std::vector<LimitsIssue>> load_limits_file(std::string_view text) {
  auto one = [](LimitsIssue issue) {
    return std::unexpected(std::vector<LimitsIssue>{std::move(issue)});
  };
  auto compiled = compile_bytes(text, tight_compile_options());
  // This is the case where the compile gave no result at all. Errors found inside a readable text
  // are handled next and keep their own codes.
  if (!compiled)
    return one(make_issue(IssueId::kUnreadableText, "$", {debug_text(compiled.error())}));
  if (!compiled->errors.empty()) {
    std::vector<LimitsIssue> issues;
    issues.reserve(compiled->errors.size());
    for (const Diagnostic& d : compiled->errors) issues.push_back(issue_of(d));
    return std::unexpected(std::move(issues));
  }
  // A header that carries no fields passes; one field is enough to refuse the file.
  if (compiled->header_fields && !compiled->header_fields->field_values.empty()) {
    return one(make_issue(IssueId::kHeaderNotAllowed, "$"));
  }
  auto parsed = parse_source_strict(text, kStrictParseLimits, kRecursiveDescentEngine);
  if (!parsed) return one(issue_of(parsed.error()));
  auto file = read_document(*parsed);
  if (!file) return one(std::move(file.error()));
  return std::move(*file);
}

// Turns the three kinds of value into plain numbers. For max_value_nesting_depth,
// useImplementation gives 256, unBound gives the ceiling 512, a written 512 is kept, and 513
// fails. The first excess ends the call, and no partial result is returned.
std::expected<EffectiveLimits, LimitsIssue> resolve_effective_limits(const LimitsFile& file) {
  EffectiveLimits limits;
  for (const Ceiling& c : kCeilings) {
    const LimitValue& value = file.*(c.field);
    // useImplementation has no branch of its own below; it keeps this starting value.
    std::uint64_t resolved = c.default_value;
    if (value.kind == LimitValue::Kind::kUnBound) resolved = c.ceiling;
    if (value.kind == LimitValue::Kind::kNumber) {
      if (value.number > c.ceiling) {
        return std::unexpected(
            make_issue(IssueId::kExceedsCeiling, "$", {c.name, value.number, c.ceiling}));
      }
      resolved = value.number;
    }
    limits.*(c.target) = resolved;
  }
  // These two have no ceiling, so 20000000 input bytes is accepted although the default is
  // 16777216, and unBound leaves the field without a value.
  limits.max_input_bytes = resolve_unbounded(file.ovra_max_input_bytes, 16777216);
  limits.max_events = resolve_unbounded(file.max_events, 100000);
  return limits;
}

}  // namespace ovra::core
