// The generated Runel stream that the reader and codec benchmarks time: records as a projected
// document gives them (containers, plain strings, escaped strings, numbers under a datatype).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"

namespace ovra_bench {

// About `target_bytes` of records under "$.items". With `valid`, the stream also holds the list
// itself, writes its one non-ASCII character raw (as the writers do) and gives every number an
// origin, so that it validates cleanly and is written back byte for byte.
inline std::string runel_stream(std::size_t target_bytes, std::size_t& records, bool valid) {
  using ovra::base::append_decimal;
  std::string t = "runel.oxt=1\nprofile=oxt.complete.v1\n";
  t.reserve(target_bytes + 256);
  records = 0;
  if (valid) {
    t.append("\npath=$.items\nkind=ListNode\n");
    ++records;
  }
  for (std::uint64_t i = 0; t.size() < target_bytes; ++i) {
    t.append("\npath=$.items[");
    append_decimal(t, i / 4);
    switch (i % 4) {
      case 0:
        t.append("]\nkind=ObjectNode\n");
        break;
      case 1:
        t.append("].name\nkind=StringLiteral\nvalue=item number ");
        append_decimal(t, i);
        t.append(" with a plain description of moderate length\n");
        break;
      case 2:
        t.append("].note\nkind=StringLiteral\nidentity=n");
        append_decimal(t, i);
        t.append(valid
                     ? "\nvalue=line one\\nline two\\ttabbed \\u{1B} \xF0\x9F\x98\x80 caf\xC3\xA9\n"
                     : "\nvalue=line one\\nline two\\ttabbed \\u{1F600} caf\xC3\xA9\n");
        break;
      default:
        t.append("].price\nkind=NumberLiteral\ndatatype=decimal<10, 2>\nvalue=");
        append_decimal(t, i * 7);
        t.append(valid ? ".25\norigin=sha256:" + std::string(64, 'c') + "\nspan=100:120\n"
                       : std::string(".25\nspan=100:120\n"));
    }
    ++records;
  }
  return t;
}

}  // namespace ovra_bench
