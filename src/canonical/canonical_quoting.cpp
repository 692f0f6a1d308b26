// Key quoting, escapes and trimtick layout of canonical text.
#include "canonical/canonical_quoting.h"

#include "base/text.h"
#include "base/white_space.h"
#include "canonical/canonical_scanner.h"

namespace ovra::canonical {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// "ovra:" and a name that the header-name scanner reads back whole.
bool ovra_key_reads_back(std::string_view key) {
  const std::string_view name = key.substr(5);
  // The header-name scanner trims Unicode white space from its piece, so a name with a no-break
  // space at either edge would come back shorter.
  if (name.empty() || base::trim_unicode_white_space(name).size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (is_header_name_stop(name[i])) return false;
    if (name[i] == '/' && i + 1 < name.size() && is_comment_opener_byte(name[i + 1])) return false;
  }
  // scan_canonical_token refuses a name such as int<a>, so a key holding one has to go in quotes.
  return !check_generic_arguments(name).has_value();
}

bool is_bare(std::string_view key, KeyFollower follower) {
  if (is_canonical_identifier(key)) {
    // "ovra" before ":" would read as a header key; before "(" or ">" it reads back as itself.
    return key != "ovra" || follower != KeyFollower::kDatatype;
  }
  if (!key.starts_with("ovra:")) return false;
  // The header name runs to a blank, "@" or "="; a backslash, ":", "(" or ">" would join it.
  return follower == KeyFollower::kSpaceOrAttributes && ovra_key_reads_back(key);
}

// Cuts at each line feed and keeps empty pieces: "a\n" gives "a" and "", so n line feeds give n +
// 1 pieces. The pieces are views and last no longer than `text`.
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

}  // namespace

void append_canonical_key(CanonicalSink& out, std::string_view key, KeyFollower follower) {
  if (is_bare(key, follower)) {
    out.append(key);
    return;
  }
  out.push_back('"');
  append_escaped(out, key, '"');
  out.push_back('"');
}

std::string write_canonical_key(std::string_view key, KeyFollower follower) {
  return written([&](CanonicalSink& out) { append_canonical_key(out, key, follower); });
}

void append_escaped(CanonicalSink& out, std::string_view text, char delimiter) {
  // `run` is where the bytes not yet written begin. Each escape first flushes the plain bytes
  // before it, so a text without escapes goes out in the one append after the loop.
  std::size_t run = 0;
  for (std::size_t i = find_escape_or_control(text, 0, delimiter); i < text.size();
       i = find_escape_or_control(text, i + 1, delimiter)) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (c < 0x20) {
          const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
          out.append(escape, 6);
        } else {
          out.push_back('\\');
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.append(text.substr(run));
}

std::string escape_double_quoted(std::string_view text) {
  return written([&](CanonicalSink& out) { append_escaped(out, text, '"'); });
}

std::string escape_backtick_text(std::string_view text) {
  return written([&](CanonicalSink& out) { append_escaped(out, text, '`'); });
}

std::string write_symbolic_text(std::string_view text) {
  return written([&](CanonicalSink& out) {
    out.push_back('|');
    append_escaped(out, text, '|');
    out.push_back('|');
  });
}

void append_trimtick_text(CanonicalSink& out, std::string_view text) {
  out.append(">`");
  if (text.find('\n') == std::string_view::npos) {
    append_escaped(out, text, '`');
    out.push_back('`');
    return;
  }
  const std::vector<std::string_view> pieces = pieces_of(text);
  // The marker goes before each non-empty piece and is a blank that the first of them does not
  // begin with: "a\nb" takes a space, " a\nb" a tab. append_escaped then writes that tab as \t and
  // the line feeds as \n, so the result stays on one line.
  char marker = ' ';
  for (std::string_view piece : pieces) {
    if (!piece.empty()) {
      marker = piece[0] == ' ' ? '\t' : ' ';
      break;
    }
  }
  std::string joined;
  joined.reserve(text.size() + pieces.size() + 1);
  // "\na" becomes two line feeds, the marker and "a": this line feed and the one the loop puts
  // before the second piece.
  if (text.front() == '\n') joined.push_back('\n');
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    if (!pieces[i].empty()) {
      joined.push_back(marker);
      joined.append(pieces[i]);
    }
  }
  append_escaped(out, joined, '`');
  out.push_back('`');
}

std::string write_trimtick_text(std::string_view text) {
  return written([&](CanonicalSink& out) { append_trimtick_text(out, text); });
}

void append_trimtick_lines(CanonicalSink& out, std::string_view text, std::size_t indent) {
  if (text.find('\n') == std::string_view::npos) {
    append_trimtick_text(out, text);
    return;
  }
  const std::vector<std::string_view> pieces = pieces_of(text);
  bool any = false;
  bool all_spaced = true;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    any = true;
    all_spaced = all_spaced && piece[0] == ' ';
  }
  // The block indents with spaces, so a space that starts every non-empty piece could not be told
  // from the indent; such a text takes the one-line form. "\n" has no non-empty piece and takes
  // the block.
  if (any && all_spaced) {
    append_trimtick_text(out, text);
    return;
  }
  out.append(">`");
  // With indent 4, "a\nb" gives the opener, two lines of six spaces and a letter, then four spaces
  // and the closing backtick.
  for (std::string_view piece : pieces) {
    out.push_back('\n');
    out.append(indent + 2, ' ');
    append_escaped(out, piece, '`');
  }
  out.push_back('\n');
  out.append(indent, ' ');
  out.push_back('`');
}

std::vector<std::string> write_trimtick_lines(std::string_view text, std::size_t indent) {
  const std::string joined =
      written([&](CanonicalSink& out) { append_trimtick_lines(out, text, indent); });
  std::vector<std::string> lines;
  // Raw line feeds in `joined` are layout only, so cutting there gives the lines. They are copied
  // because the pieces view a local string.
  for (std::string_view piece : pieces_of(joined)) lines.emplace_back(piece);
  return lines;
}

}  // namespace ovra::canonical
