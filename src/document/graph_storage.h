// How the graph lays out a node's texts and hashes its index keys; shared by the builder, which
// writes them, and the graph, which reads them. Not part of the layer's contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "document/document_graph.h"

namespace ovra::document::storage {

// Which optional fields a node's text record holds, and the node's other facts.
enum NodeFlag : std::uint16_t {
  kHasKey = 1 << 0,
  kKeyIsTail = 1 << 1,  // the key is the plane path's text after its last "." (nothing stored)
  kHasIdentity = 1 << 2,
  kHasDatatype = 1 << 3,
  kHasValue = 1 << 4,
  kHasOrigin = 1 << 5,  // stored as the number of the origin text
  kHasSpan = 1 << 6,
  kHasTypeArguments = 1 << 7,  // stored as the number of the node's TypeArguments
  kHasLineage = 1 << 8,
  kMembersIndexed = 1 << 9,  // the node's members are in the member index
};

// The representation kinds: the 24 event kinds by their numbers, then the attribute space.
inline constexpr std::uint8_t kAttributeSpaceKind = 24;

// Objects with more member children than this have them indexed; narrower ones are scanned.
inline constexpr std::size_t kMemberScanLimit = 8;

// Texts are written as a length in 7-bit groups (low group first, high bit set on all but the
// last) followed by the bytes.
inline std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

inline char* write_varint(char* out, std::uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

inline const char* read_varint(const char* in, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return in;
  }
}

inline const char* read_text(const char* in, std::string_view& text) {
  std::uint64_t size = 0;
  in = read_varint(in, size);
  text = std::string_view(in, static_cast<std::size_t>(size));
  return in + size;
}

// The text space. Each node's text record starts with the node's number, 4 bytes, and sits at
// a multiple of 4 bytes within a page of 1 MiB; a 32-bit reference names it by page number and
// place, so that an index slot can hold the reference instead of the node number and a lookup
// goes from the slot to the texts in one read. A block longer than a page takes several page
// numbers, which keeps the whole space at 16 GiB.
using TextRef = std::uint32_t;
inline constexpr std::size_t kRecordAlign = 4;
inline constexpr std::size_t kRecordNodeBytes = 4;
inline constexpr unsigned kTextPageShift = 20;
inline constexpr std::size_t kTextPageBytes = std::size_t{1} << kTextPageShift;
inline constexpr unsigned kPlaceBits = kTextPageShift - 2;
// Page numbers stay below this so that a reference plus one (the index's stored value) fits.
inline constexpr std::size_t kMaxTextPages = (std::size_t{1} << (32 - kPlaceBits)) - 1;

inline TextRef text_ref(std::size_t page, std::size_t offset) {
  return static_cast<TextRef>((page << kPlaceBits) | (offset / kRecordAlign));
}

inline const char* text_record_at(const std::vector<const char*>& pages, TextRef ref) {
  return pages[ref >> kPlaceBits] + (ref & ((TextRef{1} << kPlaceBits) - 1)) * kRecordAlign;
}

inline std::uint32_t record_node(const char* record) {
  std::uint32_t node;
  std::memcpy(&node, record, sizeof node);
  return node;
}

// A node's texts (NodeRecord::texts) follow its number.
inline const char* record_texts(const char* record) { return record + kRecordNodeBytes; }

// The first field of every text record.
inline std::string_view stored_plane_path(const char* texts) {
  std::string_view out;
  read_text(texts, out);
  return out;
}

// The index keys. A plane path key is hashed without its leading "$", so that a full path can
// be looked up without building the plane path first.
std::uint64_t plane_key_hash(SourcePlane plane, std::string_view tail);
std::uint64_t member_key_hash(std::uint32_t parent, std::string_view name);
std::uint64_t identity_key_hash(std::string_view identity);

// Reads the steps of canonical address text after its root ("$.a[0].@.b" without the "$") when
// every step is a plain member (".name"), a position ("[12]", within the grammar's limit) or
// ".@", appending them to `out` as the address parser would; on any other text returns false
// and leaves `out` as it was, for the parser to read and report.
bool append_plain_steps(std::string_view steps, std::vector<address::AddressSegment>& out);

// Why an event cannot be attached to its parent; the texts are in the folder's message table.
enum class AttachReason : std::uint8_t {
  kCannotOwnMembers,     // the parent's kind
  kNotContiguous,        // the expected index, the one found
  kNodeLiteralHead,
  kCannotOwnPositions,   // the parent's kind
  kNoFinalSelector,
};
std::string attach_reason_text(AttachReason reason, std::initializer_list<std::string_view> args);

}  // namespace ovra::document::storage
