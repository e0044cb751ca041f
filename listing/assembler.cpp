// The assembler: listing text to image bytes. Mnemonics, instruction bytes
// and operand layouts all come from kInstructions, built-in names from
// kBuiltins; nothing here repeats them. The format is described in
// docs/listing.md.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "format/builtin_table.h"
#include "format/instructions.h"
#include "format/limits.h"
#include "listing/instruction_forms.h"
#include "listing/listing.h"
#include "listing/listing_lexer.h"
#include "listing/text_bytes.h"

namespace refrun {

std::string ListingError::text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
}

namespace {

using namespace listing;

// The columns of a line's bytes, counted in characters from 1 as refcomp
// counts them: UTF-8 continuation bytes take no column of their own, and a
// tab is one column. Counting goes on from the byte asked for last, so that
// asking along the line, as its labels are defined one after the other,
// reads the line once.
class Columns {
 public:
  explicit Columns(std::string_view line) : line_(line) {}

  int of(size_t at) {
    if (at < at_) {
      at_ = 0;
      column_ = 1;
    }
    for (; at_ < at && at_ < line_.size(); ++at_) {
      if ((static_cast<uint8_t>(line_[at_]) & 0xC0) != 0x80) ++column_;
    }
    return column_;
  }

 private:
  std::string_view line_;
  size_t at_ = 0;
  int column_ = 1;
};

// ---------------------------------------------------------------------------
// Encoding the operands of one line

struct LabelUse {
  size_t at;        // position of the field within the line's bytes
  bool relative;    // one signed byte, distance from the line's first byte
  std::string_view label;
  size_t written;   // where the reference stands in the line
};

class LineEncoder {
 public:
  LineEncoder(std::string_view line, size_t headAt) : line_(line), errorAt(headAt) {}

  std::vector<uint8_t> out;
  std::vector<LabelUse> uses;
  std::string error;

 private:
  std::string_view line_;

 public:
  size_t errorAt;  // where the text at fault starts: the head until an operand fails

  // An error of the line's head or of its operands as a whole.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // An error of one operand.
  bool fail(const Token& t, std::string message) {
    if (error.empty()) errorAt = t.at;
    return fail(std::move(message));
  }

 private:
  // The name a reference token uses, in the listing itself (after the @),
  // where it stays while the listing is assembled.
  std::string_view labelOf(const Token& t) const { return line_.substr(t.at + 1, t.text.size()); }

 public:

  bool inRange(const Token& t, int64_t value, int64_t lo, int64_t hi, const char* what) {
    if (value >= lo && value <= hi) return true;
    return fail(t, std::string(what) + " " + t.spelling + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  }

  void byte(int64_t v) { out.push_back(static_cast<uint8_t>(v & 0xFF)); }
  void word(int64_t v) { appendWord(out, v); }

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
    return fail(t, std::string("bad operand '") + t.spelling + "': expected " + (allowChar ? "a number or a character" : "a number") +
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
      uses.push_back({out.size(), false, labelOf(t), t.at});
      word(0);
      return true;
    }
    if (allowChar && t.kind == TokenKind::Char) {
      word(static_cast<int8_t>(static_cast<uint8_t>(t.value)));
      return true;
    }
    return fail(t, std::string("bad operand '") + t.spelling + "': expected a number" + (allowChar ? ", a character" : "") +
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
      return fail(t, "bad operand '" + t.spelling + "': unknown tag");
    }
    return byteOperand(t, "tag", false);
  }

  bool stringOperand(const Token& t) {
    if (t.kind != TokenKind::String) return fail(t, "bad operand '" + t.spelling + "': expected a string literal");
    if (t.text.size() > 127) return fail(t, "string too long: " + std::to_string(t.text.size()) + " bytes, at most 127");
    byte(static_cast<int64_t>(t.text.size()));
    for (char c : t.text) out.push_back(static_cast<uint8_t>(c));
    return true;
  }

  bool offsetOperand(const Token& t) {
    if (t.kind == TokenKind::Ref) {
      uses.push_back({out.size(), true, labelOf(t), t.at});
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
    if (t.kind == TokenKind::Ident) return fail(t, "bad operand '" + t.spelling + "': a kind is one letter");
    return byteOperand(t, "kind", true);
  }

  bool builtinOperand(const Token& t) {
    if (t.kind == TokenKind::Ident) {
      const BuiltinInfo* b = findBuiltin(t.text.c_str());
      if (!b) return fail(t, "bad operand '" + t.spelling + "': unknown built-in");
      byte(b->number);
      return true;
    }
    if (t.kind == TokenKind::Int) {
      if (!inRange(t, t.value, 0, 255, "built-in number")) return false;
      byte(t.value);
      return true;
    }
    return fail(t, "bad operand '" + t.spelling + "': expected a built-in name or number");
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
    Columns columns(text);
    bool headSeen = false;
    size_t operands = 0;
    std::string misplacedLabel;  // the first label definition after the instruction
    size_t misplacedAt = 0;
    {
      LineReader reader(text);
      for (Token t; reader.next(t);) {
        if (!headSeen) {
          headSeen = t.kind != TokenKind::LabelDef;
          continue;
        }
        ++operands;
        if (t.kind == TokenKind::LabelDef && misplacedLabel.empty()) {
          misplacedLabel = t.spelling;
          misplacedAt = t.at;
        }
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
          define(rest.substr(i, j - i), lineNo, columns.of(static_cast<size_t>(rest.data() + i - text.data())));
          rest = rest.substr(j + 1);
        }
        report(lineNo, columns.of(reader.errorAt), reader.error);
        return;
      }
    }
    LineReader reader(text);
    Token head;
    while (reader.next(head) && head.kind == TokenKind::LabelDef) {
      define(text.substr(head.at, head.text.size()), lineNo, columns.of(head.at));
    }
    if (!headSeen) return;
    if (!misplacedLabel.empty()) {
      report(lineNo, columns.of(misplacedAt), "label definition '" + misplacedLabel + "' must come before the instruction");
      return;
    }

    LineEncoder enc(text, head.at);
    size_t lengthOnError = 0;
    if (head.kind == TokenKind::Directive) {
      enc.directive(head.text, operands, reader);
    } else if (head.kind == TokenKind::Ident) {
      const InstructionInfo* ins = findInstruction(head.text.c_str());
      if (!ins) {
        report(lineNo, columns.of(head.at), "unknown mnemonic '" + head.text + "'");
        return;
      }
      lengthOnError = fixedLength(ins->layout);
      std::vector<Token> ops;
      if (operands == operandCount(ins->layout)) {
        for (Token t; reader.next(t);) ops.push_back(std::move(t));
      }
      enc.instruction(*ins, ops, operands);
    } else {
      report(lineNo, columns.of(head.at),
             "expected an instruction, a directive or a label, not '" + head.spelling + "'");
      return;
    }
    if (!enc.error.empty()) {
      report(lineNo, columns.of(enc.errorAt), enc.error);
      // Keep later offsets right where the instruction's length is known.
      bytes_.resize(bytes_.size() + lengthOnError, 0);
    } else {
      const size_t base = bytes_.size();
      for (const LabelUse& u : enc.uses) {
        fixups_.push_back({base + u.at, base, u.relative, lineNo, columns.of(u.written), u.label});
      }
      bytes_.insert(bytes_.end(), enc.out.begin(), enc.out.end());
    }
    if (bytes_.size() > static_cast<size_t>(kMaxProgramLength)) {
      // Nothing after this line can make the image fit again.
      report(lineNo, 1, "image over " + std::to_string(kMaxProgramLength) + " bytes (" + std::to_string(bytes_.size()) +
                         " bytes up to this line); the rest of the listing is not assembled");
      stopped_ = true;
    }
  }

  // Too many errors, or an image that cannot fit: the lines after are not
  // read.
  bool stopped() const { return stopped_; }

  // Where the next line's bytes will start.
  size_t offset() const { return bytes_.size(); }

  AssembledImage finish(std::vector<uint32_t> lineOffsets) {
    // After a stop, labels defined further on were never seen.
    if (!stopped_) {
      for (const Fixup& f : fixups_) resolve(f);
    }
    AssembledImage image;
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const ListingError& a, const ListingError& b) { return a.line < b.line; });
    image.errors = std::move(errors_);
    if (image.errors.empty()) {
      image.bytes = std::move(bytes_);
      image.lineOffsets = std::move(lineOffsets);
    }
    return image;
  }

 private:
  struct Fixup {
    size_t at;
    size_t base;
    bool relative;
    int line;
    int column;
    std::string_view label;
  };

  // The errors are kept to a number a reader can take in; past it the
  // listing is not read further.
  static constexpr size_t kMaxErrors = 100;

  void report(int lineNo, int column, std::string message) {
    if (stopped_) return;
    if (errors_.size() == kMaxErrors) {
      message = "more than " + std::to_string(kMaxErrors) + " errors; the rest of the listing is not assembled";
      column = 1;
      stopped_ = true;
    }
    errors_.push_back({file_, lineNo, column, std::move(message)});
  }

  void define(std::string_view name, int lineNo, int column) {
    auto [it, fresh] = labels_.try_emplace(name, bytes_.size(), lineNo);
    if (!fresh) {
      report(lineNo, column, "duplicate label '" + std::string(name) + "' (first defined on line " +
                         std::to_string(it->second.second) + ")");
    }
  }

  void resolve(const Fixup& f) {
    const auto it = labels_.find(f.label);
    if (it == labels_.end()) {
      report(f.line, f.column, "undefined label '" + std::string(f.label) + "'");
      return;
    }
    const int64_t target = static_cast<int64_t>(it->second.first);
    if (f.relative) {
      const int64_t distance = target - static_cast<int64_t>(f.base);
      if (distance < -128 || distance > 127) {
        report(f.line, f.column, "label '" + std::string(f.label) + "' is " + std::to_string(distance) +
                           " bytes away, out of range -128..127 for an offset");
        return;
      }
      bytes_[f.at] = static_cast<uint8_t>(distance & 0xFF);
    } else {
      if (target > 65535) {
        report(f.line, f.column, "label '" + std::string(f.label) + "' at offset " + std::to_string(target) +
                           " out of range for a 16-bit value");
        return;
      }
      putWord(&bytes_[f.at], target);
    }
  }

  std::string file_;
  std::vector<uint8_t> bytes_;
  std::map<std::string_view, std::pair<size_t, int>, std::less<>> labels_;  // offset, line; names in the listing
  std::vector<Fixup> fixups_;
  std::vector<ListingError> errors_;
  bool stopped_ = false;
};

}  // namespace

AssembledImage assemble(std::string_view listing, std::string_view fileName, bool lineOffsets) {
  Assembler a(fileName);
  std::vector<uint32_t> offsets;
  int lineNo = 0;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    if (lineOffsets) offsets.push_back(static_cast<uint32_t>(a.offset()));
    a.line(listing.substr(start, end - start), ++lineNo);
    if (a.stopped()) break;
    start = end + 1;
  }
  return a.finish(std::move(offsets));
}

}  // namespace refrun
