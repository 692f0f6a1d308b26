// The records of the canonical parser: every value kept close to its source text, so that the
// writer prints it back without interpreting it. Texts are views into storage the cursor owns
// (the source text or a decoded copy); an empty identity or datatype means "absent", since the
// grammar admits neither empty. Records are plain values: lists and composites live in the
// cursor's arena and go with it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ovra::canonical {

enum class CanonicalKind : std::uint8_t {
  kAnnotated = 0,
  kString = 1,
  kSymbolic = 2,
  kNumber = 3,
  kInfinity = 4,
  kNull = 5,
  kObject = 6,
  kList = 7,
  kTuple = 8,
  kNode = 9,
  kToken = 10,
};

struct CanonicalComposite;
struct CanonicalBinding;
struct CanonicalAttribute;

// Entries in ascending bytewise key order, one per key (a repeated key replaced the earlier).
struct CanonicalAttributes {
  std::span<CanonicalAttribute> entries;
  bool empty() const { return entries.empty(); }
};

struct CanonicalValue {
  CanonicalKind kind = CanonicalKind::kToken;
  bool flag = false;      // String: trimtick; Null: quoted reason
  bool plain = false;     // String: needs no escape between double quotes
  std::string_view text;  // the scalar's text; Node: the tag
  // Annotated, Object, List, Tuple and Node only.
  CanonicalComposite* composite = nullptr;
};

// Annotated: identity, datatype, attributes and the inner value as items[0]. Object: members in
// source order. List and Tuple: items. Node: identity, datatype, attributes, children as items.
struct CanonicalComposite {
  std::string_view identity;
  std::string_view datatype;
  CanonicalAttributes attributes;
  std::span<CanonicalValue> items;
  std::span<CanonicalBinding> members;
};

struct CanonicalBinding {
  std::string_view key;
  std::string_view identity;  // without its backslashes
  std::string_view datatype;  // normalized annotation text
  CanonicalValue value;
  CanonicalAttributes attributes;
};

// A binding without its key, which is its key in the map.
struct CanonicalAttribute {
  std::string_view key;
  std::string_view identity;
  std::string_view datatype;
  CanonicalValue value;
  CanonicalAttributes attributes;
};

}  // namespace ovra::canonical
