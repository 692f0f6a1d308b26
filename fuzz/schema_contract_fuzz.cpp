// Schema contract loading and the portable pattern profile on arbitrary input: a load gives a
// contract or one message, never a crash; a loaded contract's rules each hold exactly one of a
// path and a selector; a pattern the profile accepts compiles into a matcher, and a rejected one
// matches nothing. The first line of the input is also tried as a pattern against the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tyrn/pattern_profile.h"
#include "tyrn/schema_contract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto contract = ovra::tyrn::load_schema_contract_text(text);
  if (contract) {
    for (const ovra::tyrn::SchemaRule& rule : contract->rules) {
      if (rule.path.has_value() == rule.selector.has_value()) std::abort();
    }
    if (contract->world != "open" && contract->world != "closed") std::abort();
  } else if (ovra::tyrn::load_error_text(contract.error()).empty()) {
    std::abort();
  }

  const std::size_t line_end = std::min(text.find('\n'), text.size());
  const std::string_view pattern = text.substr(0, line_end);
  const std::string_view subject = text.substr(std::min(line_end + 1, text.size()));
  const bool accepted = ovra::tyrn::check_portable_pattern(pattern);
  const ovra::tyrn::PortablePattern compiled(pattern);
  if (accepted != compiled.valid()) std::abort();
  const bool matched = compiled.matches(subject);
  if (!accepted && matched) std::abort();
  if (matched != ovra::tyrn::pattern_matches(pattern, subject)) std::abort();
  return 0;
}
