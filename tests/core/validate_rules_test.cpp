// The datatype rules, descriptors, profile rules, path splitting and reference checks as
// functions, and the walks of the checks after parsing on values far deeper than any C++ stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compile.h"
#include "core/compile_dump.h"
#include "core/flatten/flatten.h"
#include "core/parser/datatype_text.h"
#include "core/temporal.h"
#include "core/validate/binding_datatypes.h"
#include "core/validate/datatype_descriptor.h"
#include "core/validate/datatype_rules.h"
#include "core/validate/duplicate_keys.h"
#include "core/validate/mode_checks.h"
#include "core/validate/reference_checks.h"
#include "core/validate/validate_diagnostics.h"

namespace ovra::core {
namespace {

// Keeps the order of the findings and their repetitions, so comparing with a list of codes also
// pins which finding comes first.
std::vector<std::string> codes_of(const DiagnosticList& diagnostics) {
  std::vector<std::string> codes;
  for (const Diagnostic& d : diagnostics) codes.push_back(d.code);
  return codes;
}

TEST(ValidateTableTest, EveryTemplateIsFilledByItsArguments) {
  // A template with a stray or missing "{}" shows up as a left-over brace.
  for (ValidateId id : {ValidateId::kDuplicateKey, ValidateId::kDatatypeLiteralMismatch,
                        ValidateId::kForwardReference, ValidateId::kInvalidNodeHeadDatatype,
                        ValidateId::kProfileClarifierNotAllowed}) {
    const Diagnostic d = validate_diagnostic(id, {"1", "2", "3", "4"});
    EXPECT_EQ(d.code, validate_code(id));
    EXPECT_EQ(d.message.find("{}"), std::string::npos) << d.message;
  }
}

TEST(SplitPathTextTest, LastKeyUnquotedAndUnescaped) {
  // In `$.["a.b"]` the dot is inside quotes and splits nothing, and a lone `$` is returned as it
  // is. For `$.o.["ovra:x"][0]` the outer brackets come off the last part, leaving `"ovra:x"][0`,
  // which doesn't end in a quote and so keeps its opening one.
  const std::pair<const char*, const char*> cases[] = {
      {"$.a.b", "b"},
      {"$.a", "a"},
      {"$", "$"},
      {"$.[\"x y\"]", "x y"},
      {"$.a.[\"q\\\"\"]", "q\""},
      {"$.a.[\"b\\\\s\"]", "b\\s"},
      {"$.l[2].k", "k"},
      {"$.[\"a.b\"]", "a.b"},
      // Without a closing quote the opening one is kept; a trailing backslash is dropped.
      {"$.[\"ab]", "\"ab"},
      {"$.[\"ab\\\"]", "ab"},
      {"$.o.[\"ovra:x\"][0]", "\"ovra:x\"][0"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(split_path_text(path), key) << path;
}

TEST(DuplicateKeysTest, TopLevelPlanesAreApart) {
  std::vector<ParsedBinding> bindings(2);
  // Both bindings have the same key and differ only in `is_header`. A header and a body binding
  // don't clash; once both are headers, they do.
  bindings[0].key = bindings[1].key = "ovra:mode";
  bindings[0].is_header = true;
  EXPECT_FALSE(has_duplicate_top_level_keys(bindings));
  bindings[1].is_header = true;
  EXPECT_TRUE(has_duplicate_top_level_keys(bindings));
}

TEST(DuplicateKeysTest, TopLevelRepetitionFoundAmongManyKeys) {
  // Enough keys that the table is rebuilt several times on the way.
  std::vector<ParsedBinding> bindings(5000);
  for (std::size_t i = 0; i < bindings.size(); ++i) bindings[i].key = "k" + std::to_string(i);
  EXPECT_FALSE(has_duplicate_top_level_keys(bindings));
  // The last of the keys k0 to k4999 now repeats the one at index 17, with 4981 others between
  // them, so the early key must still be found after the table has grown.
  bindings.back().key = "k17";
  EXPECT_TRUE(has_duplicate_top_level_keys(bindings));
  // The same repetition stops counting once the last binding is a header, for it is then the only
  // key on that plane.
  bindings.back().is_header = true;
  EXPECT_FALSE(has_duplicate_top_level_keys(bindings));
}

TEST(PayloadFlagsTest, Table) {
  // Holding the check as a function pointer lets one table and one loop drive four functions. The
  // texts include their leading sigil.
  struct Case {
    const char* text;
    bool (*flag)(std::string_view);
    bool expected;
  };
  const Case cases[] = {
      {"#ab", hex_literal_flag, true},         {"#a_b", hex_literal_flag, true},
      {"#", hex_literal_flag, false},          {"#_a", hex_literal_flag, false},
      {"#a_", hex_literal_flag, false},        {"#a__b", hex_literal_flag, false},
      {"&ab-_", encoding_literal_flag, true},  {"&ab==", encoding_literal_flag, true},
      {"&", encoding_literal_flag, false},     {"&a=b", encoding_literal_flag, false},
      {"&a===", encoding_literal_flag, false}, {"&a+b", encoding_literal_flag, false},
      {"&QQ==", base64_literal_flag, true},    {"&QUI=", base64_literal_flag, true},
      {"&QUJD", base64_literal_flag, true},    {"&QQ", base64_literal_flag, true},
      {"&A", base64_literal_flag, false},      {"&QR==", base64_literal_flag, false},
      {"&QUJ=", base64_literal_flag, false},   {"&QUJD=", base64_literal_flag, false},
      {"&QQ=", base64_literal_flag, false},    {"&ab+/", base64_literal_flag, false},
      {"&QQ===", base64_literal_flag, false},  {"&", base64_literal_flag, false},
      {"%1.5", radix_literal_flag, true},      {"%-z_z", radix_literal_flag, true},
      {"%.5", radix_literal_flag, true},       {"%+!&", radix_literal_flag, true},
      {"%1.", radix_literal_flag, false},      {"%_1", radix_literal_flag, false},
      {"%1_", radix_literal_flag, false},      {"%1._2", radix_literal_flag, false},
      {"%1.2.3", radix_literal_flag, false},   {"%-", radix_literal_flag, false},
      {"%1 2", radix_literal_flag, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.flag(c.text), c.expected) << c.text;
}

TEST(DatatypeRulesTest, BuiltinTableAgreesWithTheParsersNames) {
  const char* names[] = {"n",      "int",     "uint64",   "float32", "number",   "infinity",
                         "nan",    "null",    "string",   "prose",   "trimtick", "toggle",
                         "bool",   "boolean", "hex",      "sep",     "kadot",    "symbol",
                         "embed",  "inline",  "encoding", "base64",  "radix",    "radix2",
                         "radix6", "radix8",  "radix12",  "decimal", "date",     "datetime",
                         "wtc",    "time",    "kivro",    "node",    "list",     "tuple",
                         "triple", "o",       "obj",      "object",  "envelope"};
  for (const char* name : names) {
    EXPECT_TRUE(is_builtin_datatype(name)) << name;
    // An empty answer means that no literal kind is expected, so a built-in name without one would
    // never cause a mismatch.
    EXPECT_FALSE(expected_literal_kind(name).empty()) << name;
  }
  EXPECT_EQ(expected_literal_kind("Money"), "");
  // Generic arguments alone make an unknown name a container, while the bare name expects nothing.
  // A built-in name keeps its own kind whatever its arguments are.
  EXPECT_EQ(expected_literal_kind("Money<x>"), "ListNode or TupleLiteral");
  EXPECT_EQ(expected_literal_kind("list<int>"), "ListNode");
}

TEST(DatatypeRulesTest, TextLimitsFirstBreachWins) {
  struct Case {
    const char* text;
    std::uint64_t clarifiers;
    std::uint64_t depth;
    const char* code;  // "" for none
    const char* message;
  };
  // Clarifiers are counted by bracket group, not by value: `["a"]["b"]` is two, `["a", "b", "c"]`
  // is one. The outermost angle brackets count as depth 0, so `list<int>` passes a limit of 0 and
  // the three pairs of `a<b<c<d>>>` give depth 2. When both limits are broken, the clarifiers are
  // reported.
  const Case cases[] = {
      {"sep[,]", 1, 1, "INVALID_SEPARATOR_CHAR",
       "Datatype `sep[,]` uses a reserved separator character"},
      {"x[\"a\"][\"b\"]", 1, 1, "CLARIFIER_VALUES_EXCEEDED",
       "Datatype `x[\"a\"][\"b\"]` exceeds max_clarifier_values 1"},
      {"x[\"a\", \"b\", \"c\"]", 1, 1, "", ""},
      {"a<b<c<d>>>", 1, 1, "GENERIC_DEPTH_EXCEEDED", "Generic depth 2 exceeds max_generic_depth 1"},
      {"a<b<c>>", 1, 1, "", ""},
      {"list<int>", 1, 0, "", ""},
      {"a<b<c<d>>>[1][2]", 1, 1, "CLARIFIER_VALUES_EXCEEDED",
       "Datatype `a<b<c<d>>>[1][2]` exceeds max_clarifier_values 1"},
      // Brackets inside a quoted clarifier value are not structure.
      {"x[\"][\"]", 1, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Diagnostic> d = check_datatype_text_limits(c.text, c.clarifiers, c.depth);
    // An empty code stands for "no finding expected". The message is only streamed when the
    // expectation fails, so `d` holds a value whenever it is read there.
    if (*c.code == '\0') {
      EXPECT_FALSE(d.has_value()) << d->message;
      continue;
    }
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->code, c.code);
    EXPECT_EQ(d->message, c.message);
    // This check knows only the text. Its callers add the place: the per-event check tested
    // further down returns such findings with the event's span and the path "$".
    EXPECT_FALSE(d->span.has_value());
    EXPECT_FALSE(d->path.has_value());
  }
}

TEST(DatatypeRulesTest, NumberCheck) {
  const ParsedValue leading_zero(NumberLiteral{"01"});
  std::optional<Diagnostic> d = check_number_literal("int", leading_zero, 1, 1);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, "INVALID_NUMBER");
  EXPECT_EQ(d->message, "Number literal `01` is not valid");

  // Month 13 makes a number literal shaped like a date. It is judged by the temporal rules, whose
  // code and message must come through unchanged instead of INVALID_NUMBER.
  const ParsedValue bad_date(NumberLiteral{"2024-13-01"});
  d = check_number_literal("int", bad_date, 1, 1);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, validate_temporal_literal("2024-13-01")->code);
  EXPECT_EQ(d->message, validate_temporal_literal("2024-13-01")->message);

  EXPECT_FALSE(check_number_literal("int", ParsedValue(NumberLiteral{"1_000"}), 1, 1));
  // A value that isn't a number literal passes here even under `int`; the mismatch is found by the
  // policy check, not by this one.
  EXPECT_FALSE(check_number_literal("int", ParsedValue(StringLiteral{}), 1, 1));
  // The text limits come first.
  EXPECT_EQ(check_number_literal("a<b<c>>", leading_zero, 1, 0)->code, "GENERIC_DEPTH_EXCEEDED");
}

TEST(DatatypeRulesTest, PolicyTable) {
  struct Case {
    const char* datatype;
    ParsedValue value;
    CompileMode mode;
    DatatypePolicy policy;
    const char* code;  // "" for none
  };
  const ParsedValue toggle(ToggleLiteral{"on"});
  const ParsedValue text(StringLiteral{});
  // Whether a custom name is allowed is decided before its literal is looked at: `switch` with a
  // toggle under `kReservedOnly` is reported as a custom datatype, not as a toggle alias.
  // `kDefault` follows the mode, refusing `Money` in strict and taking it in custom. Toggles under
  // custom names pass only in custom mode, even with `kAllowCustom`. Built-in names skip these
  // rules and are held to their literal kind.
  const Case cases[] = {
      {"Money", text, CompileMode::kTransport, DatatypePolicy::kReservedOnly,
       "CUSTOM_DATATYPE_NOT_ALLOWED"},
      {"Money", text, CompileMode::kCustom, DatatypePolicy::kDefault, ""},
      {"Money", text, CompileMode::kStrict, DatatypePolicy::kDefault,
       "CUSTOM_DATATYPE_NOT_ALLOWED"},
      {"Money", text, CompileMode::kStrict, DatatypePolicy::kAllowCustom, ""},
      {"Money", toggle, CompileMode::kStrict, DatatypePolicy::kAllowCustom,
       "CUSTOM_TOGGLE_ALIAS_NOT_ALLOWED"},
      {"Money", toggle, CompileMode::kCustom, DatatypePolicy::kDefault, ""},
      {"switch", toggle, CompileMode::kTransport, DatatypePolicy::kDefault,
       "CUSTOM_TOGGLE_ALIAS_NOT_ALLOWED"},
      {"switch", toggle, CompileMode::kTransport, DatatypePolicy::kReservedOnly,
       "CUSTOM_DATATYPE_NOT_ALLOWED"},
      {"switch", text, CompileMode::kTransport, DatatypePolicy::kDefault, ""},
      {"int", toggle, CompileMode::kStrict, DatatypePolicy::kReservedOnly,
       "DATATYPE_LITERAL_MISMATCH"},
      {"toggle", toggle, CompileMode::kStrict, DatatypePolicy::kReservedOnly, ""},
  };
  const Span span{{2, 3, 4}, {2, 9, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datatype);
    // Policy and mode are first folded into one flag, but the mode is passed as well because the
    // rule for toggles under custom names depends on it.
    const std::optional<Diagnostic> d =
        check_datatype_policy(c.datatype, classify_literal(c.value), "$.p", span, c.mode,
                              custom_datatypes_allowed(c.policy, c.mode));
    if (*c.code == '\0') {
      EXPECT_FALSE(d.has_value()) << d->message;
      continue;
    }
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->code, c.code);
    EXPECT_EQ(d->path, "$.p");
    EXPECT_EQ(d->span, span);
  }
}

TEST(DatatypeRulesTest, ModeInEffectReadsTheFirstStringHeader) {
  std::vector<ParsedBinding> bindings(3);
  // All three bindings are headers with the same key, so only the kind and order of their values
  // decide which one counts.
  for (ParsedBinding& b : bindings) {
    b.key = "ovra:mode";
    b.is_header = true;
  }
  auto text = [](const char* t) {
    StringLiteral literal;
    literal.text = t;
    return ParsedValue(std::move(literal));
  };
  // This value reads "strict" but is no string literal, so it is passed over and the "custom"
  // after it is taken.
  bindings[0].value = SymbolicLiteral{"strict", "|strict|"};
  bindings[1].value = text("custom");
  bindings[2].value = text("strict");
  EXPECT_EQ(mode_in_effect(CompileMode::kFromHeader, bindings), CompileMode::kCustom);
  // A mode given by the caller wins without regard to the headers.
  EXPECT_EQ(mode_in_effect(CompileMode::kTransport, bindings), CompileMode::kTransport);
  // An unknown mode in the first string header gives transport. The search doesn't go on to the
  // "strict" in the next header.
  bindings[1].value = text("loose");
  EXPECT_EQ(mode_in_effect(CompileMode::kFromHeader, bindings), CompileMode::kTransport);
  // With the second binding out of the header plane, the third holds the first string header, and
  // its "strict" takes effect.
  bindings[1].is_header = false;
  EXPECT_EQ(mode_in_effect(CompileMode::kFromHeader, bindings), CompileMode::kStrict);
}

TEST(DatatypeDescriptorTest, ParseTable) {
  // When `parses` is false the two counts aren't read, because the loop moves on after checking
  // the flag.
  struct Case {
    const char* text;
    bool parses;
    std::size_t arguments;
    int clarifiers;  // -1: no list
  };
  // No clarifier list (-1) differs from an empty one: `int` against `x[]`. Empty generic arguments
  // are dropped, so `x<a,,b>` has two. For clarifiers only a trailing comma is forgiven: `x[1, ]`
  // has one, `x[ , 1]` fails. Commas and brackets inside any of the three quote styles don't
  // split, and the Unicode spaces U+00A0 and U+3000 are trimmed like plain ones.
  const Case cases[] = {
      {"int", true, 0, -1},       {"  list < int , sep [ \"a\" ] >  ", true, 2, -1},
      {"x<>", true, 0, -1},       {"x<a,,b>", true, 2, -1},
      {"x<5>", false, 0, 0},      {"x[1]y", false, 0, 0},
      {"x[]", true, 0, 0},        {"x[1, ]", true, 0, 1},
      {"x[ , 1]", false, 0, 0},   {"x[\"a,b\", 'c]', `d`]", true, 0, 3},
      {"x[\"open]", false, 0, 0}, {"x<a[\"<\"], b>", true, 2, -1},
      {"x<a", false, 0, 0},       {"1x", false, 0, 0},
      {"", false, 0, 0},          {"x\u00a0[1]\u3000", true, 0, 1},
      {"x]", false, 0, 0},        {"x<a>[\"s\"]", true, 1, 1},
      {"x<a>b", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<DatatypeDescriptor> d = parse_datatype_descriptor(c.text);
    ASSERT_EQ(d.has_value(), c.parses);
    if (!d) continue;
    EXPECT_EQ(d->generic_arguments.size(), c.arguments);
    EXPECT_EQ(d->clarifiers.has_value() ? static_cast<int>(d->clarifiers->size()) : -1,
              c.clarifiers);
  }
  // The kind follows from how a clarifier is written, and the numeric one keeps its text with sign
  // and exponent, so later rules can tell "+1e5" from plain digits.
  const std::optional<DatatypeDescriptor> d = parse_datatype_descriptor("r[ +1e5 , b , \"q\" ]");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ((*d->clarifiers)[0].kind, DescriptorClarifier::Kind::kNumeric);
  EXPECT_EQ((*d->clarifiers)[0].text, "+1e5");
  EXPECT_EQ((*d->clarifiers)[1].kind, DescriptorClarifier::Kind::kBare);
  EXPECT_EQ((*d->clarifiers)[2].kind, DescriptorClarifier::Kind::kQuoted);
}

TEST(DatatypeDescriptorTest, ProfileRules) {
  // With `separator_or_radix` set, clarifiers on a custom name such as `Money` are accepted.
  // `decimal[2]` is refused even then.
  struct Case {
    const char* text;
    bool separator_or_radix;
    std::vector<std::string> messages;
  };
  const std::string sep = "Profile datatype ':sep' expects string separator-character clarifiers";
  const std::string radix =
      "Profile datatype ':radix' expects exactly one integral radix-base clarifier from 2 to 64";
  const std::string encoding =
      "Profile datatype ':encoding' expects exactly one string encoding-name clarifier";
  // `sep` without a list passes while `sep[]` doesn't. A radix base must be written as an integer:
  // "+16" and "016" pass, but "1e1" fails although it equals 10. The twenty-digit base exceeds the
  // largest 64-bit value, 18446744073709551615, and must be refused, not wrapped into range.
  // Generic arguments are checked at any depth, after the name that holds them: `list` is reported
  // before the `sep` inside it.
  const Case cases[] = {
      {"sep[\"/\", \".\"]", true, {}},
      {"sep[]", true, {sep}},
      {"sep[1]", true, {sep}},
      {"sep", true, {}},
      {"separator[b]",
       true,
       {"Profile datatype ':separator' expects string separator-character "
        "clarifiers"}},
      {"radix[16]", true, {}},
      {"radix[+16]", true, {}},
      {"radix[016]", true, {}},
      {"radix[64]", true, {}},
      {"radix[1]", true, {radix}},
      {"radix[65]", true, {radix}},
      {"radix[-2]", true, {radix}},
      {"radix[1e1]", true, {radix}},
      {"radix[16, 8]", true, {radix}},
      {"radix[\"16\"]", true, {radix}},
      {"radix[99999999999999999999]", true, {radix}},
      {"encoding[\"base64\"]", false, {}},
      {"encoding[base64]", false, {encoding}},
      {"encoding[\"a\", \"b\"]", false, {encoding}},
      {"decimal[2]", true, {"Profile does not allow clarifiers on datatype ':decimal'"}},
      {"Money[x]", true, {}},
      {"Money[x]", false, {"Profile does not allow clarifiers on datatype ':Money'"}},
      {"list<sep[1]>[\"q\"]",
       false,
       {"Profile does not allow clarifiers on datatype ':list'", sep}},
      {"m<a<sep[]>, radix[1]>", true, {sep, radix}},
  };
  const Span span{{1, 1, 0}, {1, 5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<DatatypeDescriptor> d = parse_datatype_descriptor(c.text);
    ASSERT_TRUE(d.has_value());
    DiagnosticList errors;
    check_profile_datatype(*d, "$.v", span, errors, c.separator_or_radix);
    std::vector<std::string> messages;
    for (const Diagnostic& e : errors) {
      messages.push_back(e.message);
      // A finding on a nested argument carries the path and span of the whole value, since a
      // descriptor has no places of its own.
      EXPECT_EQ(e.path, "$.v");
      EXPECT_EQ(e.span, span);
    }
    EXPECT_EQ(messages, c.messages);
  }
}

// `base` is the target up to its first attribute step and `steps` is the number of those steps:
// `$.q.@.r.@.s` has the base `$.q` and two steps. The last member stays empty.
ReferenceOccurrence occurrence(std::string source, std::string owner, std::string target,
                               std::string base, std::uint64_t steps) {
  return {std::move(source), std::move(owner), std::move(target), std::move(base), steps, {}};
}

TEST(ReferenceChecksTest, OrderOfTheTests) {
  // The paths that exist anywhere in the document. Being listed here isn't enough for a reference:
  // its target must also have been defined earlier in `list`. `$.q` is left out on purpose.
  PathSet paths = {"$.a", "$.a.x", "$.a.@.m", "$.b"};
  ReferenceList list;
  // The list is read in order. A definition marks the point from which its path may be referred
  // to, so moving an entry changes what counts as a forward reference.
  list.emplace_back(ReferenceDefinition{"$.a"});
  // Inside an attribute of another value of its target's owner: not a self reference.
  list.emplace_back(occurrence("$.a.@.m", "$.a.@.m", "$.a.x", "$.a.x", 0));
  // Written inside an attribute of its own target.
  list.emplace_back(occurrence("$.a.@.m", "$.a.@.m", "$.a", "$.a", 0));
  // Too deep and missing: only the depth.
  list.emplace_back(occurrence("$.b", "$.b", "$.q.@.r.@.s", "$.q", 2));
  // From a value into its own attribute: only the value needs to be defined.
  list.emplace_back(occurrence("$.a", "$.a", "$.a.@.m", "$.a", 1));
  // Into another value's attribute: the attribute itself must be defined.
  list.emplace_back(occurrence("$.b", "$.b", "$.a.@.m", "$.a", 1));
  // The occurrence after this definition is the same as the one before it, which was reported. Now
  // that the attribute is defined it adds nothing, so six occurrences give four findings.
  list.emplace_back(ReferenceDefinition{"$.a.@.m"});
  list.emplace_back(occurrence("$.b", "$.b", "$.a.@.m", "$.a", 1));
  DiagnosticList errors;
  // The limit is one attribute step, so only the target with two steps is too deep.
  check_references(list, paths, 1, errors);
  EXPECT_EQ(codes_of(errors),
            (std::vector<std::string>{"FORWARD_REFERENCE", "SELF_REFERENCE",
                                      "ATTRIBUTE_DEPTH_EXCEEDED", "FORWARD_REFERENCE"}));
  EXPECT_EQ(errors[0].message, "Forward reference: '$.a.@.m' references '$.a.x' defined later");
  EXPECT_EQ(errors[3].message, "Forward reference: '$.b' references '$.a.@.m' defined later");
  for (const Diagnostic& e : errors) EXPECT_EQ(e.path, "$");
}

// The per-event checks of a compile that takes one binding at a time.
TEST(BindingDatatypeTest, OneEventAtATime) {
  const Span span{{3, 1, 20}, {3, 9, 28}};
  // An event typed "int" holding `value`.
  const auto typed_event = [&](ParsedValue value) {
    NativeEvent::Fields fields;
    fields.datatype = "int";
    fields.span = span;
    fields.value = SharedValue(std::make_shared<const ParsedValue>(std::move(value)));
    return NativeEvent(std::move(fields));
  };
  NativeEvent event = typed_event(StringLiteral{});
  std::optional<Diagnostic> d = validate_binding_datatype(event, "$.e", CompileMode::kTransport,
                                                          DatatypePolicy::kDefault, {});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, "DATATYPE_LITERAL_MISMATCH");
  EXPECT_EQ(d->path, "$.e");
  EXPECT_EQ(d->span, span);

  event = typed_event(NumberLiteral{"01"});
  d = validate_binding_datatype(event, "$.e", CompileMode::kTransport, DatatypePolicy::kDefault,
                                {});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, "INVALID_NUMBER");
  // The mismatch above was placed at the event's own path; a finding about the number itself is
  // placed at "$" but keeps the event's span.
  EXPECT_EQ(d->path, "$");
  EXPECT_EQ(d->span, span);

  // A typed reference waits for its target.
  event = typed_event(CloneReference{});
  EXPECT_FALSE(validate_binding_datatype(event, "$.e", CompileMode::kTransport,
                                         DatatypePolicy::kDefault, {}));

  // A default classification is enough here, because the findings expected below depend on the
  // datatype text, the mode and the policy. The limits `{1, 0}` allow one clarifier group and no
  // nested generics.
  ClassifiedLiteral number;
  d = check_binding_datatype_text("a<b<c>>", number, "$.e", span, CompileMode::kTransport,
                                  DatatypePolicy::kDefault, {1, 0});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, "GENERIC_DEPTH_EXCEEDED");
  EXPECT_EQ(d->path, "$");
  EXPECT_EQ(d->span, span);
  d = check_binding_datatype_text("Money", number, "$.e", span, CompileMode::kStrict,
                                  DatatypePolicy::kDefault, {});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, "CUSTOM_DATATYPE_NOT_ALLOWED");

  // Two entries of one block, each breaking a different rule: `t` is an untyped toggle, which
  // strict mode reports, and `n` is a string typed `int`. The findings come in the order of the
  // entries.
  std::vector<ParsedBinding> bindings = testing::parse_clean("a @{t = on, n : int = \"s\"} = 1");
  DiagnosticList errors;
  validate_binding_list(bindings, CompileMode::kStrict, DatatypePolicy::kDefault, {}, errors);
  EXPECT_EQ(codes_of(errors),
            (std::vector<std::string>{"UNTYPED_TOGGLE_LITERAL", "DATATYPE_LITERAL_MISMATCH"}));
}

// On the full road, a finding about the datatype text or the number itself carries path "$";
// a temporal finding carries the value's own path. Events keep their span, attribute entries
// have none. The parsers reject these texts first, so the events and entries are built here.
TEST(BindingDatatypeTest, FindingsAboutTextOrNumberCarryTheRootPath) {
  struct Case {
    const char* datatype;
    const char* number;
    const char* code;
    const char* path;  // of the event; "$" when the finding is document-wide
  };
  const Case cases[] = {
      {"x[\"a\"][\"b\"]", "1", "CLARIFIER_VALUES_EXCEEDED", "$"},
      {"sep[,]", "1", "INVALID_SEPARATOR_CHAR", "$"},
      {"int", "01", "INVALID_NUMBER", "$"},
      {"int", "2024-13-01", "INVALID_DATE", "$.v"},
      {"x[\"a\",\"b\",\"c\"]", "1", "", ""},
  };
  const Span span{{4, 1, 30}, {4, 12, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datatype + std::string(" ") + c.number);
    NativeEvent::Fields fields;
    fields.datatype = c.datatype;
    fields.span = span;
    fields.value = SharedValue(std::make_shared<const ParsedValue>(NumberLiteral{c.number}));
    const std::vector<NativeEvent> events{NativeEvent(std::move(fields))};
    // Paths run parallel to the events: the text at index i belongs to the event at index i.
    const std::string_view paths[] = {"$.v"};

    ParsedBinding owner;
    owner.key = "b";
    owner.value = ParsedValue(NumberLiteral{"1"});
    AttributeEntry entry;
    entry.datatype = c.datatype;
    entry.value = Box<ParsedValue>(ParsedValue(NumberLiteral{c.number}));
    // Without a parser the block is built by hand, so the entry goes into the map and its key into
    // the order list as well; both have to name "m".
    owner.extras().attributes.insert("m", std::move(entry));
    owner.extras().attribute_order = {"m"};
    const std::vector<ParsedBinding> bindings{owner};

    DiagnosticList errors;
    validate_bindings(events, paths, {}, bindings, CompileMode::kTransport,
                      DatatypePolicy::kAllowCustom, {}, errors);
    if (*c.code == '\0') {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    // The same datatype and number are checked twice, as an event and as an attribute entry of
    // `b`. The event's finding comes first, and the messages must be equal although path and span
    // differ.
    ASSERT_EQ(codes_of(errors), (std::vector<std::string>{c.code, c.code}));
    EXPECT_EQ(errors[0].path, c.path);
    EXPECT_EQ(errors[0].span, span);
    EXPECT_EQ(errors[1].path, std::string_view(c.path) == "$" ? "$" : "$.b.@.m");
    EXPECT_FALSE(errors[1].span.has_value());
    EXPECT_EQ(errors[0].message, errors[1].message);
  }
}

// Typed references resolve, with every chain followed once, as a fresh walk from each
// reference with its own visited set would resolve them.
TEST(TypedReferenceTest, SharedOutcomesMatchFreshWalks) {
  // The first two sources hold the same bindings in opposite order, so a cycle is entered from
  // different ends. The others add a reference to itself, one to an unknown name, and cycles
  // running through list elements and object members.
  const char* sources[] = {
      "a : int = ~b\nb : int = ~>c\nc : int = ~b\nd : int = ~a\ne : int = ~>b\n",
      "e : int = ~>b\nd : int = ~a\nc : int = ~b\nb : int = ~>c\na : int = ~b\n",
      "x = 1\ny : int = ~x\nz : string = ~y\nw : int = ~>w\nv : int = ~q\n",
      "l = [1, ~>l[2], ~l[1]]\na : int = ~l[1]\nb : int = ~l[2]\nc : int = ~l[0]\n",
      "o = {p = ~o.q, q = ~>o.p, r = \"s\"}\na : int = ~o.p\nb : string = ~o.r\n"
      "c : int = ~>o.q\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const SharedBindings bindings = share_bindings(testing::parse_clean(source));
    const FlattenOutput flat = flatten_document(bindings, root_native_path(), {});
    const EventPathTexts paths(flat);
    // Maps a path's text to the position of its event, so `paths`, `targets` and `flat.events`
    // must all come from the same flattening.
    const PathPositionMap targets = build_reference_target_map(paths);
    DiagnosticList shared;
    validate_bindings(flat.events, paths, targets, *bindings, CompileMode::kTransport,
                      DatatypePolicy::kDefault, {}, shared);
    DiagnosticList fresh;
    for (std::size_t i = 0; i < flat.events.size(); ++i) {
      const NativeEvent& event = flat.events[i];
      if (!event.datatype()) continue;
      // A new set per event means that no walk can profit from, or be misled by, what an earlier
      // one found. That makes this the plain answer for the shared outcomes to match.
      ReferenceVisitedSet visited;
      const ParsedValue* resolved =
          resolve_reference_value(event.value(), flat.events, targets, visited);
      // A chain that ends in a cycle or at an unknown name resolves to null, and the reference
      // itself is then classified. The final `true` is what transport mode gives for custom names
      // under the default policy.
      if (auto d = check_datatype_policy(*event.datatype(),
                                         classify_literal(resolved ? *resolved : event.value()),
                                         paths[i], event.span(), CompileMode::kTransport, true)) {
        fresh.push_back(std::move(*d));
      }
    }
    auto text = [](const DiagnosticList& list) {
      CompileResult result;
      result.errors = list;
      return testing::dump_compile_result(result);
    };
    EXPECT_EQ(text(shared), text(fresh));
    // Two empty lists would also be equal, so each source must yield at least one finding.
    EXPECT_FALSE(fresh.empty());
    // The flattener's list of typed events reads the same findings as the scan of all events.
    DiagnosticList listed;
    validate_bindings(flat.events, paths, targets, *bindings, CompileMode::kTransport,
                      DatatypePolicy::kDefault, {}, listed, {}, &flat.typed_events);
    EXPECT_EQ(text(listed), text(shared));
  }
}

// ---- Depth the input controls ----------------------------------------------------------------

constexpr std::size_t kDeep = 200000;

// The leaf ends up at "[0]" repeated `depth` times. Values are moved at each level, so building
// doesn't copy what is already nested.
ParsedValue in_lists(ParsedValue leaf, std::size_t depth) {
  ParsedValue value = std::move(leaf);
  for (std::size_t i = 0; i < depth; ++i) {
    ListNode list;
    list.items.push_back(std::move(value));
    value = ParsedValue(std::move(list));
  }
  return value;
}

ParsedBinding binding(std::string key, ParsedValue value) {
  ParsedBinding b;
  b.key = std::move(key);
  b.value = std::move(value);
  return b;
}

TEST(ValidateDepthTest, DeepListsAreWalkedWithoutTheCallStack) {
  // At the bottom: an object with a repeated member whose attribute mismatches its datatype,
  // beside an untyped toggle and a node with a wrong head datatype.
  ParsedBinding member = binding("k", ParsedValue(NumberLiteral{"1"}));
  AttributeEntry entry;
  entry.datatype = "int";
  entry.value = Box<ParsedValue>(ParsedValue(StringLiteral{}));
  member.extras().attributes.insert("m", std::move(entry));
  member.extras().attribute_order = {"m"};
  ObjectNode object;
  // This member is copied in with its attribute. The next one repeats its key and has no
  // attributes, so the duplicate check and the attribute walk find one thing each in the same
  // object.
  object.members.push_back(member);
  object.members.push_back(binding("k", ParsedValue(NumberLiteral{"2"})));
  NodeLiteral node;
  node.datatype = "string";
  ListNode bottom;
  bottom.items.push_back(ParsedValue(std::move(object)));
  bottom.items.push_back(ParsedValue(ToggleLiteral{"on"}));
  bottom.items.push_back(ParsedValue(std::move(node)));
  std::vector<ParsedBinding> bindings;
  bindings.push_back(binding("l", in_lists(ParsedValue(std::move(bottom)), kDeep)));

  // The path of the bottom list: one "[0]" for each list around it. Its object, toggle and node
  // then add "[0]", "[1]" and "[2]".
  std::string deep_path = "$.l";
  for (std::size_t i = 0; i < kDeep; ++i) deep_path += "[0]";

  DiagnosticList errors;
  EXPECT_TRUE(check_nested_duplicate_keys(bindings, errors));
  ASSERT_EQ(codes_of(errors), std::vector<std::string>{"DUPLICATE_KEY"});
  EXPECT_EQ(errors[0].path, deep_path + "[0].k");

  // The list is emptied between the checks so that each comparison sees the findings of one walk
  // only.
  errors.clear();
  walk_binding_attributes(bindings, "$", CompileMode::kTransport, true, {}, errors);
  ASSERT_EQ(codes_of(errors), std::vector<std::string>{"DATATYPE_LITERAL_MISMATCH"});
  EXPECT_EQ(errors[0].path, deep_path + "[0].k.@.m");

  errors.clear();
  resolve_validation_mode(bindings, CompileMode::kStrict, errors);
  EXPECT_EQ(codes_of(errors),
            (std::vector<std::string>{"UNTYPED_VALUE_IN_STRICT_MODE", "UNTYPED_TOGGLE_LITERAL",
                                      "INVALID_NODE_HEAD_DATATYPE"}));
  EXPECT_EQ(errors[1].path, deep_path + "[1]");
  EXPECT_EQ(errors[2].path, deep_path + "[2]");
}

TEST(ValidateDepthTest, DeepObjectsAreWalkedWithoutTheCallStack) {
  constexpr std::size_t kObjects = 50000;
  ParsedValue value(ToggleLiteral{"on"});
  for (std::size_t i = 0; i < kObjects; ++i) {
    ObjectNode object;
    object.members.push_back(binding("o", std::move(value)));
    // The first turn wraps the toggle itself, and that member stays untyped; later turns wrap
    // objects and type them. With the outermost binding typed after the loop, exactly one value
    // has no datatype.
    if (i > 0) object.members.back().extras().datatype = "obj";
    value = ParsedValue(std::move(object));
  }
  std::vector<ParsedBinding> bindings;
  bindings.push_back(binding("o", std::move(value)));
  bindings[0].extras().datatype = "obj";
  DiagnosticList errors;
  // All levels use the key "o", yet nothing is repeated, because keys are compared only within
  // their own object.
  EXPECT_FALSE(check_nested_duplicate_keys(bindings, errors));
  walk_binding_attributes(bindings, "$", CompileMode::kStrict, true, {}, errors);
  EXPECT_TRUE(errors.empty());
  // Only the toggle at the bottom is untyped; custom mode has no toggle rule of its own.
  check_untyped_values(bindings, "$", CompileMode::kCustom, errors);
  ASSERT_EQ(codes_of(errors), std::vector<std::string>{"UNTYPED_VALUE_IN_STRICT_MODE"});
  // One character for "$" and two for each ".o": 50000 members and the outermost binding make 1 +
  // 2 * 50001 = 100003. The size is enough to show that the finding lies at the bottom.
  EXPECT_EQ(errors[0].path->size(), 1 + 2 * (kObjects + 1));
}

TEST(ValidateDepthTest, LongReferenceChainResolvesInALoop) {
  constexpr int kChain = 100000;
  std::string source = "a0 = \"s\"\n";
  // Each binding refers to the one before it, so targets are always defined earlier and no forward
  // reference is reported. The chain has 99999 references and ends at the string in `a0`.
  for (int i = 1; i < kChain; ++i) {
    source += "a" + std::to_string(i) + " = ~a" + std::to_string(i - 1) + "\n";
  }
  const std::string last = "a" + std::to_string(kChain - 1);
  // Both typed references follow the whole chain to the same string. `t` accepts it and `u`
  // doesn't, so one mismatch is expected, and its message names the StringLiteral at the end, not
  // the reference.
  source += "t : string = ~" + last + "\nu : int = ~" + last + "\n";
  const CompileResult result = compile_with_front_end(source, {}, false);
  ASSERT_EQ(codes_of(result.errors), std::vector<std::string>{"DATATYPE_LITERAL_MISMATCH"});
  EXPECT_EQ(result.errors[0].message,
            "Datatype/literal mismatch at '$.u': datatype ':int' expects NumberLiteral, got "
            "StringLiteral");
}

}  // namespace
}  // namespace ovra::core
