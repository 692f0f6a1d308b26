// The rank of a field name in the canonical field order, shared by the reader and the writers.
#pragma once

#include <string_view>

namespace ovra::oxt {

inline constexpr int kRunelOtherFieldRank = 8;

// Rank in the canonical field order; 8 for every name outside the eight built-in ones.
inline int runel_field_rank(std::string_view name) {
  switch (name.size()) {
    case 4:
      if (name == "path") return 1;
      if (name == "kind") return 2;
      if (name == "span") return 7;
      return kRunelOtherFieldRank;
    case 5:
      return name == "value" ? 5 : kRunelOtherFieldRank;
    case 6:
      if (name == "header") return 0;
      if (name == "origin") return 6;
      return kRunelOtherFieldRank;
    case 8:
      if (name == "datatype") return 3;
      if (name == "identity") return 4;
      return kRunelOtherFieldRank;
    default:
      return kRunelOtherFieldRank;
  }
}

}  // namespace ovra::oxt
