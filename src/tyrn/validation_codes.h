// The validator's finding codes as ids; code_text gives the fixed text a finding carries.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovra::tyrn {

enum class TyrnCode : std::uint8_t {
#define TYRN_CODE(name, code) k##name,
#include "tyrn/validation_codes.def"
#undef TYRN_CODE
};

std::string_view code_text(TyrnCode code);

}  // namespace ovra::tyrn
