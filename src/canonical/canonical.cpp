// The canonicalize entry: byte-order mark and prologue removed, bindings parsed one by one,
// the two spellings of the header merged into one header block, members and bindings sorted by
// key, and everything written into one buffer.
#include "canonical/canonical.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "canonical/canonical_parser.h"
#include "canonical/canonical_writer.h"
#include "core/header.h"

namespace ovra::canonical {
namespace {

using Id = CanonicalDiagnosticId;

// The text the parser reads: lines without their line feed and one carriage return before it,
// a leading "#!" line (and a "//! format:" line right after it) dropped, joined by line feeds.
// Without a prologue or a carriage return that is a view of the source; otherwise the text is
// rebuilt in `rebuilt`.
std::string_view parser_text(std::string_view source, std::string& rebuilt) {
  auto line_end = [&](std::size_t start) {
    const std::size_t lf = source.find('\n', start);
    return lf == std::string_view::npos ? source.size() : lf + 1;
  };
  // Without a prologue or a carriage return, only a final line feed goes.
  if (!source.starts_with("#!") && source.find('\r') == std::string_view::npos)
    return source.ends_with('\n') ? source.substr(0, source.size() - 1) : source;
  std::size_t start = 0;
  if (source.starts_with("#!")) {
    start = line_end(0);
    if (source.substr(start).starts_with("//! format:")) start = line_end(start);
  }
  std::string& text = rebuilt;
  text.reserve(source.size() - start);
  for (std::size_t i = start; i < source.size();) {
    const std::size_t lf = source.find('\n', i);
    if (lf == std::string_view::npos) {
      text.append(source.substr(i));
      break;
    }
    const std::size_t end = lf > i && source[lf - 1] == '\r' ? lf - 1 : lf;
    text.append(source.substr(i, end - i));
    if (lf + 1 < source.size()) text.push_back('\n');
    i = lf + 1;
  }
  return text;
}

std::string_view header_member_key(std::string_view key) {
  static constexpr std::array<std::string_view, 5> kShorthand = {
      "ovra:mode", "ovra:schema", "ovra:version", "ovra:profile", "ovra:encoding"};
  for (std::string_view k : kShorthand)
    if (k == key) return key.substr(5);
  return {};
}

core::Diagnostic header_diagnostic(Id id) {
  return with_diagnostic_path(
      new_canonical_diagnostic(canonical_code(id), std::string(canonical_template(id))), "$");
}

CanonicalizeResult failure(core::Diagnostic diagnostic) {
  CanonicalizeResult result;
  result.diagnostics.push_back(std::move(diagnostic));
  return result;
}

CanonicalBinding default_member(std::string_view key, std::string_view value) {
  CanonicalBinding b;
  b.key = key;
  b.value.kind = CanonicalKind::kString;
  b.value.text = value;
  return b;
}

// The header bindings met before the body: the members of a structured header and the shorthand
// bindings (keys without "ovra:"), merged and written as the one header block.
struct HeaderParts {
  bool has_structured = false;
  std::vector<CanonicalBinding> structured;
  std::vector<CanonicalBinding> shorthand;

  void append_block(CanonicalSink& out) {
    std::vector<CanonicalBinding>& header = structured;
    if (has_structured) {
      // A shorthand member replaces the first member of its key, else joins at the end.
      std::unordered_map<std::string_view, std::size_t> first_of;
      for (std::size_t i = header.size(); i-- > 0;) first_of[header[i].key] = i;
      for (CanonicalBinding& member : shorthand) {
        auto [slot, added] = first_of.try_emplace(member.key, header.size());
        if (added) {
          header.push_back(std::move(member));
        } else {
          header[slot->second] = std::move(member);
        }
      }
    } else if (!shorthand.empty()) {
      header = std::move(shorthand);
    } else {
      header.push_back(default_member("encoding", "utf-8"));
      header.push_back(default_member("mode", "transport"));
      header.push_back(default_member("profile", "core"));
      header.push_back(default_member("version", "1.0"));
    }
    out.append("ovra:header = {\n");
    for (const CanonicalBinding* member : sorted_by_key(header)) {
      append_canonical_binding(out, *member, 2);
      out.push_back('\n');
    }
    out.append("}\n");
  }
};

// The body bindings, written one after the other from `starts[0]` on, put in key order.
void order_body(std::string& out, const std::vector<std::string_view>& keys,
                const std::vector<std::size_t>& starts) {
  const std::vector<std::size_t> order = key_order(keys);
  bool in_order = true;
  for (std::size_t i = 0; i < order.size() && in_order; ++i) in_order = order[i] == i;
  if (in_order) return;
  std::string sorted;
  sorted.reserve(out.size());
  sorted.append(out, 0, starts[0]);
  for (std::size_t i : order) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : out.size();
    sorted.append(out, starts[i], end - starts[i]);
  }
  out.swap(sorted);
}

}  // namespace

// Each body binding is written as soon as it is read, since the header (all of it comes before
// the body) is complete by then; the texts are put in key order at the end. A header binding
// after the body is reported only when the whole text reads, as any syntax error comes first.
CanonicalizeResult canonicalize_source(std::string_view source) {
  std::string unmarked;
  if (source.starts_with('\xEF')) {
    unmarked = core::strip_utf8_bom(source);
    source = unmarked;
  }
  std::string rebuilt;
  CanonicalCursor cursor(parser_text(source, rebuilt));

  CanonicalizeResult result;
  result.text.reserve(cursor.text.size() + cursor.text.size() / 4 + 128);
  CanonicalSink out(result.text);
  HeaderParts header;
  std::optional<core::Diagnostic> header_problem;
  bool in_body = false;
  std::vector<std::string_view> body_keys;
  std::vector<std::size_t> body_starts;
  canonical_skip_trivia(cursor, true);
  while (!cursor.at_end()) {
    auto parsed = parse_canonical_binding(cursor);
    if (!parsed) return failure(std::move(parsed.error()));
    CanonicalBinding& binding = *parsed;
    if (header_problem) {
      // Only the syntax of the rest still matters.
    } else if (std::string_view member = header_member_key(binding.key); !member.empty()) {
      if (in_body) {
        header_problem = header_diagnostic(Id::kHeaderAfterBody);
      } else {
        binding.key = member;
        header.shorthand.push_back(std::move(binding));
      }
    } else if (binding.key == "ovra:header") {
      if (in_body || header.has_structured) {
        header_problem = header_diagnostic(Id::kStructuredHeaderAfterBody);
      } else if (binding.value.kind != CanonicalKind::kObject) {
        header_problem = header_diagnostic(Id::kStructuredHeaderNotObject);
      } else {
        header.has_structured = true;
        const std::span<const CanonicalBinding> members = binding.value.composite->members;
        header.structured.assign(members.begin(), members.end());
      }
    } else {
      if (!in_body) {
        header.append_block(out);
        header = HeaderParts();
      }
      in_body = true;
      body_keys.push_back(binding.key);
      body_starts.push_back(out.size());
      append_canonical_binding(out, binding, 0);
      out.push_back('\n');
      // The header is written, so no record is needed any more.
      cursor.arena.rewind();
    }
    canonical_skip_trivia(cursor, true);
    if (!cursor.at_end() && cursor.peek() == ',') {
      ++cursor.position;
      canonical_skip_trivia(cursor, true);
    }
  }
  if (header_problem) return failure(std::move(*header_problem));
  if (!in_body) header.append_block(out);
  out.close();
  if (!body_starts.empty()) order_body(result.text, body_keys, body_starts);
  return result;
}

}  // namespace ovra::canonical
