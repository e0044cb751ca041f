// The listing lexer: the tokens of one line, read in place.
#include "listing/listing_lexer.h"

#include <algorithm>

#include "listing/text_bytes.h"

namespace refrun::listing {

// An empty string is no identifier. all_of checks s[0] again with isIdentChar, which every start
// character passes.
bool isIdentifier(std::string_view s) {
  if (s.empty() || !isIdentStart(s[0])) return false;
  return std::all_of(s.begin(), s.end(), isIdentChar);
}

namespace {

// A ';' ends a token because it starts a comment: "12;" ends after the 2, but "12x" does not end
// there.
bool endsToken(std::string_view line, size_t i) { return i >= line.size() || isSeparator(line[i]) || line[i] == ';'; }

// Reads the escape whose backslash stands at line[i]; i ends after it.
bool readEscape(std::string_view line, size_t& i, uint8_t& byte, std::string& error) {
  // A backslash that is the last character of the line has no escape letter after it.
  if (i + 1 >= line.size()) {
    error = "bad escape at end of line";
    return false;
  }
  const char c = line[i + 1];
  // i moves past the backslash and its letter before the letter is judged, so after success it
  // stands behind the escape. For \x it then moves past two more digits: "\x4A" gives 4*16+10 =
  // 74.
  i += 2;
  switch (c) {
    case 'n': byte = '\n'; return true;
    case 'r': byte = '\r'; return true;
    case 't': byte = '\t'; return true;
    case '0': byte = 0; return true;
    case '\\': byte = '\\'; return true;
    case '\'': byte = '\''; return true;
    case '"': byte = '"'; return true;
    case 'x':
      // Both hex digits are required: "\x4" at the end of the line or "\x4g" is an error, not a
      // one-digit escape.
      if (i + 1 < line.size() && hexDigitValue(line[i]) >= 0 && hexDigitValue(line[i + 1]) >= 0) {
        byte = static_cast<uint8_t>(hexDigitValue(line[i]) * 16 + hexDigitValue(line[i + 1]));
        i += 2;
        return true;
      }
      error = "bad escape '\\x': two hex digits must follow";
      return false;
    default:
      error = std::string("bad escape '\\") + c + "'";
      return false;
  }
}

// Reads a quoted literal starting at line[i] (the opening quote); i ends
// after the closing quote.
bool readQuoted(std::string_view line, size_t& i, std::string& bytes, std::string& error) {
  // The opening quote decides what closes the literal and how errors name it. An escaped quote
  // goes through readEscape and does not close it.
  const char quote = line[i];
  const char* what = quote == '"' ? "string" : "character";
  ++i;
  while (true) {
    // A literal cannot run over a line end; reaching the end of the line first is an error.
    if (i >= line.size()) {
      error = std::string("unterminated ") + what + " literal";
      return false;
    }
    const char c = line[i];
    if (c == quote) {
      ++i;
      return true;
    }
    if (c == '\\') {
      uint8_t byte = 0;
      if (!readEscape(line, i, byte, error)) return false;
      bytes.push_back(static_cast<char>(byte));
    } else {
      bytes.push_back(c);
      ++i;
    }
  }
}

// Reads an integer at line[i]: an optional sign, then decimal digits or
// 0x and hex digits. Values far beyond any operand range are clamped so
// that they stay out of range.
bool readInteger(std::string_view line, size_t& i, int64_t& value, std::string& error) {
  const size_t start = i;
  bool negative = false;
  // The sign belongs to the number token, so "-0x10" reads as -16.
  if (line[i] == '+' || line[i] == '-') {
    negative = line[i] == '-';
    ++i;
  }
  // Each step is clamped at 2^40, so a long run of digits cannot overflow int64. It keeps its sign
  // and stays outside every operand range: "99999999999999999999" reads as 2^40.
  constexpr int64_t kHuge = int64_t{1} << 40;
  int64_t v = 0;
  size_t digits = 0;
  if (i + 1 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
    i += 2;
    for (; i < line.size() && hexDigitValue(line[i]) >= 0; ++i, ++digits) v = std::min(kHuge, v * 16 + hexDigitValue(line[i]));
  } else {
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) v = std::min(kHuge, v * 10 + (line[i] - '0'));
  }
  // Fails when there are no digits ("-" alone, or "0x") or when something follows the digits
  // ("12ab"). i is first moved to the token's end, so the message quotes the whole token.
  if (digits == 0 || !endsToken(line, i)) {
    while (!endsToken(line, i)) ++i;
    error = "bad number '" + std::string(line.substr(start, i - start)) + "'";
    return false;
  }
  value = negative ? -v : v;
  return true;
}

}  // namespace

bool LineReader::next(Token& t) {
  const std::string_view line = line_;
  size_t& i = at_;
  while (i < line.size() && isSeparator(line[i])) ++i;
  // The end of the line, or a comment, ends reading without an error; `error` keeps its old text.
  if (i >= line.size() || line[i] == ';') return false;
  const size_t start = i;
  // errorAt is set before the token is read, so every failure below reports where the token
  // starts.
  errorAt = start;
  // The token is reset so that text or value from the previous token cannot carry over.
  t = Token{TokenKind::Int, {}, 0, {}};
  const char c = line[i];
  if (c == '"' || c == '\'') {
    std::string bytes;
    if (!readQuoted(line, i, bytes, error)) return false;
    // After escapes a character literal must hold one byte: '' and 'ab' fail, while '\x41' passes.
    if (c == '\'') {
      if (bytes.size() != 1) {
        error = "character literal " + std::string(line.substr(start, i - start)) + " must hold exactly one byte";
        return false;
      }
      t.kind = TokenKind::Char;
      t.value = static_cast<uint8_t>(bytes[0]);
    } else {
      t.kind = TokenKind::String;
      t.text = std::move(bytes);
    }
  } else if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
    if (!readInteger(line, i, t.value, error)) return false;
    t.kind = TokenKind::Int;
  } else if (isIdentStart(c) || c == '.' || c == '@') {
    // The first character is taken as it stands, because '@' is no identifier character. The word
    // then runs over identifier characters, so ".org" and "@loop" are each one word.
    ++i;
    while (i < line.size() && isIdentChar(line[i])) ++i;
    const std::string_view word = line.substr(start, i - start);
    if (c == '@') {
      t.kind = TokenKind::Ref;
      t.text = std::string(word.substr(1));
      // The name after '@' must be an identifier, so "@" alone and "@1a" fail.
      if (!isIdentifier(t.text)) {
        while (!endsToken(line, i)) ++i;
        error = "bad label reference '" + std::string(line.substr(start, i - start)) + "'";
        return false;
      }
    } else if (c == '.') {
      t.kind = TokenKind::Directive;
      t.text = std::string(word);
    } else if (i < line.size() && line[i] == ':') {
      ++i;
      t.kind = TokenKind::LabelDef;
      t.text = std::string(word);
    } else {
      t.kind = TokenKind::Ident;
      t.text = std::string(word);
    }
  } else {
    error = "unexpected character '" + std::string(1, c) + "'";
    return false;
  }
  // A label definition may be followed directly by the next token, so "loop:halt" reads as two
  // tokens. Every other token must end at a token end.
  if (t.kind != TokenKind::LabelDef && !endsToken(line, i)) {
    while (!endsToken(line, i)) ++i;
    error = "bad operand '" + std::string(line.substr(start, i - start)) + "'";
    return false;
  }
  // spelling and at are set only when a token is read successfully.
  t.spelling = std::string(line.substr(start, i - start));
  t.at = start;
  return true;
}

}  // namespace refrun::listing
