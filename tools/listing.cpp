// The listing assembler and disassembler. Mnemonics, instruction bytes and
// operand layouts all come from kInstructions, built-in names from kBuiltins;
// nothing here repeats them. The format is described in docs/listing.md.
#include "tools/listing.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "builtins/builtin_table.h"
#include "core/instructions.h"
#include "core/machine.h"
#include "memory/link_store.h"

namespace refrun {

std::string ListingError::text() const { return file + ":" + std::to_string(line) + ": " + message; }

namespace {

// ---------------------------------------------------------------------------
// Things shared by both directions

struct TagName {
  const char* name;
  uint8_t value;
};

constexpr TagName kTagNames[] = {
    {"TagChar", TagChar},   {"TagOpen", TagOpen},         {"TagLabel", TagLabel},         {"TagClose", TagClose},
    {"TagNumber", TagNumber}, {"TagCallOpen", TagCallOpen}, {"TagCallClose", TagCallClose},
};

// Bytes an instruction of this layout occupies, its own byte included; 0
// for the two layouts whose length comes from a count byte.
constexpr size_t fixedLength(Layout layout) {
  switch (layout) {
    case Layout::None: return 1;
    case Layout::TagValue: return 4;
    case Layout::Element: return 2;
    case Layout::TwoElements: return 3;
    case Layout::Word: return 3;
    case Layout::Offset8: return 2;
    case Layout::Restrict: return 4;
    case Layout::Builtin: return 2;
    case Layout::Chars:
    case Layout::Name: return 0;
  }
  return 0;
}

// Number of operands an instruction of this layout is written with.
constexpr size_t operandCount(Layout layout) {
  switch (layout) {
    case Layout::None: return 0;
    case Layout::TagValue: return 2;
    case Layout::TwoElements: return 2;
    case Layout::Restrict: return 3;
    default: return 1;
  }
}

bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '.'; }
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isIdentifier(std::string_view s) {
  if (s.empty() || !isIdentStart(s[0])) return false;
  return std::all_of(s.begin(), s.end(), isIdentChar);
}

// ---------------------------------------------------------------------------
// Reading a listing line into tokens

enum class TokenKind { Ident, Directive, LabelDef, Ref, Int, Char, String };

struct Token {
  TokenKind kind;
  std::string text;     // identifier, directive, label name or string bytes
  int64_t value = 0;    // integer value, or the byte of a character literal
  std::string spelling; // as written, for messages
  size_t at = 0;        // where it starts in its line
};

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\f' || c == '\v'; }
bool endsToken(std::string_view line, size_t i) { return i >= line.size() || isSeparator(line[i]) || line[i] == ';'; }

// Reads the escape whose backslash stands at line[i]; i ends after it.
bool readEscape(std::string_view line, size_t& i, uint8_t& byte, std::string& error) {
  if (i + 1 >= line.size()) {
    error = "bad escape at end of line";
    return false;
  }
  const char c = line[i + 1];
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
      if (i + 1 < line.size() && isHexDigit(line[i]) && isHexDigit(line[i + 1])) {
        byte = static_cast<uint8_t>(hexValue(line[i]) * 16 + hexValue(line[i + 1]));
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
  const char quote = line[i];
  const char* what = quote == '"' ? "string" : "character";
  ++i;
  while (true) {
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
  if (line[i] == '+' || line[i] == '-') {
    negative = line[i] == '-';
    ++i;
  }
  constexpr int64_t kHuge = int64_t{1} << 40;
  int64_t v = 0;
  size_t digits = 0;
  if (i + 1 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
    i += 2;
    for (; i < line.size() && isHexDigit(line[i]); ++i, ++digits) v = std::min(kHuge, v * 16 + hexValue(line[i]));
  } else {
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) v = std::min(kHuge, v * 10 + (line[i] - '0'));
  }
  if (digits == 0 || !endsToken(line, i)) {
    while (!endsToken(line, i)) ++i;
    error = "bad number '" + std::string(line.substr(start, i - start)) + "'";
    return false;
  }
  value = negative ? -v : v;
  return true;
}

// Reads the tokens of one line one at a time, stopping at a comment, so
// that a line of any length takes no more memory than one token.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}

  // The next token; false at the end of the line or on an error, which is
  // then in `error`.
  bool next(Token& t) {
    const std::string_view line = line_;
    size_t& i = at_;
    while (i < line.size() && isSeparator(line[i])) ++i;
    if (i >= line.size() || line[i] == ';') return false;
    const size_t start = i;
    t = Token{TokenKind::Int, {}, 0, {}};
    const char c = line[i];
    if (c == '"' || c == '\'') {
      std::string bytes;
      if (!readQuoted(line, i, bytes, error)) return false;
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
      ++i;
      while (i < line.size() && isIdentChar(line[i])) ++i;
      const std::string_view word = line.substr(start, i - start);
      if (c == '@') {
        t.kind = TokenKind::Ref;
        t.text = std::string(word.substr(1));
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
    if (t.kind != TokenKind::LabelDef && !endsToken(line, i)) {
      while (!endsToken(line, i)) ++i;
      error = "bad operand '" + std::string(line.substr(start, i - start)) + "'";
      return false;
    }
    t.spelling = std::string(line.substr(start, i - start));
    t.at = start;
    return true;
  }

  std::string error;

 private:
  std::string_view line_;
  size_t at_ = 0;
};

// ---------------------------------------------------------------------------
// Encoding the operands of one line

struct LabelUse {
  size_t at;        // position of the field within the line's bytes
  bool relative;    // one signed byte, distance from the line's first byte
  std::string_view label;
};

class LineEncoder {
 public:
  explicit LineEncoder(std::string_view line) : line_(line) {}

  std::vector<uint8_t> out;
  std::vector<LabelUse> uses;
  std::string error;

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

 private:
  // The name a reference token uses, in the listing itself (after the @),
  // where it stays while the listing is assembled.
  std::string_view labelOf(const Token& t) const { return line_.substr(t.at + 1, t.text.size()); }

  std::string_view line_;

 public:

  bool inRange(const Token& t, int64_t value, int64_t lo, int64_t hi, const char* what) {
    if (value >= lo && value <= hi) return true;
    return fail(std::string(what) + " " + t.spelling + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  }

  void byte(int64_t v) { out.push_back(static_cast<uint8_t>(v & 0xFF)); }
  void word(int64_t v) {
    byte(v);
    byte(v >> 8);
  }

  // A byte operand: an integer -128..255, or (where allowed) a character
  // literal standing for its byte.
  bool byteOperand(const Token& t, const char* what, bool allowChar) {
    if (t.kind == TokenKind::Int) {
      if (!inRange(t, t.value, -128, 255, what)) return false;
      byte(t.value);
      return true;
    }
    if (allowChar && t.kind == TokenKind::Char) {
      byte(t.value);
      return true;
    }
    return fail(std::string("bad operand '") + t.spelling + "': expected " + (allowChar ? "a number or a character" : "a number") +
                " for the " + what);
  }

  // A 16-bit operand: an integer -32768..65535, a label, or (where allowed)
  // a character literal, whose byte is sign-extended as the machine does
  // with characters taken from code.
  bool wordOperand(const Token& t, const char* what, bool allowChar) {
    if (t.kind == TokenKind::Int) {
      if (!inRange(t, t.value, -32768, 65535, what)) return false;
      word(t.value);
      return true;
    }
    if (t.kind == TokenKind::Ref) {
      uses.push_back({out.size(), false, labelOf(t)});
      word(0);
      return true;
    }
    if (allowChar && t.kind == TokenKind::Char) {
      word(static_cast<int8_t>(static_cast<uint8_t>(t.value)));
      return true;
    }
    return fail(std::string("bad operand '") + t.spelling + "': expected a number" + (allowChar ? ", a character" : "") +
                " or a label for the " + what);
  }

  bool tagOperand(const Token& t) {
    if (t.kind == TokenKind::Ident) {
      for (const auto& tag : kTagNames) {
        if (t.text == tag.name) {
          byte(tag.value);
          return true;
        }
      }
      return fail("bad operand '" + t.spelling + "': unknown tag");
    }
    return byteOperand(t, "tag", false);
  }

  bool stringOperand(const Token& t) {
    if (t.kind != TokenKind::String) return fail("bad operand '" + t.spelling + "': expected a string literal");
    if (t.text.size() > 127) return fail("string too long: " + std::to_string(t.text.size()) + " bytes, at most 127");
    byte(static_cast<int64_t>(t.text.size()));
    for (char c : t.text) out.push_back(static_cast<uint8_t>(c));
    return true;
  }

  bool offsetOperand(const Token& t) {
    if (t.kind == TokenKind::Ref) {
      uses.push_back({out.size(), true, labelOf(t)});
      byte(0);
      return true;
    }
    return byteOperand(t, "offset", false);
  }

  bool kindOperand(const Token& t) {
    if (t.kind == TokenKind::Ident && t.text.size() == 1) {
      byte(static_cast<uint8_t>(t.text[0]));
      return true;
    }
    if (t.kind == TokenKind::Ident) return fail("bad operand '" + t.spelling + "': a kind is one letter");
    return byteOperand(t, "kind", true);
  }

  bool builtinOperand(const Token& t) {
    if (t.kind == TokenKind::Ident) {
      const BuiltinInfo* b = findBuiltin(t.text.c_str());
      if (!b) return fail("bad operand '" + t.spelling + "': unknown built-in");
      byte(b->number);
      return true;
    }
    if (t.kind == TokenKind::Int) {
      if (!inRange(t, t.value, 0, 255, "built-in number")) return false;
      byte(t.value);
      return true;
    }
    return fail("bad operand '" + t.spelling + "': expected a built-in name or number");
  }

  // The operands are read only when there are as many as the layout has;
  // `count` is how many the line holds.
  bool instruction(const InstructionInfo& ins, const std::vector<Token>& ops, size_t count) {
    byte(ins.byte);
    const size_t want = operandCount(ins.layout);
    if (count != want) {
      return fail(std::string("wrong operand count for ") + ins.name + ": expected " + std::to_string(want) + ", got " +
                  std::to_string(count));
    }
    switch (ins.layout) {
      case Layout::None: return true;
      case Layout::TagValue: return tagOperand(ops[0]) && wordOperand(ops[1], "value", true);
      case Layout::Chars:
      case Layout::Name: return stringOperand(ops[0]);
      case Layout::Element: return byteOperand(ops[0], "element", false);
      case Layout::TwoElements: return byteOperand(ops[0], "element", false) && byteOperand(ops[1], "element", false);
      case Layout::Word: return wordOperand(ops[0], "operand", false);
      case Layout::Offset8: return offsetOperand(ops[0]);
      case Layout::Restrict:
        return byteOperand(ops[0], "mode", false) && kindOperand(ops[1]) && byteOperand(ops[2], "element", false);
      case Layout::Builtin: return builtinOperand(ops[0]);
    }
    return true;
  }

  // A directive whose `count` operands the reader yields one at a time.
  bool directive(const std::string& name, size_t count, LineReader& reader) {
    const bool isByte = name == ".byte";
    if (!isByte && name != ".word") return fail("unknown directive '" + name + "'");
    if (count == 0) return fail("wrong operand count for " + name + ": expected at least one value");
    for (Token t; reader.next(t);) {
      if (isByte && t.kind == TokenKind::String) {
        for (char c : t.text) out.push_back(static_cast<uint8_t>(c));
      } else if (!(isByte ? byteOperand(t, "byte", true) : wordOperand(t, "word", true))) {
        return false;
      }
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// The assembler

class Assembler {
 public:
  explicit Assembler(std::string_view file) : file_(file) {}

  // Assembles one line; the listing it belongs to outlives the assembler.
  void line(std::string_view text, int lineNo) {
    // A first reading checks that the whole line is made of tokens and
    // counts them; nothing of them is kept, so a line of any length costs
    // no more memory than the bytes it assembles to.
    bool headSeen = false;
    size_t operands = 0;
    std::string misplacedLabel;  // the first label definition after the instruction
    {
      LineReader reader(text);
      for (Token t; reader.next(t);) {
        if (!headSeen) {
          headSeen = t.kind != TokenKind::LabelDef;
          continue;
        }
        ++operands;
        if (t.kind == TokenKind::LabelDef && misplacedLabel.empty()) misplacedLabel = t.spelling;
      }
      if (!reader.error.empty()) {
        // Labels in front of the bad text still count, so that their uses
        // do not add errors of their own.
        std::string_view rest = text;
        while (true) {
          size_t i = 0;
          while (i < rest.size() && isSeparator(rest[i])) ++i;
          size_t j = i;
          while (j < rest.size() && isIdentChar(rest[j])) ++j;
          if (j == i || j >= rest.size() || rest[j] != ':' || !isIdentStart(rest[i])) break;
          define(rest.substr(i, j - i), lineNo);
          rest = rest.substr(j + 1);
        }
        report(lineNo, reader.error);
        return;
      }
    }
    LineReader reader(text);
    Token head;
    while (reader.next(head) && head.kind == TokenKind::LabelDef) {
      define(text.substr(head.at, head.text.size()), lineNo);
    }
    if (!headSeen) return;
    if (!misplacedLabel.empty()) {
      report(lineNo, "label definition '" + misplacedLabel + "' must come before the instruction");
      return;
    }

    LineEncoder enc(text);
    size_t lengthOnError = 0;
    if (head.kind == TokenKind::Directive) {
      enc.directive(head.text, operands, reader);
    } else if (head.kind == TokenKind::Ident) {
      const InstructionInfo* ins = findInstruction(head.text.c_str());
      if (!ins) {
        report(lineNo, "unknown mnemonic '" + head.text + "'");
        return;
      }
      lengthOnError = fixedLength(ins->layout);
      std::vector<Token> ops;
      if (operands == operandCount(ins->layout)) {
        for (Token t; reader.next(t);) ops.push_back(std::move(t));
      }
      enc.instruction(*ins, ops, operands);
    } else {
      report(lineNo, "expected an instruction, a directive or a label, not '" + head.spelling + "'");
      return;
    }
    if (!enc.error.empty()) {
      report(lineNo, enc.error);
      // Keep later offsets right where the instruction's length is known.
      bytes_.resize(bytes_.size() + lengthOnError, 0);
    } else {
      const size_t base = bytes_.size();
      for (const LabelUse& u : enc.uses) fixups_.push_back({base + u.at, base, u.relative, lineNo, u.label});
      bytes_.insert(bytes_.end(), enc.out.begin(), enc.out.end());
    }
    if (bytes_.size() > static_cast<size_t>(kMaxProgramLength)) {
      // Nothing after this line can make the image fit again.
      report(lineNo, "image over " + std::to_string(kMaxProgramLength) + " bytes (" + std::to_string(bytes_.size()) +
                         " bytes up to this line); the rest of the listing is not assembled");
      stopped_ = true;
    }
  }

  // Too many errors, or an image that cannot fit: the lines after are not
  // read.
  bool stopped() const { return stopped_; }

  AssembledImage finish() {
    // After a stop, labels defined further on were never seen.
    if (!stopped_) {
      for (const Fixup& f : fixups_) resolve(f);
    }
    AssembledImage image;
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const ListingError& a, const ListingError& b) { return a.line < b.line; });
    image.errors = std::move(errors_);
    if (image.errors.empty()) image.bytes = std::move(bytes_);
    return image;
  }

 private:
  struct Fixup {
    size_t at;
    size_t base;
    bool relative;
    int line;
    std::string_view label;
  };

  // The errors are kept to a number a reader can take in; past it the
  // listing is not read further.
  static constexpr size_t kMaxErrors = 100;

  void report(int lineNo, std::string message) {
    if (stopped_) return;
    if (errors_.size() == kMaxErrors) {
      message = "more than " + std::to_string(kMaxErrors) + " errors; the rest of the listing is not assembled";
      stopped_ = true;
    }
    errors_.push_back({file_, lineNo, std::move(message)});
  }

  void define(std::string_view name, int lineNo) {
    auto [it, fresh] = labels_.try_emplace(name, bytes_.size(), lineNo);
    if (!fresh) {
      report(lineNo, "duplicate label '" + std::string(name) + "' (first defined on line " +
                         std::to_string(it->second.second) + ")");
    }
  }

  void resolve(const Fixup& f) {
    const auto it = labels_.find(f.label);
    if (it == labels_.end()) {
      report(f.line, "undefined label '" + std::string(f.label) + "'");
      return;
    }
    const int64_t target = static_cast<int64_t>(it->second.first);
    if (f.relative) {
      const int64_t distance = target - static_cast<int64_t>(f.base);
      if (distance < -128 || distance > 127) {
        report(f.line, "label '" + std::string(f.label) + "' is " + std::to_string(distance) +
                           " bytes away, out of range -128..127 for an offset");
        return;
      }
      bytes_[f.at] = static_cast<uint8_t>(distance & 0xFF);
    } else {
      if (target > 65535) {
        report(f.line, "label '" + std::string(f.label) + "' at offset " + std::to_string(target) +
                           " out of range for a 16-bit value");
        return;
      }
      bytes_[f.at] = static_cast<uint8_t>(target & 0xFF);
      bytes_[f.at + 1] = static_cast<uint8_t>((target >> 8) & 0xFF);
    }
  }

  std::string file_;
  std::vector<uint8_t> bytes_;
  std::map<std::string_view, std::pair<size_t, int>, std::less<>> labels_;  // offset, line; names in the listing
  std::vector<Fixup> fixups_;
  std::vector<ListingError> errors_;
  bool stopped_ = false;
};

// ---------------------------------------------------------------------------
// The disassembler

struct Unit {
  size_t offset;
  size_t length;
  const InstructionInfo* ins;  // nullptr: a lone byte
};

int8_t s8(const uint8_t* b, size_t at) { return static_cast<int8_t>(b[at]); }
int16_t s16(const uint8_t* b, size_t at) { return static_cast<int16_t>(static_cast<uint16_t>(b[at] | (b[at + 1] << 8))); }

// The instruction at `at`, or a lone byte when the byte is no instruction,
// its operands run past the end or its count is negative.
Unit decodeAt(const uint8_t* b, size_t size, size_t at) {
  const uint8_t op = kOpcodeMap.entry[b[at]];
  if (op == kNoOperation) return {at, 1, nullptr};
  const InstructionInfo& ins = instruction(op);
  size_t length = fixedLength(ins.layout);
  if (length == 0) {
    if (at + 1 >= size || s8(b, at + 1) < 0) return {at, 1, nullptr};
    length = 2 + static_cast<size_t>(b[at + 1]);
  }
  if (at + length > size) return {at, 1, nullptr};
  return {at, length, &ins};
}

// Where a unit refers to a code offset (a label value or an alternative's
// target), that offset; -1 otherwise.
int64_t codeReference(const uint8_t* b, const Unit& u) {
  if (!u.ins) return -1;
  switch (u.ins->layout) {
    case Layout::TagValue: return b[u.offset + 1] == TagLabel ? s16(b, u.offset + 2) : -1;
    case Layout::Word: return u.ins->op == OpenLabelledCall ? s16(b, u.offset + 1) : -1;
    case Layout::Offset8: return static_cast<int64_t>(u.offset) + s8(b, u.offset + 1);
    default: return -1;
  }
}

// Generated label names have the form L and hex digits; a function name of
// that form is not used, so the two kinds never clash.
bool looksGenerated(std::string_view name) {
  return name.size() > 1 && name[0] == 'L' &&
         std::all_of(name.begin() + 1, name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string hex4(size_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04zX", v);
  return buf;
}

std::string quoted(const uint8_t* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      s += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s + "\"";
}

// A character literal for value v when assembling it gives v back
// (characters are sign-extended bytes, so -128..127); otherwise a number.
std::string charValue(int v) {
  if (v < -128 || v > 127) return std::to_string(v);
  const uint8_t c = static_cast<uint8_t>(v & 0xFF);
  if (c == '\'' || c == '\\') return std::string("'\\") + static_cast<char>(c) + "'";
  if (c >= 0x20 && c <= 0x7E) return std::string("'") + static_cast<char>(c) + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02X'", c);
  return buf;
}

// Elements a matching instruction records when it succeeds: how far it
// moves elementNext. LengthenOpenVar records again the pair of its open
// variable.
int elementsRecorded(uint8_t op) {
  switch (op) {
    case MatchSymbolLeft:
    case MatchSymbolRight:
    case MatchSymbolVarLeft:
    case MatchSymbolVarRight:
    case MatchSameSymbolLeft:
    case MatchSameSymbolRight: return 1;
    case MatchCharsLeft:
    case MatchCharsRight:
    case EnterBracketsLeft:
    case SkipBracketsRight:
    case MatchTermVarLeft:
    case MatchTermVarRight:
    case MatchRest:
    case MatchRestNonEmpty:
    case MatchSameExpressionLeft:
    case MatchSameExpressionRight:
    case OpenVarFirstTerm:
    case OpenVarEmpty:
    case LengthenOpenVar: return 2;
    case SkipBracketsLeft: return 4;
    default: return 0;
  }
}

// "e3" for one element, "elements 4, 5" for more.
std::string elementNote(int first, int count) {
  if (count == 1) return "e" + std::to_string(first);
  std::string s = "elements ";
  for (int i = 0; i < count; ++i) s += (i ? ", " : "") + std::to_string(first + i);
  return s;
}

// Does the unit refer to code: a label value, a called label or the target
// of an alternative?
bool refersToCode(const uint8_t* b, const Unit& u) {
  if (!u.ins) return false;
  switch (u.ins->layout) {
    case Layout::TagValue: return b[u.offset + 1] == TagLabel;
    case Layout::Word: return u.ins->op == OpenLabelledCall;
    case Layout::Offset8: return true;
    default: return false;
  }
}

// The code offset a referring unit names, whatever its value.
int64_t referenceTarget(const uint8_t* b, const Unit& u) {
  switch (u.ins->layout) {
    case Layout::TagValue: return s16(b, u.offset + 2);
    case Layout::Word: return s16(b, u.offset + 1);
    default: return static_cast<int64_t>(u.offset) + s8(b, u.offset + 1);
  }
}

class Disassembler {
 public:
  Disassembler(const uint8_t* b, size_t size) : b_(b), size_(size) {}

  std::string run() {
    std::vector<bool> starts(size_, false);
    for (size_t at = 0; at < size_;) {
      units_.push_back(decodeAt(b_, size_, at));
      starts[at] = true;
      at += units_.back().length;
    }
    for (const Unit& u : units_) {
      const int64_t t = codeReference(b_, u);
      if (t >= 0 && static_cast<size_t>(t) < size_ && starts[static_cast<size_t>(t)]) labels_[static_cast<size_t>(t)];
    }
    nameLabels();
    starts_ = std::move(starts);
    annotateElements();
    annotateReferences();

    std::string text = "; program image of " + std::to_string(size_) + " bytes\n";
    if (size_ > static_cast<size_t>(kMaxProgramLength)) {
      text += "; longer than " + std::to_string(kMaxProgramLength) + " bytes: refasm will not assemble this listing\n";
    }
    for (const Unit& u : units_) {
      if (const auto it = labels_.find(u.offset); it != labels_.end()) {
        std::string line = it->second + ":";
        if (const auto note = labelNotes_.find(u.offset); note != labelNotes_.end()) {
          line.resize(std::max<size_t>(line.size(), 40), ' ');
          line += " ; " + note->second;
        }
        text += "\n" + line + "\n";
      }
      std::string line = "    " + render(u);
      if (line.size() < 40) line.resize(40, ' ');
      line += " ; " + hex4(u.offset);
      if (const auto note = notes_.find(u.offset); note != notes_.end()) line += "  " + note->second;
      text += line + "\n";
    }
    return text;
  }

 private:
  static constexpr int kNothing = -2;  // nothing reaches a unit this way
  static constexpr int kUnknown = -1;  // something does, elementNext unknown

  void addNote(size_t offset, const std::string& note) {
    std::string& s = notes_[offset];
    s += (s.empty() ? "" : "; ") + note;
  }

  bool isStart(int64_t at) const { return at >= 0 && static_cast<size_t>(at) < size_ && starts_[static_cast<size_t>(at)]; }

  // The elements each matching instruction records, found by following
  // elementNext through the code in the order of the listing: 3 where a
  // step starts (offset 0, a label that is called or used as a value, a
  // name header after the end of a sentence), the value at the
  // PushAlternative where matching resumes at its target, the value at the
  // open variable where its LengthenOpenVar resumes. Where two ways in
  // disagree, or one cannot be followed (a backward alternative, code that
  // execution enters in the middle of a listed instruction), nothing is
  // said until the next place where a step starts.
  void annotateElements() {
    std::set<size_t> entries;
    std::map<size_t, std::vector<size_t>> pushes;  // target -> alternatives
    std::vector<int64_t> astray;  // where execution enters mid-instruction
    if (size_ > 0) entries.insert(0);
    for (size_t i = 0; i < units_.size(); ++i) {
      const Unit& u = units_[i];
      if (refersToCode(b_, u)) {
        const int64_t t = referenceTarget(b_, u);
        const bool alternative = u.ins->op == PushAlternative;
        if (!isStart(t)) {
          astray.push_back(t);
        } else if (alternative) {
          pushes[static_cast<size_t>(t)].push_back(u.offset);
        } else {
          entries.insert(static_cast<size_t>(t));
        }
      }
      if (u.ins && (u.ins->op == OpenVarFirstTerm || u.ins->op == OpenVarEmpty) &&
          !(i + 1 < units_.size() && units_[i + 1].ins && units_[i + 1].ins->op == LengthenOpenVar)) {
        astray.push_back(static_cast<int64_t>(u.offset) + 1);
        astray.push_back(static_cast<int64_t>(u.offset) + 2);
      }
      if (u.ins && u.ins->op == DeclareBox && !boxFollows(i)) astray.push_back(declarationEnd(u.offset));
    }
    const std::set<size_t> unsure = reachedAstray(astray);

    std::map<size_t, int> pushed;  // alternative -> elementNext there
    int flow = kNothing;           // what falls through into the next unit
    int declared = kNothing;       // elementNext at a DeclareBox being passed
    bool afterOpenVar = false;
    for (size_t i = 0; i < units_.size(); ++i) {
      const Unit& u = units_[i];
      int in = kNothing;
      auto merge = [&in](int v) { in = in == kNothing ? v : (in == v ? in : kUnknown); };
      if (flow != kNothing) merge(flow);
      if (entries.count(u.offset)) merge(3);
      if (const auto it = pushes.find(u.offset); it != pushes.end()) {
        for (size_t from : it->second) merge(from < u.offset ? pushed[from] : kUnknown);
      }
      if (unsure.count(u.offset)) merge(kUnknown);
      const uint8_t op = u.ins ? u.ins->op : kNoOperation;
      if (in == kNothing) in = op == SkipName ? 3 : kUnknown;
      if (op == LengthenOpenVar && !afterOpenVar) in = kUnknown;
      afterOpenVar = false;

      int out = in;
      if (in >= 0) {
        const int k = elementsRecorded(op);
        if (op == MarkTransplant) {
          out = in + 1 < kElementSlots ? in + 1 : kUnknown;
        } else if (op == Transplant) {
          out = in > 3 ? in - 1 : kUnknown;
        } else if (k > 0 && in + k <= kElementSlots) {
          addNote(u.offset, elementNote(in, k));
          out = in + k;
        } else if (k > 0) {
          out = kUnknown;
        }
      }
      if (op == PushAlternative) pushed[u.offset] = in;

      switch (op) {
        case OpenVarFirstTerm:
        case OpenVarEmpty:
          // The next line is its LengthenOpenVar (else execution goes astray),
          // which resumes with the variable's own elements.
          afterOpenVar = true;
          flow = in;
          break;
        case DeclareBox:
          // The declaration passes over the box's code; when that code is
          // not what it expects, execution goes astray.
          declared = boxFollows(i) ? in : kNothing;
          flow = declared;
          break;
        case SkipName:
          flow = out;
          break;
        case ExchangeBox:
          // After a declaration the step goes on behind the box.
          flow = declared;
          break;
        case EndStep:
        case Fail:
        case CallBuiltin:
        case kNoOperation:
          flow = kNothing;
          break;
        default:
          flow = out;
          break;
      }
      if (op != DeclareBox && op != SkipName) declared = kNothing;
    }
  }

  // The unit after the DeclareBox at units_[i] is the box's code: an
  // optional name header and ExchangeBox, as the declaration reads it.
  bool boxFollows(size_t i) const {
    size_t j = i + 1;
    if (j < units_.size() && units_[j].ins && units_[j].ins->op == SkipName) ++j;
    return j < units_.size() && units_[j].ins && units_[j].ins->op == ExchangeBox &&
           static_cast<int64_t>(units_[j].offset + units_[j].length) == declarationEnd(units_[i].offset);
  }

  // Where the declaration at `at` goes on, as the interpreter reads it; -1
  // when it stops there.
  int64_t declarationEnd(size_t at) const {
    if (at + 1 < size_ && b_[at + 1] == 0x30) {
      if (at + 2 >= size_ || s8(b_, at + 2) < 0) return -1;
      return static_cast<int64_t>(at) + 6 + b_[at + 2];
    }
    return static_cast<int64_t>(at) + 4;
  }

  // Listed units that execution can reach after entering code in the middle
  // of an instruction: it decodes differently from there until it meets a
  // unit start again.
  std::set<size_t> reachedAstray(std::vector<int64_t> work) const {
    std::set<size_t> reached;
    std::set<int64_t> seen;
    while (!work.empty()) {
      const int64_t at = work.back();
      work.pop_back();
      if (at < 0 || static_cast<size_t>(at) >= size_ || !seen.insert(at).second) continue;
      if (starts_[static_cast<size_t>(at)]) {
        reached.insert(static_cast<size_t>(at));
        continue;
      }
      const Unit u = decodeAt(b_, size_, static_cast<size_t>(at));
      if (!u.ins) continue;
      switch (u.ins->op) {
        case EndStep:
        case Fail:
        case CallBuiltin:
        case ExchangeBox: break;
        case DeclareBox: work.push_back(declarationEnd(u.offset)); break;
        case OpenVarFirstTerm:
        case OpenVarEmpty:
          work.push_back(at + 1);
          work.push_back(at + 2);
          break;
        case PushAlternative:
          work.push_back(referenceTarget(b_, u));
          work.push_back(at + 2);
          break;
        default: work.push_back(at + static_cast<int64_t>(u.length)); break;
      }
    }
    return reached;
  }

  // What stands at a called label: a built-in stub, a static box, or a
  // function whose name the label does not show.
  std::string describeCode(size_t at) const {
    Unit u = decodeAt(b_, size_, at);
    std::string name;
    bool named = false;
    if (u.ins && u.ins->op == SkipName) {
      name.assign(reinterpret_cast<const char*>(b_ + at + 2), u.length - 2);
      named = true;
      if (at + u.length >= size_) u.ins = nullptr;
      else u = decodeAt(b_, size_, at + u.length);
    }
    if (u.ins && u.ins->op == CallBuiltin) {
      const BuiltinInfo* bi = findBuiltinByNumber(b_[u.offset + 1]);
      return bi ? std::string("built-in ") + bi->name
                : "built-in " + std::to_string(b_[u.offset + 1]) + ", which does not exist";
    }
    if (u.ins && u.ins->op == ExchangeBox) return "static box";
    if (named && labels_.at(at) != name) return "function " + quoted(b_ + at + 2, name.size());
    return "";
  }

  // Notes on code references: what a called label holds, and where a
  // reference left as a number points.
  void annotateReferences() {
    for (const Unit& u : units_) {
      if (!refersToCode(b_, u)) continue;
      const bool alternative = u.ins->op == PushAlternative;
      const int64_t t = referenceTarget(b_, u);
      const std::string where = alternative ? "resumes at offset " + std::to_string(t) + ", " : "offset " + std::to_string(t) + " is ";
      if (alternative && t == static_cast<int64_t>(u.offset)) {
        addNote(u.offset, "resumes at itself: a safety stop");
      } else if (t < 0 || static_cast<size_t>(t) >= size_) {
        addNote(u.offset, where + "outside the image");
      } else if (!starts_[static_cast<size_t>(t)]) {
        const auto inside = std::upper_bound(units_.begin(), units_.end(), static_cast<size_t>(t),
                                             [](size_t v, const Unit& x) { return v < x.offset; }) - 1;
        addNote(u.offset, where + "inside the instruction at " + hex4(inside->offset));
      } else if (!alternative) {
        const std::string what = describeCode(static_cast<size_t>(t));
        if (!what.empty()) {
          addNote(u.offset, what);
          labelNotes_[static_cast<size_t>(t)] = what;
        }
      }
    }
  }

  // Label names: the function's own name when its code starts with a name
  // header whose name is a usable identifier shared by no other label;
  // L and the offset in hex otherwise.
  void nameLabels() {
    std::map<std::string, int> uses;
    std::map<size_t, std::string> candidate;
    for (const auto& entry : labels_) {
      const size_t offset = entry.first;
      const Unit u = decodeAt(b_, size_, offset);
      if (u.ins && u.ins->op == SkipName) {
        const std::string n(reinterpret_cast<const char*>(b_ + offset + 2), u.length - 2);
        if (isIdentifier(n) && !looksGenerated(n)) {
          candidate[offset] = n;
          ++uses[n];
        }
      }
    }
    for (auto& [offset, name] : labels_) {
      const auto it = candidate.find(offset);
      if (it != candidate.end() && uses[it->second] == 1) {
        name = it->second;
      } else {
        name = hex4(offset);
        name.insert(0, 1, 'L');
      }
    }
  }

  // A code reference as a label where one was placed there, else a number.
  std::string reference(int64_t target, int64_t number) const {
    if (target >= 0) {
      if (const auto it = labels_.find(static_cast<size_t>(target)); it != labels_.end()) return "@" + it->second;
    }
    return std::to_string(number);
  }

  std::string render(const Unit& u) const {
    const size_t at = u.offset;
    if (!u.ins) {
      char buf[16];
      std::snprintf(buf, sizeof buf, ".byte 0x%02X", b_[at]);
      return buf;
    }
    std::string s = u.ins->name;
    const int64_t target = codeReference(b_, u);
    switch (u.ins->layout) {
      case Layout::None: break;
      case Layout::TagValue: {
        const uint8_t tag = b_[at + 1];
        const int value = s16(b_, at + 2);
        std::string tagText = std::to_string(tag);
        for (const auto& t : kTagNames) {
          if (t.value == tag) tagText = t.name;
        }
        s += " " + tagText + " ";
        if (tag == TagChar) {
          s += charValue(value);
        } else {
          s += reference(target, value);
        }
        break;
      }
      case Layout::Chars:
      case Layout::Name: s += " " + quoted(b_ + at + 2, u.length - 2); break;
      case Layout::Element: s += " " + std::to_string(s8(b_, at + 1)); break;
      case Layout::TwoElements: s += " " + std::to_string(s8(b_, at + 1)) + " " + std::to_string(s8(b_, at + 2)); break;
      case Layout::Word: s += " " + reference(target, s16(b_, at + 1)); break;
      case Layout::Offset8: s += " " + reference(target, s8(b_, at + 1)); break;
      case Layout::Restrict: {
        const uint8_t kind = b_[at + 2];
        const bool letter = (kind >= 'A' && kind <= 'Z') || (kind >= 'a' && kind <= 'z');
        s += " " + std::to_string(s8(b_, at + 1)) + " " + (letter ? std::string(1, static_cast<char>(kind)) : std::to_string(kind)) +
             " " + std::to_string(s8(b_, at + 3));
        break;
      }
      case Layout::Builtin: {
        const BuiltinInfo* bi = findBuiltinByNumber(b_[at + 1]);
        s += " " + (bi ? std::string(bi->name) : std::to_string(b_[at + 1]));
        break;
      }
    }
    return s;
  }

  const uint8_t* b_;
  size_t size_;
  std::vector<Unit> units_;
  std::vector<bool> starts_;                  // a unit starts at this offset
  std::map<size_t, std::string> labels_;
  std::map<size_t, std::string> notes_;       // per unit, after the offset
  std::map<size_t, std::string> labelNotes_;  // per label
};

}  // namespace

AssembledImage assemble(std::string_view listing, std::string_view fileName) {
  Assembler a(fileName);
  int lineNo = 0;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    a.line(listing.substr(start, end - start), ++lineNo);
    if (a.stopped()) break;
    start = end + 1;
  }
  return a.finish();
}

std::string disassemble(const uint8_t* bytes, size_t size) { return Disassembler(bytes, size).run(); }

}  // namespace refrun
