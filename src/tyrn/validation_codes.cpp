// The code table of the validator's findings.
#include "tyrn/validation_codes.h"

#include <cstddef>

namespace ovra::tyrn {
namespace {

constexpr std::string_view kCodes[] = {
#define TYRN_CODE(name, code) code,
#include "tyrn/validation_codes.def"
#undef TYRN_CODE
};

}  // namespace

std::string_view code_text(TyrnCode code) { return kCodes[static_cast<std::size_t>(code)]; }

}  // namespace ovra::tyrn
