// The hash keys are stored under in a KeyHashSet.
#include "core/validate/key_hash_set.h"

#include "absl/hash/hash.h"

namespace ovra::core {

std::uint64_t KeyHashSet::stored_hash(std::string_view key, bool is_header) {
  const std::uint64_t hash = is_header ? absl::HashOf(true, key) : absl::HashOf(key);
  return hash == 0 ? 1 : hash;
}

}  // namespace ovra::core
