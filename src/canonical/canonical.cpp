// The canonicalize entry: byte-order mark and prologue removed, bindings parsed one by one,
// the two spellings of the header merged into one header block, members and bindings sorted by
// key, and everything written into one buffer.
#include "canonical/canonical.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "canonical/canonical_parser.h"
#include "canonical/canonical_writer.h"
#include "core/header.h"

namespace ovra::canonical {
namespace {

using Id = CanonicalDiagnosticId;

// The text the parser reads: lines without their line feed and one carriage return before it,
// a leading "#!" line (and a "//! format:" line right after it) dropped, joined by line feeds.
std::string parser_text(std::string_view source) {
  auto line_end = [&](std::size_t start) {
    const std::size_t lf = source.find('\n', start);
    return lf == std::string_view::npos ? source.size() : lf + 1;
  };
  // Without a prologue or a carriage return, only a final line feed goes.
  if (!source.starts_with("#!") && source.find('\r') == std::string_view::npos)
    return std::string(source.ends_with('\n') ? source.substr(0, source.size() - 1) : source);
  std::size_t start = 0;
  if (source.starts_with("#!")) {
    start = line_end(0);
    if (source.substr(start).starts_with("//! format:")) start = line_end(start);
  }
  std::string text;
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

}  // namespace

CanonicalizeResult canonicalize_source(std::string_view source) {
  const std::string unmarked = core::strip_utf8_bom(source);
  CanonicalCursor cursor(std::string_view{});
  cursor.decoded.push_back(parser_text(unmarked));
  cursor.text = cursor.decoded.back();

  // One binding per line at most, short of bindings sharing a line: reserved once, so the
  // list never moves while it grows.
  std::vector<CanonicalBinding> parsed;
  parsed.reserve(
      static_cast<std::size_t>(std::count(cursor.text.begin(), cursor.text.end(), '\n')) + 1);
  canonical_skip_trivia(cursor, true);
  while (!cursor.at_end()) {
    auto binding = parse_canonical_binding(cursor);
    if (!binding) return failure(std::move(binding.error()));
    parsed.push_back(std::move(*binding));
    canonical_skip_trivia(cursor, true);
    if (!cursor.at_end() && cursor.peek() == ',') {
      ++cursor.position;
      canonical_skip_trivia(cursor, true);
    }
  }

  std::vector<const CanonicalBinding*> body;
  body.reserve(parsed.size());
  std::vector<CanonicalBinding> shorthand;
  std::vector<CanonicalBinding> header;
  bool has_structured = false;
  for (CanonicalBinding& binding : parsed) {
    if (std::string_view member = header_member_key(binding.key); !member.empty()) {
      if (!body.empty()) return failure(header_diagnostic(Id::kHeaderAfterBody));
      binding.key = member;
      shorthand.push_back(std::move(binding));
    } else if (binding.key == "ovra:header") {
      if (!body.empty() || has_structured)
        return failure(header_diagnostic(Id::kStructuredHeaderAfterBody));
      if (binding.value.kind != CanonicalKind::kObject)
        return failure(header_diagnostic(Id::kStructuredHeaderNotObject));
      has_structured = true;
      header = std::move(binding.value.composite->members);
    } else {
      body.push_back(&binding);
    }
  }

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

  CanonicalizeResult result;
  std::string& out = result.text;
  out.reserve(cursor.text.size() + cursor.text.size() / 4 + 128);
  out.append("ovra:header = {\n");
  for (const CanonicalBinding* member : sorted_by_key(header)) {
    append_canonical_binding(out, *member, 2);
    out.push_back('\n');
  }
  out.append("}\n");
  sort_by_key(body);
  for (const CanonicalBinding* binding : body) {
    append_canonical_binding(out, *binding, 0);
    out.push_back('\n');
  }
  return result;
}

}  // namespace ovra::canonical
