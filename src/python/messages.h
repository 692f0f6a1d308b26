// The fixed texts of the module's own errors, declared once. Each "{}" is filled in order
// (core::fill_message); names are quoted by the templates, not by the callers.
#pragma once

#include <string_view>

namespace ovra::python::messages {

// Argument binding; the first placeholder is the callable, e.g. "compile_json()" or
// "Position.__new__()".
inline constexpr std::string_view kMissingArguments = "{} missing {} required {} {}: ";
// The callable comes first, then the offending name, so "compile_json()" and "mode" give
// "compile_json() got an unexpected keyword argument 'mode'". The quotes are part of the template,
// and a caller that adds its own doubles them.
inline constexpr std::string_view kUnexpectedKeyword = "{} got an unexpected keyword argument '{}'";
inline constexpr std::string_view kMultipleValues = "{} got multiple values for argument '{}'";
// The last placeholder is the verb, so the caller picks it to match the given count: "f()", "2",
// "3" and "were" read "f() takes 2 positional arguments but 3 were given". The noun stays plural
// whatever the accepted count is.
inline constexpr std::string_view kTooManyPositional =
    "{} takes {} positional arguments but {} {} given";
// Takes five values, since the lower and upper bounds are filled separately: "f()", "1", "2", "3",
// "were" read "f() takes from 1 to 2 positional arguments but 3 were given".
inline constexpr std::string_view kTooManyPositionalRange =
    "{} takes from {} to {} positional arguments but {} {} given";

// Conversions.
inline constexpr std::string_view kNotAnInstance = "'{}' object is not an instance of '{}'";
// 'None' is literal text here, so the class name is the only value to pass, against two for the
// template above.
inline constexpr std::string_view kNoneNotAnInstance = "'None' is not an instance of '{}'";
inline constexpr std::string_view kProcessingNote = "while processing '{}'";

// Faults.
inline constexpr std::string_view kTypeCreationFailed = "failed to create type object for `{}`";
// A char array has no placeholder and is null-terminated, so it can go straight to a function that
// takes a C string, as add_to_module does with this one.
inline constexpr char kAllAppendFailed[] = "could not append __name__ to __all__";
inline constexpr char kUnexpectedFailure[] = "unexpected C++ exception in the native engine";
inline constexpr char kFaultWhileFaulting[] =
    "ovra native engine: could not raise the fault exception; aborting\n";

}  // namespace ovra::python::messages

namespace ovra::python::messages {

// Compile functions.
inline constexpr std::string_view kSerializeCompileResult =
    "failed to serialize compile result: {}";
inline constexpr std::string_view kSerializeCtsResult =
    "failed to serialize CTS compile result: {}";
inline constexpr std::string_view kSerializeCompileDiagnostics =
    "failed to serialize compile diagnostics: {}";
inline constexpr std::string_view kEncodeRunel = "failed to encode Runel: {}";
inline constexpr char kProfileInvalidInput[] = "cannot profile Runel export for invalid OVRA input";
inline constexpr std::string_view kProfileValidationFailed =
    "projected Runel records failed OXT validation: {}";
// Three values in a fixed order: the first lands inside the brackets and the second before the
// colon, so swapping arguments still compiles but changes the line's meaning.
inline constexpr std::string_view kLimitsIssueLine = "[{}] {}: {}";
inline constexpr std::string_view kUnsupportedCtsMode = "unsupported CTS behavior mode: {}";
inline constexpr std::string_view kUnsupportedCtsPolicy = "unsupported CTS datatype policy: {}";
inline constexpr std::string_view kSerializeRunelError = "failed to serialize Runel error: {}";
inline constexpr std::string_view kSerializeLoadResult = "failed to serialize OVRA load result: {}";
inline constexpr std::string_view kSerializeRunelLoadResult =
    "failed to serialize Runel load result: {}";
// The rejected value has no quotes in the template, unlike the accepted ones, so any quotes around
// it must come with the argument. The accepted words are spelled out here and must change together
// with the set of modes.
inline constexpr std::string_view kUnsupportedFinalizeMode =
    "unsupported finalization mode {}; expected 'strict' or 'loose'";
inline constexpr std::string_view kUnsupportedFinalizeScope =
    "unsupported finalization scope {}; expected 'payload', 'header', or 'full'";
inline constexpr std::string_view kRichReservedOnly =
    "rich mode cannot use the reserved_only datatype policy";

// Canonical text.
inline constexpr std::string_view kSerializeCanonicalDiagnostics =
    "failed to serialize canonical diagnostics: {}";

}  // namespace ovra::python::messages
