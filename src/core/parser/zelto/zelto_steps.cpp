// The steps of the eleven frame kinds. Each step reads tokens only through the cursor and either
// finishes (a product in the slot), continues, pushes a child, or fails with one finding.
// Frames that hold long lists decide from the tokens first and change nothing until the
// decision is known, so an undone step never has to copy those lists.
#include "core/parser/zelto/zelto_steps.h"

#include <string>
#include <utility>

#include "base/internal_fault.h"
#include "core/parser/datatype_text.h"
#include "core/parser/datatype_tokens.h"
#include "core/parser/literals.h"
#include "core/parser/parser_diagnostics.h"
#include "core/parser/recursive_descent.h"
#include "core/parser/token_rules.h"

namespace ovra::core::zelto {
namespace {

using K = TokenKind;
using Id = ParserDiagnosticId;

Diagnostic diag(Id id, Span span, std::initializer_list<MessageArg> args = {}) {
  return parser_diagnostic(id, span, args);
}

// A product of the wrong type is a fault in the parser, not in the input, so it ends in
// internal_fault instead of a diagnostic. The reset to monostate is needed because a moved-from
// variant still holds its old alternative, and the next frame's require_empty would then fault.
template <typename P>
P take(Product& slot, const char* fault) {
  P* p = std::get_if<P>(&slot);
  if (p == nullptr) base::internal_fault(fault);
  P out = std::move(*p);
  slot = std::monostate{};
  return out;
}

// Moves the value product onto an element stack and empties the slot (the caller has checked
// its kind).
void append_value(std::vector<ParsedValue>& stack, Product& slot) {
  // The value moves to the shared stack that lists, tuples and node children push onto; the frame
  // that opened the list finds its own part by the stack size it noted at the start.
  stack.push_back(std::move(std::get<ValueProduct>(slot).value));
  // Moving the value out leaves the slot holding an emptied ValueProduct, so it is reset by hand.
  // Without this the next element's frame would trip over require_empty.
  slot.emplace<std::monostate>();
}

// The elements of a closing list: the top of `stack` from `from` up, in one exactly sized move.
template <typename T>
std::vector<T> take_open(std::vector<T>& stack, std::size_t from) {
  // Lists nest on one stack, so from is the stack size when this list opened. With two outer
  // elements already there, an inner list opens with from = 2, pushes three, and takes those three
  // at its close; the outer list finds its two untouched. A stack shorter than from means some
  // other list took too much.
  if (from > stack.size()) base::internal_fault("Zelto element stack lost a list's elements");
  std::vector<T> out;
  out.reserve(stack.size() - from);
  const auto first = stack.begin() + static_cast<std::ptrdiff_t>(from);
  out.insert(out.end(), std::make_move_iterator(first), std::make_move_iterator(stack.end()));
  stack.erase(first, stack.end());
  return out;
}

// Guards the states that expect no child result. A leftover product here would later be taken for
// the result of another frame, so the mismatch stops the parser at once.
void require_empty(const Product& slot, const char* fault) {
  if (!std::holds_alternative<std::monostate>(slot)) base::internal_fault(fault);
}

}  // namespace

// ---- cursor -------------------------------------------------------------------------------------

const Token& Cursor::peek(std::uint64_t index) {
  // Indexes count from the start of the whole token stream, while the window holds a part that
  // starts at base_index. With base_index 40, index 43 reads window element 3.
  if (retained(index)) return s_.window[index - s_.base_index];
  // In a final run finish_with has checked that the last token is EOF, so a read past the end
  // yields that EOF again however far ahead it looks. Lookahead code therefore needs no bounds
  // check of its own.
  if (final_) {
    if (s_.window.empty()) base::internal_fault("final token stream has EOF");
    return s_.window.back();
  }
  // In a fed session a missing token may still arrive. The flag is set and a placeholder returned,
  // so a step can run on with meaningless tokens; zelto_drive tests the flag before it looks at
  // the step's result and undoes the step. Steps whose frame is not copied must test it themselves
  // before they change anything.
  starved_ = true;
  return kStarvedToken;
}

// Finds where parsing can resume: the first index at or after from that holds EOF or starts a
// binding head. It moves no cursor. When tokens run out it returns the index it had reached with
// the cursor marked starved, and the caller decides whether to keep that progress.
std::uint64_t recovery_stop(Cursor& c, std::uint64_t from) {
  for (std::uint64_t i = from;; ++i) {
    const Token& t = c.at(i);
    if (c.starved() || t.kind == K::kEof) return i;
    if (is_key_start(t)) {
      const Token& next = c.peek(i + 1);
      // A head takes two tokens to recognise. If the second has not arrived, the index of the key
      // itself is returned, not the one after it, so a later scan starts at the key and cannot
      // miss a binding split between two chunks.
      if (c.starved() || is_binding_head(t, next)) return i;
    }
  }
}

// At cursor 0 this gives token 0 instead of letting the unsigned index wrap. It relies on trim
// keeping the token just before the cursor when consumed tokens are dropped.
const Token& Cursor::previous() {
  std::uint64_t p = s_.state.cursor == 0 ? 0 : s_.state.cursor - 1;
  return at(p);
}

// Used where newlines have already been skipped but a span should end at real text. With a name at
// 0, newlines at 1 and 2 and the cursor at 3, the loop stops at i = 1 and token 0 is returned.
const Token& Cursor::previous_significant() {
  std::uint64_t i = s_.state.cursor;
  while (i > 0 && at(i - 1).kind == K::kNewline) --i;
  return at(i == 0 ? 0 : i - 1);
}

// Returns false for a text the document already holds. Just the keys that were really inserted are
// logged, because restore_state erases the logged ones when a step is undone; logging a duplicate
// would erase the identity of an earlier construct. A final run undoes nothing and so logs
// nothing.
bool Cursor::add_identity(std::string_view text) {
  const absl::string_view key(text.data(), text.size());
  auto [it, inserted] = s_.state.identities.insert(key);
  if (inserted && s_.logging_identities) s_.identity_log.push_back(key);
  return inserted;
}

// Joins the texts of the half-open run from..to with nothing between them. The first pass adds up
// the sizes so that the string is allocated once.
std::string Cursor::join_texts(std::uint64_t from, std::uint64_t to, const char* start_fault,
                               const char* end_fault) const {
  const std::span<const Token> run = tokens(from, to, start_fault, end_fault);
  std::size_t size = 0;
  for (const Token& t : run) size += t.text.size();
  std::string out;
  out.reserve(size);
  for (const Token& t : run) out += t.text;
  return out;
}

// Both ends are checked because a run that was partly dropped from the window would yield a slice
// of other tokens. For an empty run the second check is left out, since to - 1 would then lie
// before from.
std::span<const Token> Cursor::tokens(std::uint64_t from, std::uint64_t to, const char* start_fault,
                                      const char* end_fault) const {
  if (!retained(from)) base::internal_fault(start_fault);
  if (to > from && !retained(to - 1)) base::internal_fault(end_fault);
  return s_.window.slice(from - s_.base_index, to - from);
}

// ---- shared rules -------------------------------------------------------------------------------

namespace {

Diagnostic zdiag(ZeltoDiagnosticId id, Span span) { return zelto_diagnostic(id, span); }

// For a quoted key, text is the decoded string; for a header it is the prefix ovra: joined to the
// field name, with any newlines between them left out. start is the position of the first token
// and later begins the binding's span.
struct Key {
  std::string text;
  bool is_header = false;
  Position start;
};

// Reads a header, a bare key or a quoted key. Where the cursor stands after a failure matters,
// since recovery scans from there: a backtick string or a token that is no key stays unread, while
// a quoted key that fails to decode or is empty has been passed.
std::expected<Key, ParserFailure> parse_key(Cursor& c) {
  const Token& t = c.current();
  Key key;
  key.start = t.start;
  if (is_bare_key_kind(t.kind)) {
    // The word becomes a header when a colon follows, across newlines too; otherwise it is an
    // ordinary key, as in ovra = 1. So a bare ovra key cannot carry a datatype, because its colon
    // is read as the header's, while the quoted form can.
    if (t.text == "ovra") {
      std::uint64_t i = c.skip_newlines_from(c.cursor() + 1, nullptr);
      if (c.at(i).kind == K::kColon) {
        std::uint64_t j = c.skip_newlines_from(i + 1, nullptr);
        const Token& field = c.at(j);
        if (field.kind != K::kIdentifier) {
          c.set_cursor(j);  // recovery goes on from the offending field, as it was read
          return std::unexpected(diag(Id::kExpectedHeaderField, span_of(field)));
        }
        key.text = "ovra:";
        key.text += field.text;
        key.is_header = true;
        // The lookahead worked on indexes alone, so the cursor now passes the word, the colon, the
        // field and the newlines between them in one move.
        c.set_cursor(j + 1);
        return key;
      }
    }
    key.text = std::string(t.text);
    c.consume();
    return key;
  }
  if (t.kind == K::kQuotedString) {
    if (t.quote == '`') return std::unexpected(diag(Id::kBacktickKey, span_of(t)));
    // Taken even when it fails, as the other engine does, so the skip does not retry it.
    c.consume();
    auto decoded = decode_string_token(t.text, span_of(t));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (decoded->empty()) return std::unexpected(diag(Id::kEmptyKey, span_of(t)));
    key.text = std::move(*decoded);
    return key;
  }
  // parser_failure carries the id along with the diagnostic. fail copies that id to the step
  // context, and zelto_drive compares it with kExpectedKey to let even a strict session go on past
  // a stray token where a top-level binding should start.
  return std::unexpected(parser_failure(Id::kExpectedKey, span_of(t)));
}

// The structural identity at the cursor, if any, checked against the document's set.
std::expected<std::optional<std::string>, Diagnostic> parse_identity(Cursor& c) {
  // Three outcomes: an empty optional when no identity stands here, the text when it is new, or a
  // diagnostic when the document already has it. The set belongs to the session, not to a frame,
  // so an identity must be unique across bindings, nodes, list elements and attribute entries
  // alike.
  const Token& t = c.current();
  if (t.kind != K::kStructuralIdentity) return std::optional<std::string>{};
  if (!c.add_identity(t.text)) {  // the set views the token's text, never a copy
    return std::unexpected(diag(Id::kDuplicateIdentity, span_of(t), {t.text}));
  }
  c.consume();
  return std::optional<std::string>(std::string(t.text));
}

// Counts first and compares after, so the limit itself is allowed: with a limit of 8 the eighth
// component passes and the ninth is reported as 9 of 8. The constructs that start a datatype reset
// the count to 0; nested arguments do not, so the limit covers the whole datatype.
std::optional<Diagnostic> count_component(Cursor& c, Span span) {
  ParseState& st = c.state();
  ++st.datatype_components;
  if (st.datatype_components > st.limits.max_datatype_components) {
    return diag(Id::kDatatypeComponentsExceeded, span,
                {st.datatype_components, st.limits.max_datatype_components});
  }
  return std::nullopt;
}

// Every nested construct passes here; the fixed ceiling keeps trees within what every consumer
// of the parsed model can walk.
std::optional<Diagnostic> enter_nested(Cursor& c) {
  // Tests before it adds, so a refused construct leaves the count as it was. A construct that got
  // in must call leave_nested once when it closes; after a failure the open ones never close, and
  // zelto_drive sets the count back to 0 instead.
  ParseState& st = c.state();
  if (st.nesting >= kParserNestingCeiling) {
    return diag(Id::kNestingCeilingExceeded, span_of(c.current()),
                {st.nesting + 1, kParserNestingCeiling});
  }
  ++st.nesting;
  return std::nullopt;
}

void leave_nested(Cursor& c) {
  ParseState& st = c.state();
  // The count is unsigned, so stepping below zero would wrap to a huge value and make the next
  // enter_nested fail.
  if (st.nesting > 0) --st.nesting;
}

// A new attribute block at the `@`; the block's entries come as their own frame.
std::expected<AttributeMembersFrame, Diagnostic> open_attribute_block(Cursor& c,
                                                                      std::uint64_t depth) {
  // depth is 1 for a block on a binding, a node or an anonymous head, and an entry passes its own
  // depth plus one. In a @{ b @{ c = 1 } } the outer block has depth 1 and the inner one 2. The
  // limit is tested before the @ is consumed, so the finding points at the block that went too
  // deep.
  const ParseState& st = c.state();
  if (depth > st.limits.max_attribute_depth) {
    return std::unexpected(diag(Id::kAttributeDepthExceeded, span_of(c.current()),
                                {depth, st.limits.max_attribute_depth}));
  }
  if (c.current().kind != K::kAt) {
    return std::unexpected(zdiag(ZeltoDiagnosticId::kExpectedAtBeforeBlock, span_of(c.current())));
  }
  c.consume();
  c.skip_newlines();
  if (c.current().kind != K::kLeftBrace) {
    return std::unexpected(diag(Id::kExpectedBraceAfterAt, span_of(c.current())));
  }
  c.consume();
  // Balanced by the leave_nested in step_members when it reads the closing brace.
  if (auto d = enter_nested(c)) return std::unexpected(std::move(*d));
  AttributeMembersFrame frame;
  frame.attribute_depth = depth;
  return frame;
}

// The value nesting guard at an opening token: the whole run of openers is measured here.
std::optional<Diagnostic> enter_container(Cursor& c) {
  // Looks at the unbroken run of openers ahead, so too deep a nest fails at its first opener
  // before a frame is made for the rest. With value_depth 2 and [[[ ahead, run is 3 and depth 5,
  // which a limit of 4 refuses at once.
  ParseState& st = c.state();
  std::uint64_t run = 0;
  std::uint64_t i = st.cursor;
  for (; c.retained(i) && is_container_opener(c.at(i).kind); ++i) ++run;
  // zelto_elide_openers records an extra number of openers for one absolute token index. A run
  // that ends exactly there is measured as though it went on: 3 openers present and 5 recorded
  // count as 8.
  if (i == st.elided_at) run += st.elided_openers;
  // The container being entered adds at least one level, whatever the scan counted.
  if (run == 0) run = 1;
  std::uint64_t depth = st.value_depth + run;
  // A run that reaches the end of the retained tokens within the limit may go on in the next
  // chunk: wait for it, so that the outcome is the one a whole parse gives. A run already over
  // the limit fails at once, with the depth observed so far.
  if (!c.retained(i) && !c.final() && depth <= st.limits.max_value_nesting_depth) {
    // This read is made for its effect: the token is not there, so the cursor is marked starved.
    // The nullopt returned next looks like success, yet the whole step is undone and run again
    // when more tokens arrive.
    c.at(i);
    return std::nullopt;
  }
  if (depth > st.limits.max_value_nesting_depth) {
    return diag(Id::kNestingDepthExceeded, span_of(c.current()),
                {depth, st.limits.max_value_nesting_depth});
  }
  // value_depth rises by one, not by run, because the inner openers come through here themselves.
  // In the [[[ example the second opener sees value_depth 3 and run 2, which again makes 5. It is
  // raised last, so a refusal by the ceiling leaves it unchanged.
  if (auto d = enter_nested(c)) return d;
  ++st.value_depth;
  return std::nullopt;
}

// The counterpart of enter_container, called once when the object, list, tuple or node is closed.
// It lowers both counts that the opening raised.
void leave_container(Cursor& c) {
  ParseState& st = c.state();
  if (st.value_depth > 0) --st.value_depth;
  leave_nested(c);
}

// kNotLiteral means that the token at the cursor starts something else and nothing was consumed,
// so the caller can hand the same token to another frame. With kError the finding has been stored
// and the cursor moved.
enum class LiteralResult : std::uint8_t { kValue, kNotLiteral, kError };

// A conversion's outcome: the value into `out`, or the finding into `error`.
LiteralResult store(std::expected<ParsedValue, Diagnostic>&& r, ParsedValue& out,
                    std::optional<Diagnostic>& error) {
  // Turns an expected into the three-way result and places its content, so that the branches of
  // parse_literal can all end in the same way.
  if (r) {
    out = std::move(*r);
    return LiteralResult::kValue;
  }
  error = std::move(r.error());
  return LiteralResult::kError;
}

// The literal at the cursor, written straight into `out` (so that it is moved no further than
// its place in the tree). On success its tokens are consumed; on failure the cursor stands
// where the recursive-descent parser leaves it (past the tokens it had taken), so that both
// engines resume recovery from the same token.
LiteralResult parse_literal(Cursor& c, ParsedValue& out, std::optional<Diagnostic>& error) {
  // Works on at most two tokens and moves the cursor once, at the end. Returning early when the
  // second token is missing leaves everything in place for the undo.
  const Token& t = c.current();
  const std::uint64_t at = c.cursor();
  LiteralResult result = LiteralResult::kNotLiteral;
  std::uint64_t taken = 1;         // tokens the literal spans (success), or passed over (failure)
  if (t.kind == K::kRightAngle) {  // the trimtick marker
    const Token& next = c.peek(at + 1);
    if (c.starved()) return result;
    if (next.kind != K::kQuotedString || next.quote != '`') {
      result = LiteralResult::kError;
      // taken stays 1 here, so just the marker is passed and recovery looks at the token that
      // should have been the backtick string. When that string is present it is passed too, even
      // if its conversion fails.
      error = diag(Id::kTrimtickNeedsBacktick, span_of(next));
    } else {
      result = store(trimtick_literal_value(next.text, span_of(next)), out, error);
      taken = 2;
    }
  } else if (t.kind == K::kSymbol && (t.text == "-" || t.text == "!")) {
    const Token& next = c.peek(at + 1);
    if (c.starved()) return result;
    if (t.text == "-") {
      // A minus that forms no signed special value with the next token is not an error here. The
      // result stays kNotLiteral, and step_value later reports the minus as an unexpected token.
      if (auto v = signed_special_literal(t, next)) {
        out = std::move(*v);
        result = LiteralResult::kValue;
        taken = 2;
      }
    } else {
      result = store(null_literal_value(t, next), out, error);
      // A quoted reason is consumed whatever it holds; a sentinel only when it is one.
      const bool pair = next.kind == K::kQuotedString ||
                        (next.kind == K::kIdentifier && result == LiteralResult::kValue);
      if (pair) taken = 2;
    }
  } else if (auto written = write_single_token_literal(t, out); !written) {
    result = LiteralResult::kError;
    error = std::move(written.error());
  } else if (*written) {
    // The conversion has three answers: an error, true for a value written into out, and false for
    // a token that is no literal. False falls through with kNotLiteral.
    result = LiteralResult::kValue;
  }
  // The cursor moves on failure as well as on success. With kNotLiteral it stays, which lets
  // binding_value push a ValueFrame that reads the same token again.
  if (result != LiteralResult::kNotLiteral) c.set_cursor(at + taken);
  return result;
}

// Reads the value at the cursor into `out` when it is a literal, as the value frame reads one;
// `element` also excludes what starts an element head. Anything else (a container, a node, a
// reference, a head, a bad literal) gives false and leaves the cursor where it was, for the
// frames to read.
bool plain_literal(Cursor& c, bool element, ParsedValue& out) {
  // A shortcut that spares pushing frames for the common literal. The switch turns away tokens
  // that open a container, a node or a reference before the literal parser is tried.
  switch (c.current().kind) {
    case K::kColon:
    case K::kAt:
    case K::kStructuralIdentity:
      // In a list these three tokens start an anonymous head, which AnonymousValueFrame must read.
      // The value of an attribute entry has no such head, so there they go on to parse_literal
      // like other tokens.
      if (element) return false;
      break;
    case K::kLeftBrace:
    case K::kLeftBracket:
    case K::kLeftParen:
    case K::kLeftAngle:
    case K::kTilde:
    case K::kTildeArrow:
      return false;
    default:
      break;
  }
  const std::uint64_t at = c.cursor();
  std::optional<Diagnostic> error;
  if (parse_literal(c, out, error) != LiteralResult::kValue) {
    // parse_literal moves the cursor on an error, and the error is dropped here. Going back lets
    // the value frame read the same tokens and report the finding itself; without it the bad
    // literal would be skipped in silence.
    c.set_cursor(at);
    return false;
  }
  return true;
}

// A literal list element read into the slot, as if its frames had made it; on false the slot
// is empty again.
bool literal_element(Cursor& c, Product& slot) {
  // The empty product is made first so that the literal is written straight into its final place.
  // If there is no literal the slot is cleared again, because the frame pushed next insists on an
  // empty one.
  if (plain_literal(c, true, slot.emplace<ValueProduct>().value)) return true;
  slot.emplace<std::monostate>();
  return false;
}

// ---- references ---------------------------------------------------------------------------------

// A bare reference segment: a bare key's text or any quoted token's decoded text.
std::expected<std::string, Diagnostic> reference_name(Cursor& c) {
  // The header rule of parse_key does not apply here: ovra is plain text, and a backtick string is
  // decoded like the others. A token of another kind is reported without being consumed.
  const Token& t = c.current();
  if (is_bare_key_kind(t.kind)) {
    std::string text(t.text);
    c.consume();
    return text;
  }
  if (t.kind == K::kQuotedString) {
    c.consume();  // taken even when it fails, like a quoted key
    auto decoded = decode_string_token(t.text, span_of(t));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (decoded->empty()) return std::unexpected(diag(Id::kEmptyQuotedSegment, span_of(t)));
    return std::move(*decoded);
  }
  return std::unexpected(diag(Id::kExpectedReferenceSegment, span_of(t)));
}

// `[` already consumed: a quoted key and the closing bracket.
std::expected<std::string, Diagnostic> bracketed_key(Cursor& c, Id missing_quote,
                                                     Id missing_close) {
  // The caller passes both ids so that the finding can tell a reference key from a member or an
  // attribute key. A token that is not a quoted string stays unread, and so does whatever stands
  // where the closing bracket should be.
  const Token& t = c.current();
  if (t.kind != K::kQuotedString) return std::unexpected(diag(missing_quote, span_of(t)));
  c.consume();  // taken even when it fails, like a quoted key
  auto decoded = decode_string_token(t.text, span_of(t));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (decoded->empty()) return std::unexpected(diag(Id::kEmptyQuotedSegment, span_of(t)));
  if (c.current().kind != K::kRightBracket) {
    return std::unexpected(diag(missing_close, span_of(c.current())));
  }
  c.consume();
  return std::move(*decoded);
}

// Reads the whole reference in a single step. If the tokens run out midway, the placeholder token
// may lead to a failure, but zelto_drive sees the starved flag first, throws that result away and
// repeats the step from the start.
std::expected<ParsedValue, Diagnostic> parse_reference(Cursor& c) {
  const Token& head = c.current();
  const bool clone = head.kind == K::kTilde;
  const Position start = head.start;
  c.consume();
  // The path collects one segment per name or index. For ~a.b[0].@.["c"] it becomes member a,
  // member b, index 0 and attribute c.
  std::vector<ReferenceSegment> path;
  auto member = [&](std::string key) {
    path.push_back(ReferenceSegment{ReferenceSegmentKind::kMember, std::move(key), 0});
  };
  // First segment: always a member.
  if (c.current().kind == K::kLeftBracket) {
    c.consume();
    auto key =
        bracketed_key(c, Id::kExpectedQuotedReferenceKey, Id::kExpectedCloseQuotedReferenceKey);
    if (!key) return std::unexpected(std::move(key.error()));
    member(std::move(*key));
  } else if (c.current().kind == K::kDollar) {
    // The dollar and its dot add no segment, so $.a and a give the same path.
    c.consume();
    if (c.current().kind != K::kDot) {
      return std::unexpected(diag(Id::kExpectedDotAfterDollar, span_of(c.current())));
    }
    c.consume();
    if (c.current().kind == K::kLeftBracket) {
      c.consume();
      auto key = bracketed_key(c, Id::kExpectedQuotedMemberKey, Id::kExpectedCloseQuotedMemberKey);
      if (!key) return std::unexpected(std::move(key.error()));
      member(std::move(*key));
    } else {
      auto name = reference_name(c);
      if (!name) return std::unexpected(std::move(name.error()));
      member(std::move(*name));
    }
  } else {
    auto name = reference_name(c);
    if (!name) return std::unexpected(std::move(name.error()));
    member(std::move(*name));
  }
  // Goes on while a dot or an opening bracket follows and leaves the first other token to the
  // caller. Newlines are not skipped, so a line end closes the reference. A fed session must see
  // the token after the last segment before the reference is complete, since it might extend the
  // path.
  while (!c.starved()) {
    const Token& t = c.current();
    if (t.kind == K::kDot) {
      // The token after the dot chooses the kind of segment: a bracket gives a quoted member, an @
      // an attribute, and the rest a named member. It is only peeked at, so the dot is still
      // unread if the tokens end here.
      const Token& next = c.peek(c.cursor() + 1);
      if (c.starved()) break;
      if (next.kind == K::kLeftBracket) {
        c.consume();
        c.consume();
        auto key =
            bracketed_key(c, Id::kExpectedQuotedMemberKey, Id::kExpectedCloseQuotedMemberKey);
        if (!key) return std::unexpected(std::move(key.error()));
        member(std::move(*key));
      } else if (next.kind == K::kAt) {
        c.consume();
        c.consume();
        // An attribute step is written with a second dot, as in a.@.name. The name after it may
        // again be bare, quoted or in brackets.
        if (c.current().kind != K::kDot) {
          return std::unexpected(diag(Id::kExpectedDotAfterAttributeMarker, span_of(c.current())));
        }
        c.consume();
        std::string key;
        if (c.current().kind == K::kLeftBracket) {
          c.consume();
          auto k = bracketed_key(c, Id::kExpectedQuotedAttributeKey,
                                 Id::kExpectedCloseQuotedAttributeKey);
          if (!k) return std::unexpected(std::move(k.error()));
          key = std::move(*k);
        } else {
          auto name = reference_name(c);
          if (!name) return std::unexpected(std::move(name.error()));
          key = std::move(*name);
        }
        path.push_back(ReferenceSegment{ReferenceSegmentKind::kAttribute, std::move(key), 0});
      } else {
        c.consume();
        auto name = reference_name(c);
        if (!name) return std::unexpected(std::move(name.error()));
        member(std::move(*name));
      }
    } else if (t.kind == K::kLeftBracket) {
      c.consume();
      const Token& inner = c.current();
      if (inner.kind == K::kQuotedString) {
        auto key = bracketed_key(c, Id::kExpectedQuotedReferenceKey, Id::kExpectedCloseQuotedKey);
        if (!key) return std::unexpected(std::move(key.error()));
        member(std::move(*key));
      } else if (inner.kind == K::kNumber) {
        std::string_view text = inner.text;
        c.consume();
        auto index = reference_index_value(text);
        if (!index) return std::unexpected(diag(Id::kInvalidIndexSegment, span_of(c.current())));
        if (c.current().kind != K::kRightBracket) {
          return std::unexpected(diag(Id::kExpectedCloseIndexSegment, span_of(c.current())));
        }
        c.consume();
        path.push_back(ReferenceSegment{ReferenceSegmentKind::kIndex, std::string(), *index});
      } else {
        return std::unexpected(diag(Id::kExpectedIndexSegment, span_of(inner)));
      }
    } else {
      break;
    }
  }
  // Nothing is skipped after the last segment, so the token before the cursor is the last one that
  // belongs to the reference.
  Span span{start, c.previous().end};
  if (clone) return ParsedValue(CloneReference{std::move(path), span});
  return ParsedValue(PointerReference{std::move(path), span});
}

// ---- delimiter decisions of the list frames
// -------------------------------------------------------

enum class Delimiter : std::uint8_t { kNext, kClose, kSeparatorComma, kMissing };

// What decide_member_delimiter found, for the caller to act on once it knows the tokens sufficed.
// at is set in every case and gives the position for a finding; next has a meaning for kNext
// alone. kMissing is the starting value and remains when nothing fits.
struct DelimiterDecision {
  Delimiter kind = Delimiter::kMissing;
  std::uint64_t at = 0;    // the token decided on (comma, closer or offender)
  std::uint64_t next = 0;  // where the cursor goes for kNext
};

// Members, list items, node children and attribute entries: newlines, or a comma (with the
// separator test), or the closer. Reads only; the caller commits.
DelimiterDecision decide_member_delimiter(Cursor& c, K closer) {
  DelimiterDecision d;
  bool newline = false;
  // The newlines are passed by index, and the flag remembers whether there were any, since one
  // newline is a delimiter by itself.
  std::uint64_t i = c.skip_newlines_from(c.cursor(), &newline);
  const Token& t = c.at(i);
  d.at = i;
  if (t.kind == K::kComma) {
    // The separator test needs the tokens on both sides of the comma. An element has been read by
    // now, so i - 1 exists, and trim keeps the token before the cursor, so it can still be read in
    // a later feed.
    const Token& before = c.at(i - 1);
    const Token& after = c.at(i + 1);
    if (is_separator_comma(before, t, after)) {
      d.kind = Delimiter::kSeparatorComma;
      return d;
    }
    d.kind = Delimiter::kNext;
    // Newlines after the comma belong to the delimiter, so next is the start of the next element
    // or the closer. That allows a trailing comma: in [1,] next lands on the bracket, and the
    // frame's next step closes the list.
    d.next = c.skip_newlines_from(i + 1, nullptr);
    // Read for its effect alone. If the token after the delimiter has not arrived, the cursor is
    // starved and the caller commits nothing.
    c.at(d.next);
    return d;
  }
  // The closer is tested before the newline flag, so a closer on its own line ends the list
  // instead of being announced as a further element. With a newline and no closer, the token found
  // is itself the next element.
  if (t.kind == closer) {
    d.kind = Delimiter::kClose;
  } else if (newline) {
    d.kind = Delimiter::kNext;
    d.next = i;
  }
  return d;
}

// ---- frames -------------------------------------------------------------------------------------

Step fail(StepContext& x, ParserFailure f) {
  // zelto_drive dereferences the diagnostic on kFail unless the cursor is starved, so a failing
  // step has to fill it, normally through this function. The id travels beside it because the
  // strict session's decision depends on it.
  x.diagnostic = std::move(f.diagnostic);
  x.failure_id = f.id;
  return Step::kFail;
}

// The product is built straight into the slot, and a child straight into the step's result.
template <typename P>
Step complete(StepContext& x, P&& p) {
  // emplace destroys what the slot held before the new product is built, so p must not refer to
  // anything still inside the slot. Callers take the old product out first.
  x.slot.emplace<std::remove_cvref_t<P>>(std::forward<P>(p));
  return Step::kComplete;
}

// Adding to the stack can reallocate it, and the frame being stepped lives in that stack. After
// this call the caller's f may dangle, so callers set their state, partial record and flags before
// they push and return at once.
template <typename F>
Step push(StepContext& x, F&& child) {
  x.frames.emplace_back(std::in_place_type<std::remove_cvref_t<F>>, std::forward<F>(child));
  return Step::kPush;
}

// The root frame works in three modes. With skipping set it looks for the next binding head after
// a failure; with awaiting clear it passes newlines and starts a binding; with awaiting set the
// finished binding is in the slot and its delimiter is checked.
Step step_document(DocumentFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  if (!f.awaiting && f.skipping) {
    // With the cursor at 10 and tokens up to 14 but no head, the scan stops at 15. That progress
    // is kept and the starved flag cleared. The next step finds nothing beyond 15, stays starved
    // and the feed ends, after which trim can drop the skipped tokens.
    const std::uint64_t stop = recovery_stop(c, c.cursor());
    if (c.starved()) {
      // Progress through the skipped tokens is kept, so they can be released.
      if (stop != c.cursor()) {
        c.clear_starved();
        c.set_cursor(stop);
      }
      return Step::kContinue;
    }
    c.set_cursor(stop);
    f.skipping = false;
    return Step::kContinue;
  }
  if (!f.awaiting) {
    require_empty(x.slot, "Zelto document frame received an early product");
    // Newlines between bindings are passed for good, even when the window ends inside their
    // run: a step that starved would be undone and rescan the whole run at every feed.
    std::uint64_t skipped = c.cursor();
    while (c.retained(skipped) && c.at(skipped).kind == K::kNewline) ++skipped;
    if (skipped != c.cursor() && !c.retained(skipped)) {
      c.set_cursor(skipped);
      return Step::kContinue;
    }
    std::uint64_t i = c.skip_newlines_from(c.cursor(), nullptr);
    const Token& t = c.at(i);
    // This frame is not copied for undoing because its list of bindings may be long. Nothing in f
    // or the slot may therefore change before this test; the cursor is put back by the driver.
    if (c.starved()) return Step::kContinue;
    c.set_cursor(i);
    if (t.kind == K::kEof) {
      return complete(x, DocumentProduct{std::move(f.bindings), std::move(f.diagnostics)});
    }
    // Caught here instead of in a binding frame, which makes it a document failure. zelto_drive
    // grants its exception for stray tokens to binding frames alone, so a strict session stops at
    // this colon.
    if (t.kind == K::kColon) {
      x.document_failure = true;
      return fail(x, parser_failure(Id::kExpectedKey, span_of(t)));
    }
    f.awaiting = true;
    // zelto_drive compares this with the cursor after a failure. If they are equal the binding
    // consumed nothing, and recovery moves on by one token so that it cannot fail at the same
    // place again.
    f.binding_start = i;
    return push(x, BindingFrame{});
  }
  if (!std::holds_alternative<BindingProduct>(x.slot)) {
    base::internal_fault("Zelto document frame expected a binding product");
  }
  // The finished binding stays in the slot until its delimiter is known. If that token is missing
  // the step ends here with nothing changed, and the binding is still waiting at the next feed.
  const Token& t = c.current();
  if (c.starved()) return Step::kContinue;
  switch (t.kind) {
    case K::kEof:
      // The end of the input is a valid delimiter, so the last binding needs no newline after it.
      f.bindings.push_back(std::move(std::get<BindingProduct>(x.slot).binding));
      x.slot.emplace<std::monostate>();
      return complete(x, DocumentProduct{std::move(f.bindings), std::move(f.diagnostics)});
    case K::kNewline:
    case K::kComma:
      // The delimiter is certain once it is seen, so the binding is listed at once; the
      // next step skips whatever newlines follow.
      f.bindings.push_back(std::move(std::get<BindingProduct>(x.slot).binding));
      x.slot.emplace<std::monostate>();
      c.consume();
      f.awaiting = false;
      return Step::kContinue;
    default:
      // The failure lies after the binding, which is itself complete and still in the slot. Marked
      // as a document failure, it makes zelto_drive add that binding to the list before resuming,
      // so in a = 1 b = 2 a recovering session keeps a.
      x.document_failure = true;
      return fail(x, diag(Id::kExpectedBindingDelimiter, span_of(t)));
  }
}

// A binding that needs another frame keeps its partial record; one that finishes in its first
// step (a literal value, the common case) never allocates it.
void keep_partial(BindingFrame& f, PartialBinding& p) {
  // Does nothing when a record exists already. Later states pass *f.partial itself as p, and
  // making a new box from it would move the record out of its own box.
  if (!f.partial) f.partial = Box<PartialBinding>(std::move(p));
}

// Fills the binding in the product slot (its value already in place) from the partial record.
Step complete_binding(PartialBinding& p, ParsedBinding& b, StepContext& x) {
  // Expects the cursor just behind the value, because the span ends at the token before it. The
  // extras are requested only when an identity, a datatype or an attribute is present, so a plain
  // key and value does without them.
  b.key = std::move(p.key);
  if (p.identity || p.datatype || !p.attributes.empty() || !p.attribute_order.empty()) {
    BindingExtras& extras = b.extras();
    extras.attribute_order = std::move(p.attribute_order);
    extras.identity = std::move(p.identity);
    extras.datatype = std::move(p.datatype);
    extras.attributes = std::move(p.attributes);
  }
  b.span = Span{p.start, x.cursor.previous().end};
  b.is_header = p.is_header;
  return Step::kComplete;
}

// Last part of a binding: the equals sign and the value. A literal completes the binding within
// this step; otherwise the partial record is stored in the frame and a ValueFrame reads the value,
// whose result comes back in state kValue.
Step binding_value(BindingFrame& f, PartialBinding& p, StepContext& x) {
  Cursor& c = x.cursor;
  c.skip_newlines();
  if (c.current().kind != K::kEquals) {
    // Short of tokens the step is undone, so the finding is not worth formatting.
    if (c.starved()) return Step::kFail;
    return fail(x, diag(Id::kExpectedEqualsAfterKey, span_of(c.current()), {p.key}));
  }
  c.consume();
  c.skip_newlines();
  // The binding is made in the slot first, so that a literal value is read into its place.
  std::optional<Diagnostic> error;
  ParsedBinding& b = x.slot.emplace<BindingProduct>().binding;
  const LiteralResult lit = parse_literal(c, b.value, error);
  if (lit == LiteralResult::kValue) return complete_binding(p, b, x);
  // The slot held a half-made binding. It must be empty both for the value frame, which checks it,
  // and after a failure.
  x.slot.emplace<std::monostate>();
  if (lit == LiteralResult::kError) return fail(x, std::move(*error));
  keep_partial(f, p);
  f.state = BindingState::kValue;
  return push(x, ValueFrame{});
}

Step binding_datatype_or_value(BindingFrame& f, PartialBinding& p, StepContext& x) {
  Cursor& c = x.cursor;
  // The datatype is optional, so without a colon the step goes straight to the equals sign.
  if (c.current().kind != K::kColon) return binding_value(f, p, x);
  c.consume();
  c.skip_newlines();
  if (c.current().kind == K::kColon)
    return fail(x, diag(Id::kExpectedDatatype, span_of(c.current())));
  c.state().datatype_components = 0;
  const Token& name = c.current();
  // A plain name, as in a: b = 3, is handled here without a DatatypeFrame. The check looks across
  // newlines for a bracket or an angle, since either makes the datatype longer than one name. The
  // same component count and support check apply as in step_datatype, so both routes accept the
  // same names.
  if (is_bare_key_kind(name.kind)) {
    std::uint64_t after = c.skip_newlines_from(c.cursor() + 1, nullptr);
    K next = c.at(after).kind;
    if (next != K::kLeftBracket && next != K::kLeftAngle) {
      if (auto d = count_component(c, span_of(name))) return fail(x, std::move(*d));
      std::string text(name.text);
      c.consume();
      c.skip_newlines();
      // Newlines after the name have been skipped by now, so the span is taken from the last token
      // that is not a newline, which is the name itself.
      Span prev = span_of(c.previous_significant());
      if (auto d = check_generic_support(text, prev)) return fail(x, std::move(*d));
      if (auto d = check_node_binding_datatype(text, prev)) return fail(x, std::move(*d));
      p.datatype = std::move(text);
      return binding_value(f, p, x);
    }
  }
  keep_partial(f, p);
  f.state = BindingState::kDatatype;
  return push(x, DatatypeFrame{});
}

// The states run in the order key, attributes, datatype, value, and those the binding does not
// have are passed over. Each later state begins by taking the product of the child that the state
// before it pushed. The state is set before the push, so the result finds the right case.
Step step_binding(BindingFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  switch (f.state) {
    case BindingState::kKey: {
      require_empty(x.slot, "Zelto binding frame received an early product");
      auto key = parse_key(c);
      if (!key) return fail(x, std::move(key.error()));
      c.skip_newlines();
      auto identity = parse_identity(c);
      if (!identity) return fail(x, std::move(identity.error()));
      c.skip_newlines();
      // Kept as a local so that a binding which ends in this step needs no stored record. It moves
      // into the frame when a child has to be pushed.
      PartialBinding p;
      p.key = std::move(key->text);
      p.is_header = key->is_header;
      p.start = key->start;
      p.identity = std::move(*identity);
      if (c.current().kind == K::kAt) {
        auto block = open_attribute_block(c, 1);
        if (!block) return fail(x, std::move(block.error()));
        keep_partial(f, p);
        f.state = BindingState::kAttributes;
        return push(x, std::move(*block));
      }
      return binding_datatype_or_value(f, p, x);
    }
    case BindingState::kAttributes: {
      auto a = take<AttributesProduct>(x.slot, "Zelto binding frame expected attributes");
      f.partial->attributes = std::move(a.map);
      f.partial->attribute_order = std::move(a.order);
      c.skip_newlines();
      // Entries from two blocks are not merged: a second block on the same binding is refused with
      // its own finding.
      if (c.current().kind == K::kAt) {
        return fail(x, diag(Id::kSecondBindingBlock, span_of(c.current())));
      }
      return binding_datatype_or_value(f, *f.partial, x);
    }
    case BindingState::kDatatype: {
      auto d = take<DatatypeProduct>(x.slot, "Zelto binding frame expected a datatype product");
      if (auto e = check_node_binding_datatype(d.text, d.last)) {
        return fail(x, std::move(*e));
      }
      f.partial->datatype = std::move(d.text);
      return binding_value(f, *f.partial, x);
    }
    case BindingState::kValue: {
      // The value has to leave the slot before the binding is made there, because emplacing the
      // new product destroys the old one.
      ParsedValue v =
          take<ValueProduct>(x.slot, "Zelto binding frame expected a value product").value;
      ParsedBinding& b = x.slot.emplace<BindingProduct>().binding;
      b.value = std::move(v);
      return complete_binding(*f.partial, b, x);
    }
  }
  std::unreachable();
}

// The first step of a member (object member or attribute entry) runs inside its parent's
// step: a member that finishes at once (the common case) never goes on the stack, and one that
// needs more goes under the child it pushed. The parent changes only once the tokens are known
// to suffice; a failing member fails the parent's step, which recovers alike.
template <typename Parent, typename Child>
Step first_member_step(Parent& f, Child child, StepContext& x,
                       Step (*first)(Child&, StepContext&)) {
  // The parent's place is noted as an index because first may push a child, which can reallocate
  // the stack and leave f dangling.
  const std::size_t parent = x.frames.size() - 1;  // `f` is the top frame being stepped
  const Step r = first(child, x);
  // On both ways out the parent has not been touched. That matters when tokens ran out, as the
  // frames that call this are not copied for undoing; the driver takes the pushed child off the
  // stack by comparing its size.
  if (x.cursor.starved() || r == Step::kFail) return r;  // a pushed child is dropped on undo
  // A push may have moved the stack, and `f` with it: reach the parent by its place.
  if (r == Step::kPush) {
    std::get<Parent>(x.frames[parent]).awaiting = true;
  } else {
    f.awaiting = true;
  }
  switch (r) {
    case Step::kComplete:
      // The product is in the slot and awaiting is set, so the parent's next step checks the
      // delimiter just as if the member had been a frame of its own.
      return Step::kContinue;  // the member waits in the slot
    case Step::kPush:
      // The stack ends in parent, child at this point, and the member belongs between them:
      // parent, member, child. When the child completes, the member is on top and receives its
      // product.
      x.frames.insert(x.frames.end() - 1, Frame(std::move(child)));
      return Step::kPush;
    default:
      base::internal_fault("Zelto member frame continued on its first step");
  }
}

// Expects the cursor on the closing brace. The members are those above members_from on the shared
// stack; objects nested inside this one have already taken theirs off.
Step close_object(ObjectFrame& f, StepContext& x) {
  x.cursor.consume();
  leave_container(x.cursor);
  return complete(x, ValueProduct{ParsedValue(ObjectNode{take_open(x.members, f.members_from)})});
}

// Alternates between reading a member and judging what follows it, with awaiting telling which is
// due. An empty object, or a closer after a trailing delimiter, is closed by the first half.
Step step_object(ObjectFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  if (!f.awaiting) {
    require_empty(x.slot, "Zelto object frame received an early product");
    std::uint64_t i = c.skip_newlines_from(c.cursor(), nullptr);
    K k = c.at(i).kind;
    if (c.starved()) return Step::kContinue;
    c.set_cursor(i);
    if (k == K::kRightBrace) return close_object(f, x);
    return first_member_step(f, BindingFrame{}, x, step_binding);
  }
  if (!std::holds_alternative<BindingProduct>(x.slot)) {
    base::internal_fault("Zelto object frame expected a binding product");
  }
  // The finished member stays in the slot while the delimiter is judged, and moves to the stack
  // only when the decision is close or next. A step that runs out of tokens has then changed
  // nothing.
  DelimiterDecision d = decide_member_delimiter(c, K::kRightBrace);
  if (c.starved()) return Step::kContinue;
  c.set_cursor(d.at);
  switch (d.kind) {
    case Delimiter::kSeparatorComma:
      return fail(x, diag(Id::kInvalidSeparatorComma, span_of(c.current())));
    case Delimiter::kMissing:
      return fail(x, diag(Id::kExpectedObjectMemberDelimiter, span_of(c.current())));
    case Delimiter::kClose:
      x.members.push_back(std::move(std::get<BindingProduct>(x.slot).binding));
      x.slot.emplace<std::monostate>();
      return close_object(f, x);
    case Delimiter::kNext:
      x.members.push_back(std::move(std::get<BindingProduct>(x.slot).binding));
      x.slot.emplace<std::monostate>();
      c.set_cursor(d.next);
      f.awaiting = false;
      return Step::kContinue;
  }
  std::unreachable();
}

// Lists and tuples share this frame and the element stack; the flag picks the closer, the
// delimiter rules and the kind of value that is built.
Step close_sequence(SequenceFrame& f, StepContext& x) {
  x.cursor.consume();
  leave_container(x.cursor);
  std::vector<ParsedValue> items = take_open(x.values, f.items_from);
  if (f.tuple) return complete(x, ValueProduct{ParsedValue(TupleLiteral{std::move(items)})});
  return complete(x, ValueProduct{ParsedValue(ListNode{std::move(items)})});
}

Step step_sequence(SequenceFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  const K closer = f.tuple ? K::kRightParen : K::kRightBracket;
  if (!f.awaiting) {
    require_empty(x.slot, "Zelto sequence frame received an early product");
    std::uint64_t i = c.skip_newlines_from(c.cursor(), nullptr);
    K k = c.at(i).kind;
    if (c.starved()) return Step::kContinue;
    c.set_cursor(i);
    if (k == closer) return close_sequence(f, x);
    // A literal element is read here and waits in the slot as if its frames had made it. The
    // frame changes only once the tokens are known to suffice.
    const bool literal = literal_element(c, x.slot);
    if (c.starved()) return Step::kContinue;
    f.awaiting = true;
    if (literal) return Step::kContinue;
    return push(x, AnonymousValueFrame{});
  }
  if (!std::holds_alternative<ValueProduct>(x.slot)) {
    base::internal_fault("Zelto sequence frame expected a value product");
  }
  // Lists follow the delimiter rule shared with objects and attribute blocks. Tuples have their
  // own below, without the separator test.
  if (!f.tuple) {
    DelimiterDecision d = decide_member_delimiter(c, closer);
    if (c.starved()) return Step::kContinue;
    c.set_cursor(d.at);
    switch (d.kind) {
      case Delimiter::kSeparatorComma:
        return fail(x, diag(Id::kInvalidSeparatorComma, span_of(c.current())));
      case Delimiter::kMissing:
        return fail(x, diag(Id::kExpectedListDelimiter, span_of(c.current())));
      case Delimiter::kClose:
        append_value(x.values, x.slot);
        return close_sequence(f, x);
      case Delimiter::kNext:
        append_value(x.values, x.slot);
        c.set_cursor(d.next);
        f.awaiting = false;
        return Step::kContinue;
    }
    std::unreachable();
  }
  // Newlines are not skipped before the comma. In a tuple a comma must stand directly behind the
  // element; after a newline the delimiter is already complete, and a comma on the next line is
  // read as the start of an element.
  const std::uint64_t at = c.cursor();
  const Token& t = c.at(at);
  if (c.starved()) return Step::kContinue;
  if (t.kind == K::kComma) {
    std::uint64_t j = c.skip_newlines_from(at + 1, nullptr);
    const Token& second = c.at(j);
    if (c.starved()) return Step::kContinue;
    // Two commas with at most newlines between them are caught here, so the finding names the
    // second comma as a wrong delimiter and not as a bad element.
    if (second.kind == K::kComma) {
      c.set_cursor(j);
      return fail(x, diag(Id::kExpectedTupleDelimiter, span_of(second)));
    }
    append_value(x.values, x.slot);
    c.set_cursor(j);
    f.awaiting = false;
    return Step::kContinue;
  }
  if (t.kind == K::kRightParen) {
    append_value(x.values, x.slot);
    return close_sequence(f, x);
  }
  if (t.kind == K::kNewline) {
    std::uint64_t j = c.skip_newlines_from(at, nullptr);
    // Read to make sure that the token after the newlines has arrived. If it has not, the step
    // ends before the element is moved out of the slot.
    c.at(j);
    if (c.starved()) return Step::kContinue;
    append_value(x.values, x.slot);
    c.set_cursor(j);
    f.awaiting = false;
    return Step::kContinue;
  }
  return fail(x, diag(Id::kExpectedTupleDelimiter, span_of(t)));
}

// Reads the children as a list does, with the round bracket as closer. The closing bracket is not
// consumed: the cursor stays on it, and step_node checks it together with the angle that must
// follow. The nesting counts are lowered there too.
Step step_node_children(NodeChildrenFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  if (!f.awaiting) {
    require_empty(x.slot, "Zelto node children received an early product");
    std::uint64_t i = c.skip_newlines_from(c.cursor(), nullptr);
    K k = c.at(i).kind;
    if (c.starved()) return Step::kContinue;
    c.set_cursor(i);
    if (k == K::kRightParen)
      return complete(x, ChildrenProduct{take_open(x.values, f.children_from)});
    // A literal element is read here and waits in the slot as if its frames had made it. The
    // frame changes only once the tokens are known to suffice.
    const bool literal = literal_element(c, x.slot);
    if (c.starved()) return Step::kContinue;
    f.awaiting = true;
    if (literal) return Step::kContinue;
    return push(x, AnonymousValueFrame{});
  }
  if (!std::holds_alternative<ValueProduct>(x.slot)) {
    base::internal_fault("Zelto node children expected a value product");
  }
  DelimiterDecision d = decide_member_delimiter(c, K::kRightParen);
  if (c.starved()) return Step::kContinue;
  c.set_cursor(d.at);
  switch (d.kind) {
    case Delimiter::kSeparatorComma:
      return fail(x, diag(Id::kInvalidSeparatorComma, span_of(c.current())));
    case Delimiter::kMissing:
      return fail(x, diag(Id::kExpectedNodeChildDelimiter, span_of(c.current())));
    case Delimiter::kClose:
      append_value(x.values, x.slot);
      return complete(x, ChildrenProduct{take_open(x.values, f.children_from)});
    case Delimiter::kNext:
      append_value(x.values, x.slot);
      c.set_cursor(d.next);
      f.awaiting = false;
      return Step::kContinue;
  }
  std::unreachable();
}

// The datatype and attributes of an element head must lead to an equals sign and a value; a head
// alone is no element.
Step anonymous_equals(AnonymousValueFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  c.skip_newlines();
  if (c.current().kind != K::kEquals) {
    return fail(x, diag(Id::kExpectedEqualsAfterHead, span_of(c.current())));
  }
  c.consume();
  c.skip_newlines();
  f.state = HeadState::kValue;
  return push(x, ValueFrame{});
}

Step anonymous_datatype_or_equals(AnonymousValueFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  if (c.current().kind == K::kColon) {
    c.consume();
    c.skip_newlines();
    c.state().datatype_components = 0;
    f.state = HeadState::kDatatype;
    return push(x, DatatypeFrame{});
  }
  return anonymous_equals(f, x);
}

// Reads a list element or node child that may carry a head of identity, attributes and datatype
// before its value. The result is a TypedValue around the inner value, or the plain value when
// there is no head.
Step step_anonymous(AnonymousValueFrame& f, StepContext& x, Frame& self) {
  Cursor& c = x.cursor;
  switch (f.state) {
    case HeadState::kHead: {
      require_empty(x.slot, "Zelto anonymous-value frame received an early product");
      K k = c.current().kind;
      if (k != K::kColon && k != K::kAt && k != K::kStructuralIdentity) {
        // Replaces this frame by a value frame in the same place on the stack, so the value goes
        // directly to the list. f lies inside self and no longer exists after the assignment,
        // which is why the step returns at once.
        self = ValueFrame{};
        return Step::kContinue;
      }
      auto identity = parse_identity(c);
      if (!identity) return fail(x, std::move(identity.error()));
      c.skip_newlines();
      PartialHead p;
      p.identity = std::move(*identity);
      f.partial = Box<PartialHead>(std::move(p));
      if (c.current().kind == K::kAt) {
        auto block = open_attribute_block(c, 1);
        if (!block) return fail(x, std::move(block.error()));
        f.state = HeadState::kAttributes;
        return push(x, std::move(*block));
      }
      return anonymous_datatype_or_equals(f, x);
    }
    case HeadState::kAttributes: {
      auto a = take<AttributesProduct>(x.slot, "Zelto anonymous-value frame expected attributes");
      f.partial->attributes = std::move(a.map);
      f.partial->attribute_order = std::move(a.order);
      c.skip_newlines();
      if (c.current().kind == K::kAt) {
        return fail(x, diag(Id::kSecondAnonymousBlock, span_of(c.current())));
      }
      return anonymous_datatype_or_equals(f, x);
    }
    case HeadState::kDatatype: {
      auto d =
          take<DatatypeProduct>(x.slot, "Zelto anonymous-value frame expected a datatype product");
      if (auto e = check_node_binding_datatype(d.text, d.last)) {
        return fail(x, std::move(*e));
      }
      f.partial->datatype = std::move(d.text);
      return anonymous_equals(f, x);
    }
    case HeadState::kValue: {
      auto v = take<ValueProduct>(x.slot, "Zelto anonymous-value frame expected a value product");
      PartialHead& p = *f.partial;
      // Built when the inner value has arrived. The head's parts move out of the partial record,
      // and the value is boxed inside the new one.
      TypedValue tv;
      tv.attribute_order = std::move(p.attribute_order);
      tv.identity = std::move(p.identity);
      tv.datatype = std::move(p.datatype);
      tv.value = Box<ParsedValue>(std::move(v.value));
      tv.attributes = std::move(p.attributes);
      return complete(x, ValueProduct{ParsedValue(std::move(tv))});
    }
  }
  std::unreachable();
}

// Called when the closing angle has been consumed, so the cursor is the exclusive end of the raw
// text, which runs from the opening to the closing angle. For this trim keeps the tokens from
// open_index on for as long as the node is open.
Step finish_node(NodeFrame& f, StepContext& x, std::vector<ParsedValue>&& children) {
  Cursor& c = x.cursor;
  leave_container(c);
  PartialNode& p = *f.partial;
  NodeLiteral n;
  n.raw = c.join_texts(f.open_index, c.cursor(), "raw token start must remain retained",
                       "raw token end must remain retained");
  n.tag = std::move(p.tag);
  n.attribute_blocks = std::move(p.attribute_blocks);
  n.attribute_order = std::move(p.attribute_order);
  n.children = std::move(children);
  n.identity = std::move(p.identity);
  n.datatype = std::move(p.datatype);
  n.head_span = Span{p.head_start, p.head_end};
  return complete(x, ValueProduct{ParsedValue(std::move(n))});
}

Step node_datatype_or_closure(NodeFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  if (c.current().kind == K::kColon) {
    c.consume();  // the name must follow on the same line
    c.state().datatype_components = 0;
    f.state = NodeState::kDatatype;
    return push(x, DatatypeFrame{});
  }
  // The closure gets a step of its own. The head is then committed, and running out of tokens
  // before the closing angle or the children repeats just the closure, not the tag and identity.
  f.state = NodeState::kClosure;
  return Step::kContinue;
}

Step step_node(NodeFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  switch (f.state) {
    case NodeState::kHead: {
      require_empty(x.slot, "Zelto node frame received an early product");
      c.skip_newlines();
      const Token& t = c.current();
      PartialNode p;
      if (is_bare_key_kind(t.kind)) {
        p.tag = std::string(t.text);
        c.consume();
      } else if (t.kind == K::kQuotedString) {
        if (t.quote == '`') return fail(x, diag(Id::kBacktickNodeTag, span_of(t)));
        c.consume();  // taken even when it fails, like a quoted key
        auto decoded = decode_string_token(t.text, span_of(t));
        if (!decoded) return fail(x, std::move(decoded.error()));
        if (decoded->empty()) return fail(x, diag(Id::kEmptyNodeTag, span_of(t)));
        p.tag = std::move(*decoded);
      } else {
        return fail(x, diag(Id::kExpectedNodeTag, span_of(t)));
      }
      // The head span starts at the tag, not at the opening angle. Its end moves along as an
      // identity, an attribute block or a datatype is read.
      p.head_start = t.start;
      p.head_end = c.previous().end;
      c.skip_newlines();
      auto identity = parse_identity(c);
      if (!identity) return fail(x, std::move(identity.error()));
      if (*identity) p.head_end = c.previous().end;
      p.identity = std::move(*identity);
      f.partial = Box<PartialNode>(std::move(p));
      c.skip_newlines();
      if (c.current().kind == K::kAt) {
        auto block = open_attribute_block(c, 1);
        if (!block) return fail(x, std::move(block.error()));
        f.state = NodeState::kAttributes;
        return push(x, std::move(*block));
      }
      return node_datatype_or_closure(f, x);
    }
    case NodeState::kAttributes: {
      auto a = take<AttributesProduct>(x.slot, "Zelto node frame expected attributes");
      f.partial->attribute_blocks.clear();
      f.partial->attribute_blocks.push_back(std::move(a.map));
      f.partial->attribute_order = std::move(a.order);
      // Taken before the newlines are skipped. Afterwards the token before the cursor could be a
      // newline, and the span would run past the closing brace.
      f.partial->head_end = c.previous().end;
      c.skip_newlines();
      if (c.current().kind == K::kAt) {
        return fail(x, diag(Id::kSecondNodeBlock, span_of(c.current())));
      }
      return node_datatype_or_closure(f, x);
    }
    case NodeState::kDatatype: {
      auto d = take<DatatypeProduct>(x.slot, "Zelto node frame expected a datatype product");
      if (!is_valid_node_head_datatype(d.text)) {
        return fail(x, diag(Id::kNodeHeadDatatype, span_of(c.current())));
      }
      f.partial->datatype = std::move(d.text);
      f.partial->head_end = d.last.end;
      f.state = NodeState::kClosure;
      return Step::kContinue;
    }
    case NodeState::kClosure: {
      require_empty(x.slot, "Zelto node closure received a product");
      c.skip_newlines();
      // A node without children closes directly, as in <tag>; one with children puts them in round
      // brackets first, as in <tag(1, 2)>.
      if (c.current().kind == K::kRightAngle) {
        c.consume();
        return finish_node(f, x, {});
      }
      if (c.current().kind == K::kLeftParen) {
        c.consume();
        f.state = NodeState::kChildren;
        NodeChildrenFrame children;
        // Marks where this node's children start on the shared value stack. It is noted before the
        // first child is read, so elements of the lists around the node lie below the mark.
        children.children_from = x.values.size();
        return push(x, std::move(children));
      }
      return fail(x, diag(Id::kExpectedNodeOpen, span_of(c.current())));
    }
    case NodeState::kChildren: {
      if (!std::holds_alternative<ChildrenProduct>(x.slot)) {
        base::internal_fault("Zelto node frame expected children");
      }
      // Decide before taking the children, so that a step short of tokens changes nothing.
      const std::uint64_t close = c.cursor();
      const Token& paren = c.at(close);
      if (c.starved()) return Step::kContinue;
      if (paren.kind != K::kRightParen) {
        return fail(x, zdiag(ZeltoDiagnosticId::kExpectedNodeChildrenClose, span_of(paren)));
      }
      // Newlines may separate the round bracket from the closing angle. Both tokens must be
      // present before the children leave the slot.
      std::uint64_t j = c.skip_newlines_from(close + 1, nullptr);
      const Token& angle = c.at(j);
      if (c.starved()) return Step::kContinue;
      c.set_cursor(j);
      if (angle.kind != K::kRightAngle) {
        return fail(x, diag(Id::kExpectedNodeClose, span_of(angle)));
      }
      auto children = take<ChildrenProduct>(x.slot, "");
      c.consume();
      return finish_node(f, x, std::move(children.children));
    }
  }
  std::unreachable();
}

// Looks at one token to choose the kind of value. A container replaces this frame in place instead
// of being pushed, so the stack gains no level and the container's product goes to whichever frame
// was waiting for the value.
Step step_value(StepContext& x, Frame& self) {
  Cursor& c = x.cursor;
  require_empty(x.slot, "Zelto value frame received a product");
  const Token& t = c.current();
  switch (t.kind) {
    case K::kLeftBrace:
      if (auto d = enter_container(c)) return fail(x, std::move(*d));
      c.consume();
      // The current size of the member stack is where this object's members will start. The brace
      // has been consumed and the nesting counted, so the object frame begins at its first member.
      self = ObjectFrame{x.members.size(), false};
      return Step::kContinue;
    case K::kLeftBracket:
    case K::kLeftParen: {
      const bool tuple = t.kind == K::kLeftParen;
      if (auto d = enter_container(c)) return fail(x, std::move(*d));
      c.consume();
      SequenceFrame s;
      s.items_from = x.values.size();
      s.tuple = tuple;
      self = std::move(s);
      return Step::kContinue;
    }
    case K::kLeftAngle: {
      if (auto d = enter_container(c)) return fail(x, std::move(*d));
      NodeFrame n;
      // Taken before the angle is consumed, so that the raw text of the node includes it.
      n.open_index = c.cursor();
      c.consume();
      self = std::move(n);
      return Step::kContinue;
    }
    case K::kTilde:
    case K::kTildeArrow: {
      auto r = parse_reference(c);
      if (!r) return fail(x, std::move(r.error()));
      return complete(x, ValueProduct{std::move(*r)});
    }
    default: {
      std::optional<Diagnostic> error;
      const LiteralResult lit = parse_literal(c, x.slot.emplace<ValueProduct>().value, error);
      // The literal was written into the slot by parse_literal, so the step completes without
      // going through complete.
      if (lit == LiteralResult::kValue) return Step::kComplete;
      x.slot.emplace<std::monostate>();
      if (lit == LiteralResult::kError) return fail(x, std::move(*error));
      return fail(x, diag(Id::kUnexpectedToken, span_of(t), {t.text}));
    }
  }
}

void keep_partial(AttributeEntryFrame& f, PartialEntry& p) {
  if (!f.partial) f.partial = Box<PartialEntry>(std::move(p));
}

// The finished entry is built in the product slot; its value or object members come after.
AttributeEntry& complete_entry(PartialEntry& p, StepContext& x) {
  // The returned reference points into the slot and holds until the slot changes; callers fill in
  // the value or the object members at once. A product still needed from the slot must have been
  // taken out before the call.
  const Position end = x.cursor.previous().end;
  EntryProduct& out = x.slot.emplace<EntryProduct>();
  out.key = std::move(p.key);
  out.key_span = p.key_span;
  out.entry.span = Span{p.start, end};
  out.entry.identity = std::move(p.identity);
  out.entry.datatype = std::move(p.datatype);
  out.entry.attributes = std::move(p.attributes);
  out.entry.attribute_order = std::move(p.attribute_order);
  return out.entry;
}

Step entry_equals(AttributeEntryFrame& f, PartialEntry& p, StepContext& x) {
  Cursor& c = x.cursor;
  c.skip_newlines();
  if (c.current().kind != K::kEquals) {
    // Depth 0 marks a member of an object inside an attribute, a greater depth an attribute
    // proper, and the finding is worded to match.
    return fail(x, diag(f.attribute_depth == 0 ? Id::kExpectedEqualsAfterMemberKey
                                               : Id::kExpectedEqualsAfterAttributeKey,
                        span_of(c.current())));
  }
  c.consume();
  c.skip_newlines();
  // A brace here does not open an ordinary object value. Its contents are read as attribute
  // entries and stored as the entry's object members. It counts towards the nesting ceiling but
  // not towards the value depth limit, because enter_nested is called and not enter_container.
  if (c.current().kind == K::kLeftBrace) {
    c.consume();
    if (auto d = enter_nested(c)) return fail(x, std::move(*d));
    AttributeMembersFrame members;
    members.object_mode = true;
    // Starting again from 0 means that an attribute block on one of these members has depth 1,
    // whatever the depth of the entry around it.
    members.attribute_depth = 0;
    keep_partial(f, p);
    f.state = EntryState::kObjectMembers;
    return push(x, std::move(members));
  }
  // A literal value is read here, as the value frame would read it.
  ParsedValue value;
  // The value goes into a local because complete_entry builds the entry in the slot. A bad literal
  // gives false as well, and the value frame pushed below then reports it.
  if (plain_literal(c, false, value)) {
    complete_entry(p, x).value = Box<ParsedValue>(std::move(value));
    return Step::kComplete;
  }
  keep_partial(f, p);
  f.state = EntryState::kValue;
  return push(x, ValueFrame{});
}

Step entry_datatype_or_equals(AttributeEntryFrame& f, PartialEntry& p, StepContext& x) {
  Cursor& c = x.cursor;
  if (c.current().kind == K::kColon) {
    c.consume();
    c.skip_newlines();
    c.state().datatype_components = 0;
    keep_partial(f, p);
    f.state = EntryState::kDatatype;
    return push(x, DatatypeFrame{});
  }
  return entry_equals(f, p, x);
}

// Follows the same order as a binding: key, nested block, datatype, value. An entry differs in
// that its key may not be a reserved one, its blocks nest by depth, and its value may be a set of
// object members.
Step step_entry(AttributeEntryFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  switch (f.state) {
    case EntryState::kKey: {
      require_empty(x.slot, "Zelto attribute entry received an early product");
      PartialEntry p;
      // Kept for step_members, which finds duplicate keys when the entry is complete and the
      // cursor has moved far beyond the key.
      p.key_span = span_of(c.current());
      p.start = c.current().start;
      auto key = parse_key(c);
      if (!key) return fail(x, std::move(key.error()));
      // The test works on the decoded text, so quoting a reserved key does not get round it.
      if (is_reserved_attribute_key(key->text)) {
        return fail(x, diag(Id::kReservedAttributeKey, span_of(c.current()), {key->text}));
      }
      p.key = std::move(key->text);
      c.skip_newlines();
      auto identity = parse_identity(c);
      if (!identity) return fail(x, std::move(identity.error()));
      c.skip_newlines();
      p.identity = std::move(*identity);
      if (c.current().kind == K::kAt) {
        auto block = open_attribute_block(c, f.attribute_depth + 1);
        if (!block) return fail(x, std::move(block.error()));
        keep_partial(f, p);
        f.state = EntryState::kNestedAttributes;
        return push(x, std::move(*block));
      }
      return entry_datatype_or_equals(f, p, x);
    }
    case EntryState::kNestedAttributes: {
      auto a = take<AttributesProduct>(x.slot, "Zelto attribute entry expected attributes");
      f.partial->attributes = std::move(a.map);
      f.partial->attribute_order = std::move(a.order);
      c.skip_newlines();
      if (c.current().kind == K::kAt) {
        return fail(x, diag(Id::kSecondEntryBlock, span_of(c.current())));
      }
      return entry_datatype_or_equals(f, *f.partial, x);
    }
    case EntryState::kDatatype: {
      auto d = take<DatatypeProduct>(x.slot, "Zelto attribute entry expected a datatype product");
      if (auto e = check_node_binding_datatype(d.text, d.last)) {
        return fail(x, std::move(*e));
      }
      f.partial->datatype = std::move(d.text);
      return entry_equals(f, *f.partial, x);
    }
    case EntryState::kValue: {
      ParsedValue v =
          take<ValueProduct>(x.slot, "Zelto attribute entry expected a value product").value;
      complete_entry(*f.partial, x).value = Box<ParsedValue>(std::move(v));
      return Step::kComplete;
    }
    case EntryState::kObjectMembers: {
      auto a = take<AttributesProduct>(x.slot, "Zelto attribute entry expected object members");
      AttributeEntry& entry = complete_entry(*f.partial, x);
      entry.object_members = std::move(a.map);
      entry.object_member_order = std::move(a.order);
      return Step::kComplete;
    }
  }
  std::unreachable();
}

// Reads both attribute blocks and the object members of an entry; object_mode changes just the
// wording of a finding. The entries stay in the frame and not on a shared stack, so the frame is
// not copied for undoing and must change only when the tokens suffice.
Step step_members(AttributeMembersFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  if (!f.awaiting) {
    require_empty(x.slot, "Zelto attribute members received an early product");
    std::uint64_t i = c.skip_newlines_from(c.cursor(), nullptr);
    K k = c.at(i).kind;
    if (c.starved()) return Step::kContinue;
    c.set_cursor(i);
    if (k == K::kRightBrace) {
      c.consume();
      leave_nested(c);
      return complete(x, AttributesProduct{std::move(f.entries), std::move(f.key_order)});
    }
    AttributeEntryFrame entry;
    entry.attribute_depth = f.attribute_depth;
    return first_member_step(f, std::move(entry), x, step_entry);
  }
  const auto* entry = std::get_if<EntryProduct>(&x.slot);
  if (entry == nullptr) base::internal_fault("Zelto attribute members expected an entry product");
  // Tested before the delimiter, so a duplicate is reported at once even if the token after the
  // entry has not arrived, and it takes precedence over a missing delimiter.
  if (f.entries.contains(entry->key)) {
    return fail(x, diag(Id::kDuplicateKey, entry->key_span, {entry->key}));
  }
  DelimiterDecision d = decide_member_delimiter(c, K::kRightBrace);
  if (c.starved()) return Step::kContinue;
  c.set_cursor(d.at);
  // The key is copied to the order list before it is moved into the map; the other way round the
  // list would receive an emptied string. The map answers lookups, while the list keeps the order
  // of the source.
  auto commit = [&] {
    EntryProduct& e = std::get<EntryProduct>(x.slot);
    f.key_order.push_back(e.key);
    f.entries.insert(std::move(e.key), std::move(e.entry));
    x.slot.emplace<std::monostate>();
  };
  switch (d.kind) {
    case Delimiter::kSeparatorComma:
      return fail(x, diag(Id::kInvalidSeparatorComma, span_of(c.current())));
    case Delimiter::kMissing:
      return fail(x, diag(f.object_mode ? Id::kExpectedObjectMemberDelimiter
                                        : Id::kExpectedAttributeDelimiter,
                          span_of(c.current())));
    case Delimiter::kClose:
      commit();
      c.consume();
      leave_nested(c);
      return complete(x, AttributesProduct{std::move(f.entries), std::move(f.key_order)});
    case Delimiter::kNext:
      commit();
      c.set_cursor(d.next);
      f.awaiting = false;
      return Step::kContinue;
  }
  std::unreachable();
}

// The text is rebuilt from the tokens between start_index and the cursor, not gathered on the way.
// For this trim keeps the tokens from start_index on once the name has been read.
Step finish_datatype(DatatypeFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  std::string text = datatype_text_of_tokens(c.tokens(f.start_index, c.cursor(),
                                                      "datatype start must remain retained",
                                                      "datatype end must remain retained"));
  Span last = span_of(c.previous_significant());
  if (auto d = check_generic_support(text, last)) return fail(x, std::move(*d));
  return complete(x, DatatypeProduct{std::move(text), last});
}

// Adds one and then compares, so the limit itself is allowed: with a limit of 4 the fifth argument
// fails. Both numbers and nested datatypes come through here, and the delimiter is read next.
Step count_argument(DatatypeFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  ++f.count;
  const std::uint64_t limit = c.state().limits.max_generic_arguments;
  if (f.count > limit) {
    return fail(x, diag(Id::kGenericArgumentsExceeded, span_of(c.previous_significant()),
                        {f.count, limit}));
  }
  f.state = DatatypeState::kGenericDelimiter;
  return Step::kContinue;
}

// A state machine over one datatype. For a<b, 3>[2] it goes from the name to the generic
// arguments, where b is a pushed frame and 3 is read here, then through the closing angle to the
// suffix, and on to the clarifier value 2. The component count at the end is 4: a, b, 3 and 2.
Step step_datatype(DatatypeFrame& f, StepContext& x) {
  Cursor& c = x.cursor;
  const ParserLimits& limits = c.state().limits;
  if (f.state != DatatypeState::kNestedArgument) {
    require_empty(x.slot, f.state == DatatypeState::kClarifierDelimiter
                              ? "Zelto clarifier delimiter received a product"
                          : f.state == DatatypeState::kComplete
                              ? "Zelto completed datatype received a product"
                              : "Zelto datatype frame received an early product");
  }
  switch (f.state) {
    case DatatypeState::kName: {
      const Token& t = c.current();
      // Counted before the token is judged, so beyond the limit that finding comes first, even if
      // the token is no name at all.
      if (auto d = count_component(c, span_of(t))) return fail(x, std::move(*d));
      if (t.kind == K::kQuotedString) return fail(x, diag(Id::kQuotedTypeName, span_of(t)));
      if (!is_bare_key_kind(t.kind)) return fail(x, diag(Id::kExpectedDatatype, span_of(t)));
      f.start_index = c.cursor();
      f.name = std::string(t.text);
      c.consume();
      c.skip_newlines();
      const Token& next = c.current();
      if (next.kind == K::kLeftAngle) {
        Span angle = span_of(next);
        c.consume();
        // Tested when an angle follows, so a plain name may stand one level deeper than the last
        // list of arguments that is allowed.
        if (f.generic_depth > limits.max_generic_depth) {
          return fail(x, diag(Id::kGenericDepthExceeded, angle,
                              {f.generic_depth, limits.max_generic_depth}));
        }
        if (f.name == "radix") return fail(x, diag(Id::kRadixAngle, angle));
        c.skip_newlines();
        f.count = 0;
        f.state = DatatypeState::kGenericArgument;
        return Step::kContinue;
      }
      if (next.kind == K::kLeftBracket) {
        c.consume();
        c.skip_newlines();
        f.count = 0;
        f.state = DatatypeState::kClarifierValue;
        return Step::kContinue;
      }
      return finish_datatype(f, x);
    }
    case DatatypeState::kGenericArgument: {
      const Token& t = c.current();
      if (is_bare_key_kind(t.kind)) {
        // Argument nesting shares the ceiling with containers and attribute blocks. The count goes
        // down again in kNestedArgument, when the pushed frame's product has arrived.
        if (auto d = enter_nested(c)) return fail(x, std::move(*d));
        DatatypeFrame nested;
        nested.generic_depth = f.generic_depth + 1;
        f.state = DatatypeState::kNestedArgument;
        return push(x, std::move(nested));
      }
      if (t.kind == K::kNumber) {
        if (auto d = count_component(c, span_of(t))) return fail(x, std::move(*d));
        c.consume();
        return count_argument(f, x);
      }
      return fail(x, diag(Id::kExpectedGenericArgument, span_of(t)));
    }
    case DatatypeState::kNestedArgument:
      // The nested text is dropped on purpose: the outer datatype rebuilds its own from the
      // tokens, which include the argument. Taking it checks the product's type and empties the
      // slot.
      take<DatatypeProduct>(x.slot, "Zelto datatype frame expected a datatype product");
      leave_nested(c);
      return count_argument(f, x);
    case DatatypeState::kGenericDelimiter: {
      c.skip_newlines();
      const Token& t = c.current();
      if (t.kind == K::kRightAngle) {
        c.consume();
        c.skip_newlines();
        f.state = DatatypeState::kSuffix;
        return Step::kContinue;
      }
      if (t.kind == K::kComma) {
        c.consume();
        // After a comma an argument must follow, so a<b,> fails at the angle in kGenericArgument,
        // and so does a<>.
        c.skip_newlines();
        f.state = DatatypeState::kGenericArgument;
        return Step::kContinue;
      }
      return fail(x, diag(Id::kExpectedGenericComma, span_of(t)));
    }
    case DatatypeState::kSuffix:
      if (c.current().kind == K::kLeftBracket) {
        c.consume();
        c.skip_newlines();
        // The same counter served the generic arguments, so it starts again at 0 for the clarifier
        // values.
        f.count = 0;
        f.state = DatatypeState::kClarifierValue;
        return Step::kContinue;
      }
      return finish_datatype(f, x);
    case DatatypeState::kClarifierValue: {
      c.skip_newlines();
      const Token& t = c.current();
      Span sp = span_of(t);
      if (t.kind == K::kNumber && !is_valid_number_text(t.text)) {
        return fail(x, diag(Id::kInvalidNumber, sp, {t.text}));
      }
      if (t.kind == K::kQuotedString || t.kind == K::kNumber) {
        // Tested before adding, with the value in question included: with a limit of 2 the third
        // value is refused and reported as 3.
        if (f.count + 1 > limits.max_clarifier_values) {
          return fail(x, diag(Id::kClarifierValuesExceeded, sp,
                              {f.count + 1, limits.max_clarifier_values}));
        }
        if (auto d = count_component(c, sp)) return fail(x, std::move(*d));
        c.consume();
        ++f.count;
        f.state = DatatypeState::kClarifierDelimiter;
        return Step::kContinue;
      }
      // An empty list gets a finding of its own. In [1,] the count is already 1, so the bracket is
      // reported as a missing value instead.
      if (t.kind == K::kRightBracket && f.count == 0) {
        return fail(x, diag(Id::kEmptyClarifier, sp));
      }
      return fail(x, diag(Id::kExpectedClarifierValue, sp));
    }
    case DatatypeState::kClarifierDelimiter: {
      c.skip_newlines();
      const Token& t = c.current();
      if (t.kind == K::kComma) {
        c.consume();
        c.skip_newlines();
        f.state = DatatypeState::kClarifierValue;
        return Step::kContinue;
      }
      if (t.kind == K::kRightBracket) {
        c.consume();
        c.skip_newlines();
        // A datatype takes a single clarifier list, so a[1][2] fails at the second opening
        // bracket.
        if (c.current().kind == K::kLeftBracket) {
          return fail(x, diag(Id::kSecondClarifierList, span_of(c.current())));
        }
        f.state = DatatypeState::kComplete;
        return Step::kContinue;
      }
      return fail(x, diag(Id::kExpectedClarifierComma, span_of(t)));
    }
    case DatatypeState::kComplete:
      return finish_datatype(f, x);
  }
  std::unreachable();
}

}  // namespace

// The numbers are the positions of the frame types in the Frame variant, and undo_kind uses the
// same numbers. If the variant is reordered both switches must change with it. Two steps also
// receive the frame itself, because they replace it by one of another type in place.
Step zelto_step(Frame& frame, StepContext& x) {
  switch (frame.index()) {
    case 0:
      return step_entry(std::get<AttributeEntryFrame>(frame), x);
    case 1:
      return step_members(std::get<AttributeMembersFrame>(frame), x);
    case 2:
      return step_anonymous(std::get<AnonymousValueFrame>(frame), x, frame);
    case 3:
      return step_datatype(std::get<DatatypeFrame>(frame), x);
    case 4:
      return step_document(std::get<DocumentFrame>(frame), x);
    case 5:
      return step_binding(std::get<BindingFrame>(frame), x);
    case 6:
      return step_node(std::get<NodeFrame>(frame), x);
    case 7:
      return step_node_children(std::get<NodeChildrenFrame>(frame), x);
    case 8:
      return step_sequence(std::get<SequenceFrame>(frame), x);
    case 9:
      return step_object(std::get<ObjectFrame>(frame), x);
    default:
      return step_value(x, frame);
  }
}

namespace {
struct ZeltoRow {
  std::string_view code;
  std::string_view message;
};
// The rows come from the .def file in its order, and the id is used directly as an index. The
// values of ZeltoDiagnosticId must therefore follow that same order, or a finding would carry
// another row's code and message.
constexpr ZeltoRow kZeltoRows[] = {
#define OVRA_ZELTO_DIAGNOSTIC(id, code, message) {code, message},
#include "core/parser/zelto/zelto_diagnostics.def"
#undef OVRA_ZELTO_DIAGNOSTIC
};
}  // namespace

Diagnostic zelto_diagnostic(ZeltoDiagnosticId id, Span span) {
  const ZeltoRow& row = kZeltoRows[static_cast<std::size_t>(id)];
  Diagnostic d;
  d.span = span;
  d.code = std::string(row.code);
  d.message = std::string(row.message);
  // Findings made here carry the document root as their path, since this function is given just an
  // id and a span.
  d.path = std::string("$");
  return d;
}

}  // namespace ovra::core::zelto
