// The scanners the first-character dispatch starts: numbers and temporal texts, comments and the
// shebang line, identifiers and keywords, quoted strings and symbolic literals, the sigil
// literals (hex, radix, encoding, separator), structural identities and addresses. Each reads
// only available input and either completes or keeps its state for the next chunk.
#include <array>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"
#include "core/lexer/lexer.h"
#include "core/lexer/lexer_chars.h"
#include "core/lexer/lexer_messages.h"
#include "core/temporal.h"

namespace ovra::core {

using lexer_detail::lex_code;
using lexer_detail::lex_message;
using lexer_detail::LexId;
using namespace lexer_detail;  // character classes

namespace {

// The body comes without its sigil and scan_prefixed lets only hex digits and "_" through, so what
// is left to check is where the underscores stand: "A_F" passes, while an empty body, "_A", "A_"
// and "A__F" fail.
bool valid_hex(std::string_view digits) {
  return !digits.empty() && digits.front() != '_' && digits.back() != '_' &&
         digits.find("__") == std::string_view::npos;
}

bool is_radix_digit(char c) { return base::is_ascii_alnum(c) || c == '!' || c == '&'; }

// After one optional sign, each "_" needs a digit on both sides, and the single "." needs a digit
// after it and, unless it leads, one before it. So "+1_0.5" and ".5" pass, while "1_.5", "1._5"
// and "1.2.3" fail; a sign further in fails as well.
bool valid_radix(std::string_view body) {
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body.empty()) return false;
  bool dot_seen = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (is_radix_digit(c)) continue;
    const bool next_digit = i + 1 < body.size() && is_radix_digit(body[i + 1]);
    if (c == '_') {
      if (i == 0 || !is_radix_digit(body[i - 1]) || !next_digit) return false;
    } else if (c == '.') {
      if (dot_seen || !next_digit || (i > 0 && !is_radix_digit(body[i - 1]))) return false;
      dot_seen = true;
    } else {
      return false;
    }
  }
  return is_radix_digit(body.back());
}

// Everything from the first "=" on must be padding, at most two bytes of it: "ab==" passes and
// "ab=c" fails. "+" and "/" are in the class scan_prefixed reads but are refused here, so such a
// literal becomes one finding instead of being split.
bool valid_encoding(std::string_view body) {
  const std::size_t eq = body.find('=');
  const std::string_view data = body.substr(0, eq);
  for (char c : data)
    if (!base::is_ascii_alnum(c) && c != '-' && c != '_') return false;
  if (eq == std::string_view::npos) return true;
  const std::string_view pad = body.substr(eq);
  return pad.size() <= 2 && pad.find_first_not_of('=') == std::string_view::npos;
}

}  // namespace

// ---- numbers -----------------------------------------------------------------------------

bool Lexer::scan_number(bool final) {
  // A state machine whose state outlives the call: 0 leading digits, 1 after them, 2 fraction, 3
  // after the "e", 4 after its optional sign, 5 exponent digits, 6 malformed exponent, 7 temporal
  // text. "1.5e+3" goes through 0, 1, 2, 3, 4, 5. When the bytes run out, state and index_ stay
  // put and the next call goes on from there.
  for (;;) {
    const int c = peek();
    switch (number_state_) {
      case 0:
      case 2:
      case 5: {
        std::size_t i = index_;
        while (i < avail_ && has(static_cast<unsigned char>(input_[i]), kDigitOrUnder)) ++i;
        advance_ascii_to(i);
        const int d = peek();
        // The run may continue in the next chunk, so the state must not change before a byte that
        // ends it is seen.
        if (d < 0) goto out_of_input;
        if (number_state_ == 0) {
          number_state_ = (number_temporal_ && (d == '-' || d == ':')) ? 7 : 1;
          // The flag changes meaning here: up to now it allowed temporal texts, in state 7 it
          // records that "&" was read. Left set, it would let "/" through from the start.
          if (number_state_ == 7) number_temporal_ = false;
          continue;
        }
        if (number_state_ == 2 && (d == 'e' || d == 'E')) {
          advance_ascii();
          number_state_ = 3;
          continue;
        }
        complete_number();
        return true;
      }
      case 1:
        if (c < 0) goto out_of_input;
        if (c == '.') {
          const int d = peek_at(index_ + 1);
          // The dot is consumed only once a digit is known to follow; otherwise the number ends
          // before it and the dot is left for the next token. At a chunk's end the dot stays
          // unread until the byte after it arrives.
          if (d < 0) goto out_of_input;
          if (base::is_ascii_digit(static_cast<char>(d))) {
            advance_ascii();
            number_state_ = 2;
            continue;
          }
        } else if (c == 'e' || c == 'E') {
          advance_ascii();
          number_state_ = 3;
          continue;
        }
        complete_number();
        return true;
      case 3:
        if (c < 0) goto out_of_input;
        if (c == '+' || c == '-') advance_ascii();
        // The sign has a state of its own so that a cut right after it cannot let a second one in:
        // "1e+" followed by "+5" meets "+" in state 4 and turns malformed.
        number_state_ = 4;
        continue;
      case 4:
        if (c < 0) goto out_of_input;
        // Nothing is consumed here. State 6 then takes the remaining identifier characters, so
        // "12em" is reported whole rather than as a number with a name behind it.
        number_state_ = base::is_ascii_digit(static_cast<char>(c)) ? 5 : 6;
        continue;
      case 6:
        while (has(peek(), kIdentChar)) advance_ascii();
        if (peek() < 0) goto out_of_input;
        complete_number();
        return true;
      default: {  // 7: temporal text up to a terminator
        for (;;) {
          advance_over(skip_temporal_bytes);
          const int t = peek();
          if (t < 0) goto out_of_input;
          // "/" ends the text until "&" has been seen; after that it belongs to the zone. With
          // temporal texts allowed, "12:30&Europe/Paris" is one token, while "2024-01-01/x" stops
          // before the "/". The terminator is not consumed.
          if (t == ' ' || t == '\t' || t == '\n' || t == '\r' || t == ')' || t == ',' || t == ']' ||
              t == '}' || (t == '/' && !number_temporal_)) {
            complete_number();
            return true;
          }
          if (t == '&') number_temporal_ = true;
          advance_char();
        }
      }
    }
  }
out_of_input:
  if (!final) return false;
  complete_number();
  return true;
}

void Lexer::complete_number() {
  active_ = Scanner::kNone;
  const std::string_view text = text_from(start_);
  // States 3, 4 and 6 mean an "e" that never got its digits; 0, 1, 2 and 5 are complete numbers. A
  // temporal text is judged only here, as a whole, and a text with a finding emits no number
  // token.
  if (number_state_ == 7) {
    if (std::optional<TemporalFinding> f = validate_temporal_literal(text)) {
      report(f->code, std::move(f->message), start_, here());
      return;
    }
  } else if (number_state_ == 3 || number_state_ == 4 || number_state_ == 6) {
    report(lex_code(LexId::kInvalidNumber), lex_message(LexId::kInvalidNumber, {text}), start_,
           here());
    return;
  }
  emit(TokenKind::kNumber, text, start_);
}

// ---- comments and the shebang line -------------------------------------------------------

bool Lexer::scan_comment(bool final) {
  return comment_line_ ? scan_line_comment(final) : scan_block_comment(final);
}

bool Lexer::scan_line_comment(bool final) {
  // The first byte after the opener decides whether the comment is structured. The chunk may end
  // before that byte, so the decision stays 0 until it arrives; at the end of the input the
  // comment is plain.
  if (line_decision_ == 0) {
    const int c = peek();
    if (c < 0) {
      if (!final) return false;
      line_decision_ = 2;
    } else if (c == '!' || c == '#' || c == '(' || c == '?' || c == '@' || c == '[' || c == '{') {
      line_decision_ = 1;
      // The marker is stepped over without being counted, so "!ab" adds 2 to the content length,
      // not 3.
      advance_ascii();
    } else {
      line_decision_ = 2;
    }
  }
  for (;;) {
    // The ASCII run up to the line's end at once: one column and one counted character a byte.
    const std::size_t plain = find_line_break_or_wide(input_.data(), index_, avail_);
    // This must come before the advance, which moves index_ up to `plain` and would make the
    // difference zero.
    if (line_decision_ == 1) comment_count_ = saturating_add(comment_count_, plain - index_);
    advance_ascii_to(plain);
    const int c = peek();
    if (c < 0) {
      if (!final) return false;
      break;
    }
    // The line break stays unread, so it is not part of the comment's text and is still there for
    // the next token.
    if (c == '\n' || c == '\r') break;
    // Only a non-ASCII character gets here, and it counts as one whatever its byte length.
    if (line_decision_ == 1) comment_count_ = saturating_inc(comment_count_);
    advance_char();
  }
  finish_comment(line_decision_ == 1, comment_count_, false);
  return true;
}

bool Lexer::scan_block_comment(bool final) {
  for (;;) {
    const int c = peek();
    if (c < 0) break;
    advance_char();
    comment_count_ = saturating_inc(comment_count_);
    if (c == '/' && previous_was_closer_) {
      finish_comment(comment_structured_, comment_count_ < 2 ? 0 : comment_count_ - 2, true);
      return true;
    }
    previous_was_closer_ = c == static_cast<unsigned char>(block_closer_);
  }
  if (!final) return false;
  active_ = Scanner::kNone;
  report(lex_code(LexId::kUnterminatedBlockComment),
         lex_message(LexId::kUnterminatedBlockComment, {}), start_, here());
  return true;
}

void Lexer::finish_comment(bool structured, std::uint64_t content, bool block) {
  active_ = Scanner::kNone;
  // Structured comments are counted and measured even when comments are not emitted. Only the
  // first one over the limit is kept as the breach, and a length equal to the limit is within it.
  if (structured) {
    structured_comment_count_ = saturating_inc(structured_comment_count_);
    if (config_.structured_comment_limit.has_value() && !breach_.has_value() &&
        content > *config_.structured_comment_limit) {
      breach_ = StructuredCommentBreach{start_, here(), content, *config_.structured_comment_limit};
    }
  }
  if (config_.emit_comments) {
    const CommentInfo info =
        block ? comment_info_ : CommentInfo{0, CommentBracket::kUnbracketed, CommentMarker::kPlain};
    // The mark has to follow its own emit directly: in compact mode it writes the flags of the
    // last token in the list.
    mark_comment(
        emit(block ? TokenKind::kBlockComment : TokenKind::kLineComment, text_from(start_), start_),
        info);
  }
}

bool Lexer::scan_shebang(bool final) {
  for (;;) {
    const int c = peek();
    if (c < 0) {
      if (!final) return false;
      break;
    }
    if (c == '\n' || c == '\r') break;
    advance_char();
  }
  active_ = Scanner::kNone;
  return true;
}

bool Lexer::scan_pending_cr(bool final) {
  const int c = peek();
  // A carriage return at a chunk's end may be half of "\r\n", which must give one newline token,
  // so the decision waits for the next byte or the end of the input.
  if (c < 0 && !final) return false;
  active_ = Scanner::kNone;
  if (c == '\n') {
    // Advance before emitting, because emit takes the current position as the token's end.
    advance_char();
    if (config_.emit_newlines) emit(TokenKind::kNewline, "\r\n", start_);
  } else if (config_.emit_newlines) {
    emit(TokenKind::kNewline, "\r", start_);
  }
  return true;
}

// ---- identifiers and quoted strings ------------------------------------------------------

bool Lexer::scan_identifier(bool final) {
  advance_over(skip_identifier_bytes);
  // A run that reaches the end of the chunk may go on: "tru" and "e" must give one keyword. The
  // keyword test therefore sees only the complete name.
  if (index_ >= avail_ && !final) return false;
  active_ = Scanner::kNone;
  const std::string_view text = text_from(start_);
  emit(keyword_kind(text), text, start_);
  return true;
}

bool Lexer::scan_quoted(bool final) {
  for (;;) {
    // A pending escape is settled first, also when the backslash ended the previous chunk. The
    // character after it is taken whatever it is, so an escaped quote does not close the literal.
    if (escape_) {
      if (index_ >= avail_) break;
      escape_ = false;
      advance_char();
    }
    const std::size_t i = find_plain_string_end(input_.data(), index_, avail_, quote_);
    advance_ascii_to(i);
    if (i >= avail_) break;
    const auto c = static_cast<unsigned char>(input_[i]);
    if (c == '\\') {
      escape_ = true;
      advance_ascii();
    } else if (c == static_cast<unsigned char>(quote_)) {
      advance_ascii();
      active_ = Scanner::kNone;
      const std::string_view text = text_from(start_);
      if (!symbolic_) {
        mark_quote(emit(TokenKind::kQuotedString, text, start_), quote_);
      } else if (text.size() == 2) {
        report(lex_code(LexId::kEmptySymbolic), lex_message(LexId::kEmptySymbolic, {}), start_,
               here());
      } else {
        emit(TokenKind::kSymbolic, text, start_);
      }
      return true;
    } else if (symbolic_ && (c == '\n' || c == '\r')) {
      advance_char();
      active_ = Scanner::kNone;
      report(lex_code(LexId::kUnterminatedSymbolic), lex_message(LexId::kUnterminatedSymbolic, {}),
             start_, here());
      return true;
    } else {
      advance_char();
    }
  }
  if (!final) return false;
  active_ = Scanner::kNone;
  if (symbolic_) {
    report(lex_code(LexId::kUnterminatedSymbolic), lex_message(LexId::kUnterminatedSymbolic, {}),
           start_, here());
  } else {
    report(lex_code(LexId::kUnterminatedString),
           lex_message(LexId::kUnterminatedString, {std::string_view(&quote_, 1)}), start_, here());
  }
  return true;
}

// ---- sigil literals ----------------------------------------------------------------------

bool Lexer::scan_prefixed(bool final) {
  // The class is wider than the valid form: the whole run is read first and judged in
  // complete_prefixed, so a malformed literal is one finding.
  const std::uint8_t cls = prefix_ == Prefix::kHex     ? kHexChar
                           : prefix_ == Prefix::kRadix ? kRadixChar
                                                       : kEncodingChar;
  std::size_t i = index_;
  while (i < avail_ && has(static_cast<unsigned char>(input_[i]), cls)) ++i;
  advance_ascii_to(i);
  if (i >= avail_ && !final) return false;
  complete_prefixed();
  return true;
}

void Lexer::complete_prefixed() {
  // Per kind: its rule, its token, its finding and the name the finding's message gives it.
  struct PrefixRule {
    bool (*valid)(std::string_view body);
    TokenKind kind;
    LexId finding;
    std::string_view name;
  };
  // Indexed by the value of prefix_, so the rows must keep the order of the Prefix enumerators.
  static constexpr std::array<PrefixRule, 3> kRules = {{
      {valid_hex, TokenKind::kHex, LexId::kInvalidSigilLiteral, "hex literal"},
      {valid_radix, TokenKind::kRadix, LexId::kInvalidRadixLiteral, "radix literal"},
      {valid_encoding, TokenKind::kEncoding, LexId::kInvalidSigilLiteral, "encoding literal"},
  }};
  active_ = Scanner::kNone;
  const PrefixRule& rule = kRules[static_cast<std::size_t>(prefix_)];
  const std::string_view text = text_from(start_);
  // Only the check leaves out the one-byte sigil; the token and the finding keep it in their text.
  if (rule.valid(text.substr(1))) {
    emit(rule.kind, text, start_);
    return;
  }
  report(lex_code(rule.finding), lex_message(rule.finding, {rule.name, text}), start_, here());
}

bool Lexer::scan_separator(bool final) {
  for (;;) {
    const int c = peek();
    if (c < 0) break;
    if (!separator_quoted_) {
      // A quote opens a section inside the separator. Its closing quote ends only that section,
      // and scanning goes on with plain separator characters or another section.
      if (c == '"' || c == '\'') {
        quote_ = static_cast<char>(c);
        separator_quoted_ = true;
        escape_ = false;
        advance_ascii();
      } else if (has(c, kSeparatorChar)) {
        advance_ascii();
      } else {
        active_ = Scanner::kNone;
        // A token of one byte is the opener with nothing after it, hence a caret. The byte that
        // ended the run is left unread.
        emit_text(index_ - rel(start_) == 1 ? TokenKind::kCaret : TokenKind::kSeparator, start_);
        return true;
      }
    } else if (c == '\n' || c == '\r') {
      active_ = Scanner::kNone;
      report(lex_code(LexId::kUnterminatedString),
             lex_message(LexId::kUnterminatedString, {std::string_view(&quote_, 1)}), start_,
             here());
      return true;
    } else if (escape_) {
      escape_ = false;
      advance_char();
    } else {
      if (c == '\\') {
        escape_ = true;
      } else if (c == static_cast<unsigned char>(quote_)) {
        separator_quoted_ = false;
      }
      advance_char();
    }
  }
  if (!final) return false;
  active_ = Scanner::kNone;
  if (separator_quoted_) {
    report(lex_code(LexId::kUnterminatedString),
           lex_message(LexId::kUnterminatedString, {std::string_view(&quote_, 1)}), start_, here());
  } else {
    emit_text(index_ - rel(start_) == 1 ? TokenKind::kCaret : TokenKind::kSeparator, start_);
  }
  return true;
}

// ---- structural identities and addresses -------------------------------------------------

bool Lexer::scan_identity(bool final) {
  // The search runs ahead of index_, which stays just behind the opening backslash until a closing
  // one is found. If none ever comes, only that backslash becomes a token and the text after it is
  // scanned afresh.
  const void* found = identity_search_ < avail_ ? std::memchr(input_.data() + identity_search_,
                                                              '\\', avail_ - identity_search_)
                                                : nullptr;
  if (found == nullptr) {
    identity_search_ = avail_;  // resume the search here, never from the start again
    if (!final) return false;
    active_ = Scanner::kNone;
    emit_text(TokenKind::kSymbol, start_);  // the opening backslash alone
    return true;
  }
  const std::size_t close =
      static_cast<std::size_t>(static_cast<const char*>(found) - input_.data());
  active_ = Scanner::kNone;
  const std::string_view name = input_.substr(index_, close - index_);
  bool valid = !name.empty();
  for (char c : name)
    if (!base::is_ascii_alnum(c) && c != '_' && c != '-') valid = false;
  if (valid) {
    // A valid name is ASCII without line breaks, so bytes equal columns, plus one for the closing
    // backslash: a two-letter name moves both by 3. The token's text is the bare name, while its
    // positions span both backslashes.
    column_ += name.size() + 1;
    index_ = close + 1;
    emit(TokenKind::kStructuralIdentity, name, start_);
    return true;
  }
  while (index_ <= close) advance_char();
  // An invalid name may hold line feeds or wide characters, hence the advance by character above.
  // The message drops the opening backslash but keeps the closing one.
  report(lex_code(LexId::kInvalidStructuralIdentity),
         lex_message(LexId::kInvalidStructuralIdentity, {text_from(start_).substr(1)}), start_,
         here());
  return true;
}

bool Lexer::scan_address(bool final) {
  for (;;) {
    // The fast skip stops at terminators, which count only outside quotes and brackets; inside
    // them each character is looked at singly.
    if (!address_quoted_ && address_closers_.empty()) advance_over(skip_address_bytes);
    const int c = peek();
    if (c < 0) break;
    if (address_quoted_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        address_quoted_ = false;
      }
      advance_char();
      continue;
    }
    if (c == '"') {
      address_quoted_ = true;
      advance_ascii();
      continue;
    }
    if (c == '(' || c == '<' || c == '[') {
      // A stack of the closers still owed, innermost last. In "a[b/c]/d" the "[" pushes "]", the
      // first "/" is taken as text, "]" empties the stack and the second "/" ends the address as
      // "a[b/c]".
      address_closers_.push_back(c == '(' ? ')' : c == '<' ? '>' : ']');
      advance_ascii();
      continue;
    }
    if (address_closers_.empty()) {
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ')' || c == ',' || c == '/' ||
          c == ']' || c == '}') {
        active_ = Scanner::kNone;
        emit_text(TokenKind::kAddress, start_);
        return true;
      }
    } else if ((c == ')' || c == '>' || c == ']') &&
               static_cast<char>(c) == address_closers_.back()) {
      // Only the innermost closer pops; any other closing bracket at this depth is plain text, as
      // the "]" in "(a]b)".
      address_closers_.pop_back();
    }
    advance_char();
  }
  if (!final) return false;
  active_ = Scanner::kNone;
  // At the end of the input everything read is the address, even with a quote or bracket still
  // open.
  emit_text(TokenKind::kAddress, start_);
  return true;
}

}  // namespace ovra::core
