// A line-per-record text dump of a compile result, compared against the golden corpus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"

namespace ovra::core::testing {

// "event PATH key=K plane=P kind=KIND datatype=D identity=I attrs=A,B span=L:C:O-L:C:O" per
// event, then "error"/"warning" lines, then the header fields ("-" stands for absent).
std::string dump_compile_result(const CompileResult& result);

std::string span_text(const Span& span);

// The bindings of a source that must parse without findings (the recursive-descent engine).
std::vector<ParsedBinding> parse_clean(std::string_view source, const CompileOptions& options = {});

}  // namespace ovra::core::testing
