// Reading a listing line into tokens: identifiers, directives, label
// definitions and references, numbers, character and string literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace refrun::listing {

enum class TokenKind { Ident, Directive, LabelDef, Ref, Int, Char, String };

struct Token {
  TokenKind kind;
  std::string text;     // identifier, directive, label name or string bytes
  int64_t value = 0;    // integer value, or the byte of a character literal
  std::string spelling; // as written, for messages
  size_t at = 0;        // where it starts in its line
};

inline bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '.'; }
bool isIdentifier(std::string_view s);

inline bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\f' || c == '\v'; }

// Reads the tokens of one line one at a time, stopping at a comment, so
// that a line of any length takes no more memory than one token.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}

  // The next token; false at the end of the line or on an error, which is
  // then in `error`, about the text that starts at `errorAt`.
  bool next(Token& t);

  std::string error;
  size_t errorAt = 0;

 private:
  std::string_view line_;
  size_t at_ = 0;
};

}  // namespace refrun::listing
