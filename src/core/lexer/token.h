// The lexer's products: token kinds, tokens, comment descriptions and lexer findings, plus the
// output record that a push, a finish or a whole-source tokenize hands to its caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"

namespace ovra::core {

// One byte; the numbering is fixed.
enum class TokenKind : std::uint8_t {
  kLeftBrace = 0,
  kRightBrace = 1,
  kLeftBracket = 2,
  kRightBracket = 3,
  kLeftParen = 4,
  kRightParen = 5,
  kLeftAngle = 6,
  kRightAngle = 7,
  kEquals = 8,
  kColon = 9,
  kComma = 10,
  kDot = 11,
  kAt = 12,
  kTilde = 13,
  kTildeArrow = 14,
  kCaret = 15,
  kHash = 16,
  kDollar = 17,
  kPercent = 18,
  kAmpersand = 19,
  kSemicolon = 20,
  kStructuralIdentity = 21,  // text: the name without the backslashes
  kAddress = 22,
  kQuotedString = 23,  // text: both quotes included, escapes undecoded
  kNumber = 24,        // numbers and accepted temporal texts
  kHex = 25,
  kRadix = 26,
  kEncoding = 27,
  kSeparator = 28,
  kSymbolic = 29,
  kTrue = 30,
  kFalse = 31,
  kYes = 32,
  kNo = 33,
  kOn = 34,
  kOff = 35,
  kIdentifier = 36,
  kSymbol = 37,
  kLineComment = 38,
  kBlockComment = 39,
  kNewline = 40,
  kEof = 41,
};

inline constexpr std::size_t kTokenKindCount = 42;

// The kind's name as written above without the "k" ("LeftBrace", "Eof").
std::string_view token_kind_name(TokenKind kind);

enum class CommentBracket : std::uint8_t {
  kBraces = 0,
  kBrackets = 1,
  kParens = 2,
  kUnbracketed = 3,
};

enum class CommentMarker : std::uint8_t {
  kPlain = 0,
  kHashMark = 1,
  kAtMark = 2,
  kQuestionMark = 3,
  kBracketForm = 4,
};

struct CommentInfo {
  std::uint8_t block = 0;  // 0 line comment, 1 block comment
  CommentBracket bracket = CommentBracket::kUnbracketed;
  CommentMarker marker = CommentMarker::kPlain;

  friend bool operator==(const CommentInfo&, const CommentInfo&) = default;
};

// The byte that, before the final "/", ends a block comment opened by "/" and `opener`
// ("/*" .. "*/", "/(" .. ")/"); 0 when `opener` opens no block comment.
constexpr char block_comment_closer(char opener) {
  switch (opener) {
    case '*':
    case '#':
    case '@':
    case '?':
      return opener;
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    default:
      return 0;
  }
}

// A token. `text` views either the text the caller pushed (when the chunk was borrowed and the
// token lies inside it) or storage kept alive by the LexOutput that delivered the token; keep
// that chunk or that output (its `text_storage`) alive while the token is used.
struct Token {
  std::string_view text;
  Position start;
  Position end;                        // the position just after the token's last character
  std::optional<char> quote;           // only on QuotedString: the opening quote
  std::optional<CommentInfo> comment;  // only on LineComment and BlockComment
  TokenKind kind = TokenKind::kEof;

  friend bool operator==(const Token&, const Token&) = default;
};

struct LexerDiagnostic {
  std::string code;
  std::string message;
  Position start;
  Position end;

  friend bool operator==(const LexerDiagnostic&, const LexerDiagnostic&) = default;
};

// What one push, one finish or one tokenize returns; the caller owns it.
struct LexOutput {
  std::vector<Token> tokens;
  std::vector<LexerDiagnostic> diagnostics;
  // Buffers behind token texts that do not view the caller's own chunk.
  std::vector<std::shared_ptr<const std::string>> text_storage;

  // Moves `more` to the end of this output (tokens, findings and their storage).
  void append(LexOutput&& more);
};

// The first structured comment whose content exceeded the structured-comment limit.
struct StructuredCommentBreach {
  Position start;
  Position end;
  std::uint64_t observed = 0;
  std::uint64_t limit = 0;

  friend bool operator==(const StructuredCommentBreach&, const StructuredCommentBreach&) = default;
};

}  // namespace ovra::core
