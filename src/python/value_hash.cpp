// Value hash encoding; the hash itself is the shared SipHash-1-3 with both keys zero.
#include "python/value_hash.h"

#include "base/siphash.h"

namespace ovra::python {

void ValueHasher::add_unsigned(std::uint64_t value) {
  // Shifting takes the low byte first whatever the host's byte order, so 258 appends 02 01 and
  // then six zero bytes.
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void ValueHasher::add_text(std::string_view text) {
  bytes_.append(text);
  bytes_.push_back(static_cast<char>(0xFF));
}

void ValueHasher::add_optional_text(const std::optional<std::string>& text) {
  add_presence(text.has_value());
  if (text) add_text(*text);
}

void ValueHasher::add_optional_unsigned(const std::optional<std::uint64_t>& value) {
  // The presence word keeps an absent value apart from a present 0: the first appends 8 zero
  // bytes, the second 16 bytes beginning with 01.
  add_presence(value.has_value());
  if (value) add_unsigned(*value);
}

void ValueHasher::add_span(const core::Span& span) {
  // Six fixed-width numbers make 48 bytes for any span, so no separator is needed.
  for (const core::Position* p : {&span.start, &span.end}) {
    add_unsigned(p->line);
    add_unsigned(p->column);
    add_unsigned(p->offset);
  }
}

void ValueHasher::add_optional_span(const std::optional<core::Span>& span) {
  add_presence(span.has_value());
  if (span) add_span(*span);
}

Py_hash_t ValueHasher::finish() const {
  const auto hash = static_cast<std::int64_t>(base::siphash13(0, 0, bytes_));
  // A digest of -1 is folded onto -2, so those two digests share one hash; equal fields still hash
  // equal.
  if (hash == -1 || hash == -2) return -2;
  return static_cast<Py_hash_t>(hash);
}

}  // namespace ovra::python
