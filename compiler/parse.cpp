// The lexer and the parser of the source language.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/names.h"
#include "compiler/program.h"
#include "compiler/tokens.h"
#include "format/cp866.h"
#include "format/limits.h"
#include "listing/diagnostic_text.h"
#include "listing/text_bytes.h"

namespace refrun::compiler {

namespace {

enum class Tok {
  End,
  Name,       // text
  Var,        // type in text[0], index in name
  Entry,      // $ENTRY
  Box,        // $BOX
  Label,      // $LABEL
  Include,    // $INCLUDE
  Number,     // value
  Chars,      // bytes
  LBrace,
  RBrace,
  LParen,
  RParen,
  LCall,
  RCall,
  Semicolon,
  Equals,
  Comma,
  Colon,
  Bang,
  Bad,        // a character that starts no token (already reported)
  Unknown,    // a directive that is not known (already reported)
};

struct Token {
  Tok kind = Tok::End;
  Pos pos;
  Pos endPos;        // just after the token
  size_t begin = 0;  // source offsets of the token's text
  size_t end = 0;
  std::string text;  // Name: the name; Var: the index; Chars: the bytes
  char type = 0;     // Var
  int value = 0;     // Number
  // Chars: not closed on its line. What the rest of the line held, which
  // the literal took, tells where the sentence went on: ';' or '}' when
  // one of them was there (the later one when both).
  bool unclosed = false;
  char swallowed = 0;
  bool reported = false;  // an error of the lexer came with it (or with a bad character just before it)
};

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// Characters of UTF-8 text: the bytes that start one.
int charsIn(std::string_view text) {
  int n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A character that cannot begin a token, a blank or a comment.
bool startsNoToken(char c) {
  if (c == '\0') return true;
  if (std::isalnum(static_cast<unsigned char>(c)) || std::isspace(static_cast<unsigned char>(c))) return false;
  return std::strchr("$'\"{}()<>;=,:!-/", c) == nullptr;
}

class Lexer {
 public:
  Lexer(std::string_view src, int file, Diagnostics& diags) : src_(src), diags_(diags), file_(file) {}

  // A comment not closed took the rest of the source: what is missing at
  // its end is that comment's fault.
  bool endSwallowed() const { return endSwallowed_; }

  // Where the comments go as they are skipped (none kept when null).
  void keepComments(std::vector<SourceToken>* into) { comments_ = into; }

  // Where the lexer stands: the next token is read from there.
  struct State {
    size_t at = 0;
    Pos pos;
  };
  // Goes back to a place read before (just after a token); the tokens from
  // there are read again, and their errors, said the first time, are not
  // said again.
  void restore(const State& s) {
    at_ = s.at;
    line_ = s.pos.line;
    column_ = s.pos.column;
  }

  Token next() {
    quiet_ = at_ < readTo_;
    skipBlanks();
    Token t;
    t.pos = here();
    t.begin = at_;
    if (at_ >= src_.size()) {
      t.kind = Tok::End;
      t.end = at_;
      t.endPos = t.pos;
      return t;
    }
    const char c = src_[at_];
    if (isNameStart(c)) {
      std::string word;
      while (at_ < src_.size() && isNameChar(src_[at_])) word += take();
      if (word.size() == 1 && peek() == '.') {
        variable(t, c);
      } else {
        t.kind = Tok::Name;
        t.text = word;
      }
    } else if (c == '$') {
      directive(t);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && at_ + 1 < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at_ + 1])))) {
      number(t);
    } else if (c == '\'') {
      chars(t);
    } else if (c == '"' && doubleQuoted(t)) {
      // taken as characters, with its error
    } else {
      take();
      switch (c) {
        case '{': t.kind = Tok::LBrace; break;
        case '}': t.kind = Tok::RBrace; break;
        case '(': t.kind = Tok::LParen; break;
        case ')': t.kind = Tok::RParen; break;
        case '<': t.kind = Tok::LCall; break;
        case '>': t.kind = Tok::RCall; break;
        case ';': t.kind = Tok::Semicolon; break;
        case '=': t.kind = Tok::Equals; break;
        case ',': t.kind = Tok::Comma; break;
        case ':': t.kind = Tok::Colon; break;
        case '!': t.kind = Tok::Bang; break;
        default: {
          // The rest of a multi-byte character too, and the characters
          // right after it that start no token either: one error for them.
          int count = 1;
          for (;;) {
            while (at_ < src_.size() && (static_cast<unsigned char>(src_[at_]) & 0xC0) == 0x80) take();
            if (c == '"' || at_ >= src_.size() || !startsNoToken(src_[at_])) break;
            take();
            ++count;
          }
          std::string shown = tools::visibleControls(src_.substr(t.begin, at_ - t.begin));
          if (c == '"') {
            shown = "\" (characters are written in single quotes)";
          } else if (std::any_of(shown.begin(), shown.end(), [](char b) { return (b & 0x80) != 0; })) {
            shown += " (characters are written in single quotes; names in Latin letters)";
          }
          report(t.pos, (count == 1 ? "unexpected character " : "unexpected characters ") + shown, count);
          t.kind = Tok::Bad;
        }
      }
    }
    t.end = at_;
    t.endPos = here();
    readTo_ = std::max(readTo_, at_);
    return t;
  }

 private:
  void report(Pos pos, std::string message, int width = 1, std::vector<Note> notes = {}) {
    if (!quiet_) diags_.error(pos, std::move(message), width, std::move(notes));
  }

  Pos here() const { return {line_, column_, file_}; }
  char peek() const { return at_ < src_.size() ? src_[at_] : '\0'; }
  char take() {
    const char c = src_[at_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;  // continuation bytes of UTF-8 take no column of their own
    }
    return c;
  }

  void skipBlanks() {
    while (at_ < src_.size()) {
      const char c = src_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        take();
      } else if (c == '/' && at_ + 1 < src_.size() && src_[at_ + 1] == '/') {
        const Pos start = here();
        const size_t begin = at_;
        while (at_ < src_.size() && src_[at_] != '\n') take();
        keepComment(begin, start, false);
      } else if (c == '/' && at_ + 1 < src_.size() && src_[at_ + 1] == '*') {
        const Pos start = here();
        const size_t begin = at_;
        take();
        take();
        bool closed = false;
        while (at_ < src_.size()) {
          if (src_[at_] == '*' && at_ + 1 < src_.size() && src_[at_ + 1] == '/') {
            take();
            take();
            closed = true;
            break;
          }
          take();
        }
        if (!closed) {
          report(start, "comment not closed with */", 2);
          endSwallowed_ = true;
        }
        keepComment(begin, start, !closed);
      } else {
        break;
      }
    }
  }

  void keepComment(size_t begin, Pos start, bool unclosed) {
    if (!comments_) return;
    SourceToken t;
    t.kind = TokenKind::Comment;
    t.begin = begin;
    t.end = at_;
    t.pos = start;
    t.endPos = here();
    t.text = std::string(src_.substr(begin, at_ - begin));
    t.unclosed = unclosed;
    comments_->push_back(std::move(t));
  }

  // A letter and a dot: s.x t.x e.x v.x, or a variable of a type that is
  // none of these.
  void variable(Token& t, char c) {
    take();  // the dot
    std::string index;
    while (at_ < src_.size() && isNameChar(src_[at_])) index += take();
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool known = lower == 's' || lower == 't' || lower == 'e' || lower == 'v';
    const int width = 2 + charsIn(index);
    if (!known) {
      report(t.pos, std::string("unknown variable type ") + c + ". (the types are s., t., e. and v.)", width);
      t.kind = Tok::Bad;
      return;
    }
    t.kind = Tok::Var;
    t.type = lower;
    t.text = index;
    if (lower != c) {
      // Once for each variable so written, where it first stands.
      if (upperCase_.insert(std::string(1, c) + "." + index).second) {
        report(t.pos, std::string("the type of a variable is written in lower case: ") + lower + "." + index, width);
      }
    } else if (index.empty()) {
      report(t.pos, std::string("a variable needs an index after '") + c + ".'", 2);
    }
  }

  void directive(Token& t) {
    take();
    std::string word;
    while (at_ < src_.size() && isNameChar(src_[at_])) word += take();
    static constexpr std::pair<const char*, Tok> kKnown[] = {
        {"ENTRY", Tok::Entry}, {"BOX", Tok::Box}, {"LABEL", Tok::Label}, {"INCLUDE", Tok::Include}};
    for (const auto& [name, kind] : kKnown) {
      if (word == name) {
        t.kind = kind;
        return;
      }
    }
    const int width = 1 + charsIn(word);
    // A misspelt directive is taken for the one it is close to, so that
    // what follows it reads as meant.
    for (const auto& [name, kind] : kKnown) {
      const size_t d = nameDistance(word, name, 2);
      if (d == 0 || d == 1 || (d == 2 && word.size() >= 5)) {
        report(t.pos, "unknown directive $" + word + "; did you mean $" + name + "?", width);
        t.kind = kind;
        return;
      }
    }
    report(t.pos, "unknown directive $" + word + " (known: $ENTRY, $BOX, $LABEL, $INCLUDE)", width);
    t.kind = Tok::Unknown;
  }

  void number(Token& t) {
    t.kind = Tok::Number;
    std::string digits;
    if (peek() == '-') digits += take();
    while (at_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at_]))) digits += take();
    if (at_ < src_.size() && isNameChar(src_[at_]) && src_[at_] != '-') {
      while (at_ < src_.size() && isNameChar(src_[at_])) digits += take();
      report(t.pos, "bad number " + digits, charsIn(digits));
      return;
    }
    long long v = 0;
    const bool negative = digits[0] == '-';
    for (size_t i = negative ? 1 : 0; i < digits.size(); ++i) {
      v = v * 10 + (digits[i] - '0');
      if (v > 1000000) break;
    }
    if (negative) v = -v;
    if (v < -32768 || v > 32767) {
      report(t.pos, "number " + digits + " does not fit in 16 bits (-32768 to 32767)", charsIn(digits));
      return;
    }
    t.value = static_cast<int>(v);
  }

  // The length of the UTF-8 sequence at at_ and its code point, or 0 when
  // the bytes there are no well-formed sequence: an overlong form (a code
  // point written in more bytes than it needs), a surrogate (U+D800 to
  // U+DFFF) and a code point past U+10FFFF are none. Those bytes are taken
  // as they are.
  size_t utf8(unsigned& code) const { return decodeUtf8(src_.substr(at_), code); }

  // 'it's fine': a literal not closed after words and blanks only, the
  // first word right after a quote. That quote, meant inside the
  // characters, closed them.
  std::vector<Note> apostropheNote(const Token& t) const {
    size_t k = t.begin;
    while (k > 0 && (isNameChar(src_[k - 1]) || src_[k - 1] == ' ')) --k;
    if (k == 0 || k == t.begin || src_[k - 1] != '\'' || !isNameChar(src_[k])) return {};
    const int back = static_cast<int>(t.begin - k) + 1;  // the words and blanks are ASCII: a column each
    if (back >= t.pos.column) return {};
    return {{{t.pos.line, t.pos.column - back}, 1,
             "this ' ends the characters before it; a ' inside characters is written \\'"}};
  }

  // A literal that its line does not close. What it took from the line
  // tells where the sentence went on: the later of ';' and '}'.
  void unclosed(Token& t) const {
    t.unclosed = true;
    for (size_t k = t.begin + 1; k < at_; ++k) {
      if (src_[k] == ';' || src_[k] == '}') t.swallowed = src_[k];
    }
  }

  // "text" closed on its line: an error, and then the characters it holds,
  // so that the sentence reads on as meant.
  bool doubleQuoted(Token& t) {
    const size_t close = src_.find_first_of("\"\n", at_ + 1);
    if (close == std::string_view::npos || src_[close] != '"') return false;
    const std::string_view inside = src_.substr(at_ + 1, close - at_ - 1);
    report(t.pos, "characters are written in single quotes: '" + std::string(inside) + "'",
                 charsIn(inside) + 2);
    while (at_ <= close) take();
    t.kind = Tok::Chars;
    t.text = std::string(inside);
    return true;
  }

  void chars(Token& t) {
    t.kind = Tok::Chars;
    take();  // the opening quote
    for (;;) {
      if (at_ >= src_.size() || src_[at_] == '\n') {
        report(t.pos, "character literal not closed with ' on its line", 1, apostropheNote(t));
        unclosed(t);
        return;
      }
      const Pos p = here();
      const char c = take();
      if (c == '\'') return;
      if (c == '\\') {
        const char e = at_ < src_.size() ? take() : '\0';
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          case '\\': t.text += '\\'; break;
          case '\'': t.text += '\''; break;
          case '"': t.text += '"'; break;
          case 'x': {
            const int h = at_ < src_.size() ? hexDigitValue(src_[at_]) : -1;
            const int l = at_ + 1 < src_.size() ? hexDigitValue(src_[at_ + 1]) : -1;
            if (h < 0 || l < 0) {
              report(p, "\\x needs two hexadecimal digits", 2);
            } else {
              take();
              take();
              t.text += static_cast<char>(h * 16 + l);
            }
            break;
          }
          default:
            report(p, std::string("unknown escape \\") + (e == '\n' || e == '\0' ? std::string() : std::string(1, e)) +
                                " (known: \\n \\t \\r \\\\ \\' \\\" \\xHH)", e == '\n' || e == '\0' ? 1 : 2);
            if (e == '\n') {
              // The backslash took the line end: the literal is not closed.
              unclosed(t);
              return;
            }
        }
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        --at_;  // look at the whole sequence; the column was counted already
        unsigned code = 0;
        const size_t n = utf8(code);
        if (n == 0) {
          ++at_;  // a byte that is no UTF-8: taken as it is, a code page 866 byte
          t.text += c;
        } else {
          at_ += n;
          const int byte = refrun::cp866Byte(code);
          if (byte < 0) {
            report(p, "character U+" + hex4(code) + " has no code page 866 byte");
          } else {
            t.text += static_cast<char>(byte);
          }
        }
      } else {
        t.text += c;
      }
    }
  }

  std::string_view src_;
  Diagnostics& diags_;
  int file_;
  size_t at_ = 0;
  int line_ = 1;
  int column_ = 1;
  bool endSwallowed_ = false;
  std::vector<SourceToken>* comments_ = nullptr;
  std::set<std::string> upperCase_;  // the variables with a type in upper case reported
  size_t readTo_ = 0;                // how far the source has been read
  bool quiet_ = false;               // the token is read again: its errors were said
};

// The parser keeps a mark at each line of a result that may begin a
// pattern, so that it can go back to where the next sentence begins when a
// ';' is missing (and read the tokens from there again). After a
// syntax error it keeps reading the sentence, brackets and all, but reports
// no more of its errors: the first is the one that explains the others. A
// sentence in which any error was found is left out of the program, so that
// no error of the code generator follows from the syntax error.
class Parser {
 public:
  Parser(std::string_view src, int file, Diagnostics& diags, ParseShared& shared)
      : src_(src), lexer_(src, file, diags), diags_(diags), shared_(shared) {
    next_.push_back(fetch());
    tok_ = next_.front();
  }

  void program(Program& p) {
    while (tok_.kind != Tok::End) {
      switch (tok_.kind) {
        case Tok::Entry: {
          p.entryWritten = true;
          const Pos at = tok_.pos;
          advance();
          if (tok_.kind == Tok::Name) {
            function(p, true, at);
          } else {
            if (!tok_.reported) diags_.error(tok_.pos, "expected a function name after $ENTRY", width(tok_));
            recoverTopLevel();
          }
          break;
        }
        case Tok::Box:
        case Tok::Label: declaration(tok_.kind == Tok::Box ? p.boxes : p.labels); break;
        case Tok::Name: function(p, false, tok_.pos); break;
        case Tok::Include: include(p); break;
        case Tok::Unknown:
          // Reported already. A function may follow; anything else belongs
          // to the directive.
          advance();
          if (!startsDefinition()) recoverTopLevel();
          break;
        case Tok::RBrace:
          diags_.error(tok_.pos, "'}' without '{'");
          advance();
          break;
        default:
          if (!tok_.reported) {
            diags_.error(tok_.pos, "expected a function definition, $ENTRY, $BOX, $LABEL or $INCLUDE", width(tok_));
          }
          recoverTopLevel();
      }
    }
  }

 private:
  // ---- the tokens ----

  // A place in the tokens to come back to: the token there, as read.
  struct Mark {
    Token token;
    size_t prevEnd = 0;
    Pos prevEndPos;
    int units = 0;
  };

  // The next token that is not a bad character (reported already). After
  // the diagnostics have stopped, every token is the end. A token read
  // again after a rewind is "reported" as it was the first time.
  Token fetch() {
    const size_t before = diags_.entries.size();
    Token t;
    do {
      t = lexer_.next();
    } while (t.kind == Tok::Bad && !diags_.stopped);
    t.reported = diags_.entries.size() > before;
    if (t.reported) {
      reportedAt_.insert(t.begin);
    } else if (reportedAt_.count(t.begin)) {
      t.reported = true;
    }
    if (diags_.stopped) t.kind = Tok::End;
    return t;
  }

  // Only the current token and the one after it are kept: a rewind reads
  // the tokens again from its mark, so that no sentence, however long,
  // keeps its tokens in memory.
  void advance() {
    prevEnd_ = tok_.end;
    prevEndPos_ = tok_.endPos;
    if (tok_.reported) reportedSeen_ = true;
    next_.erase(next_.begin());
    if (next_.empty()) next_.push_back(fetch());
    tok_ = next_.front();
    if (diags_.stopped) tok_.kind = Tok::End;
  }

  // The token after the current one.
  Tok peek() {
    if (next_.size() == 1) next_.push_back(fetch());
    return diags_.stopped ? Tok::End : next_[1].kind;
  }

  Mark mark() const { return {next_.front(), prevEnd_, prevEndPos_, shared_.units}; }

  void rewind(const Mark& m) {
    lexer_.restore({m.token.end, m.token.endPos});
    next_.assign(1, m.token);
    tok_ = m.token;
    prevEnd_ = m.prevEnd;
    prevEndPos_ = m.prevEndPos;
    shared_.units = m.units;
    if (diags_.stopped) tok_.kind = Tok::End;
  }

  // The characters a token spans on its line.
  static int width(const Token& t) {
    return t.endPos.line == t.pos.line ? std::max(1, t.endPos.column - t.pos.column) : 1;
  }

  // $ENTRY, $BOX, $LABEL, an unknown directive, or a name and '{'.
  bool startsDefinition() {
    switch (tok_.kind) {
      case Tok::Entry:
      case Tok::Box:
      case Tok::Label:
      case Tok::Include:
      case Tok::Unknown: return true;
      case Tok::Name: return peek() == Tok::LBrace;
      default: return false;
    }
  }

  // Counts one more unit of the program: an item, a restriction, a
  // sentence, a function or a declared name. Each of them takes at least
  // half a byte of the image (an item at least one byte, but for an
  // e-variable that ends a hole of the pattern with no instruction of its
  // own, the e.x of "( e.x )" or one that nothing uses, which shares the
  // byte of its brackets or the sentence's EndStep), so a program of more
  // than twice kMaxProgramLength units
  // cannot load, and reading it stops there, before it takes memory in
  // proportion.
  bool spend(Pos at) {
    if (++shared_.units <= kMaxUnits) return true;
    diags_.stop(at, "the program grows past the " + std::to_string(kMaxProgramLength) +
                        " bytes refrun loads here; compilation stopped");
    tok_.kind = Tok::End;
    return false;
  }

  // ---- definitions ----

  // After an error outside any function: skip to what can start a
  // definition, past a ';' or past a whole body in braces.
  void recoverTopLevel() {
    int depth = 0;
    while (tok_.kind != Tok::End) {
      if (tok_.kind == Tok::LBrace) {
        ++depth;
      } else if (tok_.kind == Tok::RBrace) {
        advance();
        if (--depth <= 0) return;
        continue;
      } else if (depth == 0 && startsDefinition()) {
        return;
      } else if (depth == 0 && tok_.kind == Tok::Semicolon) {
        advance();
        return;
      }
      advance();
    }
  }

  void declaration(std::vector<Declared>& into) {
    const std::string what = tok_.kind == Tok::Box ? "$BOX" : "$LABEL";
    advance();
    for (;;) {
      if (tok_.kind != Tok::Name) {
        if (!tok_.reported) diags_.error(tok_.pos, "expected a name in " + what, width(tok_));
        recoverTopLevel();
        return;
      }
      if (!spend(tok_.pos)) return;
      into.push_back({tok_.text, tok_.pos});
      advance();
      if (tok_.kind == Tok::Comma) {
        advance();
        continue;
      }
      if (tok_.kind == Tok::Semicolon) {
        advance();
        return;
      }
      if (tok_.kind == Tok::Name && tok_.pos.line == prevEndPos_.line && peek() != Tok::LBrace) {
        diags_.error(prevEndPos_, "expected ',' between the names of " + what);
        continue;
      }
      diags_.error(prevEndPos_, "expected ';' after the " + what + " declaration that ends here");
      if (tok_.kind != Tok::End && !startsDefinition()) recoverTopLevel();
      return;
    }
  }

  // $INCLUDE 'file', 'file', ...; each file is read where the directive
  // stands, by the handler the compiler gave; an error about a file is
  // placed at its name.
  void include(Program& p) {
    advance();
    for (;;) {
      if (tok_.kind != Tok::Chars) {
        diags_.error(tok_.pos, "expected a file name in quotes in $INCLUDE");
        recoverTopLevel();
        return;
      }
      // The name's bytes as the source has them (a name in UTF-8 stays
      // so), unless it is written with escapes.
      const std::string_view raw = tok_.end >= tok_.begin + 2 && src_[tok_.end - 1] == '\''
                                       ? src_.substr(tok_.begin + 1, tok_.end - tok_.begin - 2)
                                       : std::string_view("\\");
      const std::string name = raw.find('\\') == std::string_view::npos ? std::string(raw) : tok_.text;
      const Pos at = tok_.pos;
      advance();
      const bool last = tok_.kind != Tok::Comma;
      if (last && tok_.kind != Tok::Semicolon) {
        diags_.error(tok_.pos, "expected ',' or ';' in $INCLUDE");
        recoverTopLevel();
        return;
      }
      advance();
      if (!shared_.includes) {
        diags_.error(at, "$INCLUDE cannot read files here");
      } else {
        shared_.includes->include(name, at, p);
      }
      if (last || diags_.stopped) return;
    }
  }

  // A token that may begin a sentence.
  bool startsSentence() {
    switch (tok_.kind) {
      case Tok::Equals:
      case Tok::Chars:
      case Tok::Number:
      case Tok::Var:
      case Tok::LParen: return true;
      case Tok::Name: return peek() != Tok::LBrace;
      default: return false;
    }
  }

  void function(Program& p, bool entry, Pos at) {
    if (!spend(at)) return;
    Function f;
    f.name = tok_.text;
    f.pos = entry ? at : tok_.pos;
    f.namePos = tok_.pos;
    f.entry = entry;
    advance();
    f.bodyPos = tok_.pos;
    if (tok_.kind == Tok::LBrace) {
      advance();
      body(f, true);
    } else {
      diags_.error(prevEndPos_, "expected '{' after the function name " + f.name);
      // Sentences after the name: the body without its '{', read for its
      // end but reported no further.
      if (startsSentence()) {
        body(f, false);
      } else {
        recoverTopLevel();
      }
    }
    p.functions.push_back(std::move(f));
  }

  void body(Function& f, bool braced) {
    for (;;) {
      if (tok_.kind == Tok::RBrace) {
        advance();
        return;
      }
      if (tok_.kind == Tok::Semicolon) {  // an empty sentence: tolerated
        advance();
        continue;
      }
      if (tok_.kind == Tok::End || startsDefinition()) {
        // A comment not closed took the '}' with the rest of the source.
        if (braced && !(tok_.kind == Tok::End && lexer_.endSwallowed())) {
          diags_.error(prevEndPos_, "expected '}' at the end of function " + f.name, 1,
                       {{f.bodyPos, 1, "to match this '{'"}});
        }
        return;
      }
      if (tok_.kind == Tok::LBrace) {
        if (braced) diags_.error(tok_.pos, "unexpected '{' inside function " + f.name);
        advance();
        continue;
      }
      if (sentence(f, !braced) == Stop::SwallowedBrace) return;
    }
  }

  // ---- sentences ----

  // Where reading a list of items stopped.
  enum class Stop {
    Equals,          // at the '=' after a pattern
    Semicolon,       // at the ';' after a sentence
    FunctionEnd,     // at '}', the end of the source or the start of a definition
    Rewound,         // back at the start of the next sentence: a ';' was missing
    Swallowed,       // a literal not closed took the sentence's ';' with its line
    SwallowedBrace,  // or the function's '}'
    Comma,           // at the ',' after a pattern: a condition follows
    Colon,           // at the ':' after a condition's expression
  };

  // Reads one sentence; `quiet`: report none of its errors.
  Stop sentence(Function& f, bool quiet) {
    damaged_ = quiet;
    reportedSeen_ = false;
    const size_t errorsBefore = diags_.entries.size();
    Sentence s;
    s.pos = tok_.pos;
    const size_t begin = tok_.begin;
    const Stop stop = spend(s.pos) ? readSentence(s) : Stop::FunctionEnd;
    if (damaged_ || reportedSeen_ || diags_.entries.size() != errorsBefore) return stop;
    // The sentence's text on one line, for the listing.
    bool blank = false;
    for (size_t i = begin; i < prevEnd_; ++i) {
      const char c = src_[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        blank = true;
        continue;
      }
      if (blank && !s.text.empty()) s.text += ' ';
      blank = false;
      s.text += c;
    }
    f.sentences.push_back(std::move(s));
    return stop;
  }

  Stop readSentence(Sentence& s) {
    ItemList pattern(s.pattern, ListKind::Pattern);
    Stop p = items(pattern);
    s.patternEnd = s.pattern.empty() ? tok_.pos : prevEndPos_;
    int order = 0;
    numberItems(s.pattern, order);
    // The conditions: ", expression : pattern", each pattern ending at the
    // next ',' or the '='; or ", expression : { sentences }" at the end.
    while (p == Stop::Comma) {
      Condition c;
      c.pos = tok_.pos;
      advance();
      ItemList expr(c.expr, ListKind::Expression);
      const Stop e = items(expr);
      if (e != Stop::Colon) {
        if (e == Stop::Semicolon || e == Stop::FunctionEnd || e == Stop::Equals) {
          syntaxError(c.pos, "a ',' after a pattern starts a condition, ', expression : pattern'; this one has no ':'",
                      1, {{prevEndPos_, 1, "the condition's expression ends here"}});
        }
        if (e == Stop::Equals) {
          std::vector<Item> rest;
          ItemList result(rest, ListKind::Result);
          advance();
          return items(result);
        }
        return e;
      }
      c.colonPos = tok_.pos;
      advance();
      if (tok_.kind == Tok::LBrace) {
        c.block = true;
        c.bodyPos = tok_.pos;
        const Stop b = block(c);
        s.conditions.push_back(std::move(c));
        return b;
      }
      ItemList cp(c.pattern, ListKind::Pattern);
      p = items(cp);
      order = 0;
      numberItems(c.pattern, order);
      s.conditions.push_back(std::move(c));
    }
    if (p != Stop::Equals) {
      if (p == Stop::Semicolon || p == Stop::FunctionEnd) {
        syntaxError(prevEndPos_, "expected '=' after the pattern");
      }
      return p;
    }
    ItemList result(s.result, ListKind::Result);
    result.equalsPos = tok_.pos;
    advance();
    return items(result);
  }

  // A block, from its '{' to its '}', and what must follow it: the end of
  // the sentence. Blocks nest by recursion here and in the passes after
  // the parse, so their depth is bounded: past kMaxBlockNesting the
  // compilation stops.
  Stop block(Condition& c) {
    struct Level {
      int& depth;
      explicit Level(int& d) : depth(++d) {}
      ~Level() { --depth; }
    } level(blockDepth_);
    if (blockDepth_ > kMaxBlockNesting) {
      diags_.stop(c.bodyPos, "blocks nested more than " + std::to_string(kMaxBlockNesting) +
                                 " deep; compilation stopped");
      tok_.kind = Tok::End;
      return Stop::FunctionEnd;
    }
    advance();  // '{'
    for (;;) {
      if (tok_.kind == Tok::RBrace) {
        advance();
        break;
      }
      if (tok_.kind == Tok::Semicolon) {
        advance();
        continue;
      }
      if (tok_.kind == Tok::End || startsDefinition()) {
        if (!(tok_.kind == Tok::End && lexer_.endSwallowed())) {
          syntaxError(prevEndPos_, "expected '}' at the end of the block", 1, {{c.bodyPos, 1, "to match this '{'"}});
        }
        return Stop::FunctionEnd;
      }
      Sentence inner;
      inner.pos = tok_.pos;
      if (!spend(inner.pos)) return Stop::FunctionEnd;
      const Stop stop = readSentence(inner);
      c.sentences.push_back(std::move(inner));
      if (stop == Stop::Semicolon) {
        advance();
      } else if (stop == Stop::SwallowedBrace) {
        break;
      } else if (stop == Stop::FunctionEnd && tok_.kind != Tok::RBrace) {
        if (!(tok_.kind == Tok::End && lexer_.endSwallowed())) {
          syntaxError(prevEndPos_, "expected '}' at the end of the block", 1, {{c.bodyPos, 1, "to match this '{'"}});
        }
        return Stop::FunctionEnd;
      }
    }
    if (c.sentences.empty() && !damaged_) {
      syntaxError(c.bodyPos, "a block without sentences matches nothing: every run that reaches it stops", 1);
    }
    switch (tok_.kind) {
      case Tok::Semicolon: return Stop::Semicolon;
      case Tok::RBrace:
      case Tok::End: return Stop::FunctionEnd;
      default:
        if (startsDefinition()) return Stop::FunctionEnd;
    }
    syntaxError(prevEndPos_, "expected ';' after the block that ends here");
    std::vector<Item> rest;
    ItemList tail(rest, ListKind::Result);
    return items(tail);
  }

  void syntaxError(Pos pos, std::string message, int width = 1, std::vector<Note> notes = {}) {
    if (!damaged_) diags_.error(pos, std::move(message), width, std::move(notes));
    damaged_ = true;
  }

  // A new item of the given kind at the current token.
  Item itemHere(ItemKind kind) const {
    Item i;
    i.kind = kind;
    i.pos = tok_.pos;
    return i;
  }

  enum class ListKind { Pattern, Result, Expression };

  // A list of items being read: the brackets and calls open in it, each
  // with its inside read so far, on a stack of its own, not on the
  // thread's stack.
  struct ItemList {
    struct Open {
      Item item;  // a Paren or a Call
      Tok close;  // the token that closes it
    };
    // A token of a result that begins its line and may begin the next
    // sentence's pattern, with the brackets open before it.
    struct LineStart {
      Mark at;
      size_t depth;
    };
    ItemList(std::vector<Item>& into, ListKind k)
        : top(into), pattern(k == ListKind::Pattern), expression(k == ListKind::Expression) {}
    std::vector<Item>& top;
    bool pattern;
    bool expression;  // a condition's, which ends at its ':'

    std::vector<Open> open;
    std::vector<LineStart> lineStarts;
    Pos equalsPos;   // a result's: the '=' before it
    int owedParens = 0;  // brackets closed early: the ')' and '>' that still come for them
    int owedCalls = 0;
    // Where the next item goes.
    std::vector<Item>& out() { return open.empty() ? top : open.back().item.items; }
  };

  static bool mayBeginPattern(Tok kind) {
    return kind == Tok::Chars || kind == Tok::Number || kind == Tok::Name || kind == Tok::Var ||
           kind == Tok::LParen || kind == Tok::Equals;
  }

  // Reads items up to what ends the list.
  Stop items(ItemList& list) {
    for (;;) {
      if (!list.pattern && !list.expression && tok_.pos.line > prevEndPos_.line && mayBeginPattern(tok_.kind)) {
        // An earlier start at the same depth is never gone back to: this
        // one is closed no later than it.
        if (!list.lineStarts.empty() && list.lineStarts.back().depth == list.open.size()) list.lineStarts.pop_back();
        list.lineStarts.push_back({mark(), list.open.size()});
      }
      switch (tok_.kind) {
        case Tok::Chars: charItems(list); break;
        case Tok::Number: symbolItem(list, ItemKind::Number); break;
        case Tok::Name:
          if (peek() == Tok::LBrace) return listEnd(list, "the function ends here");
          symbolItem(list, ItemKind::Name);
          break;
        case Tok::Var: varItem(list); break;
        case Tok::LParen: openParen(list); break;
        case Tok::LCall: openCall(list); break;
        case Tok::RParen:
        case Tok::RCall: closeBracket(list); break;
        case Tok::Equals:
          if (list.pattern) {
            closeAll(list, "the pattern ends here");
            return Stop::Equals;
          }
          if (list.expression) return listEnd(list, "the condition ends here");
          if (secondEquals(list)) return Stop::Rewound;
          break;
        case Tok::Comma:
          if (list.pattern) {
            closeAll(list, "the pattern ends here");
            return Stop::Comma;
          }
          if (!list.expression && !list.lineStarts.empty()) {
            // A line of the result that begins a pattern with a condition:
            // the ';' before it is missing.
            secondEquals(list);
            return Stop::Rewound;
          }
          syntaxError(tok_.pos, "unexpected ','");
          advance();
          break;
        case Tok::Colon:
          if (list.expression) {
            closeAll(list, "the expression ends here");
            return Stop::Colon;
          }
          if (!list.pattern && peek() == Tok::LBrace) {
            // `= <F ...> : { ... }`: a block written after '='.
            syntaxError(list.equalsPos, "a block follows ', expression :'; write ',' here, not '='", 1,
                        {{tok_.pos, 1, "the block's ':' is here"}});
            advance();
            Condition ignored;
            ignored.bodyPos = tok_.pos;
            block(ignored);
            break;
          }
          syntaxError(tok_.pos, "unexpected ':'");
          advance();
          break;
        case Tok::LBrace:
          if (!list.pattern && !list.expression) {
            misplacedBlock(list);
            break;
          }
          syntaxError(tok_.pos, "unexpected '{'");
          advance();
          break;
        case Tok::Semicolon: return listEnd(list, "the sentence ends here");
        case Tok::End:
          if (lexer_.endSwallowed()) damaged_ = true;
          return listEnd(list, "");
        case Tok::RBrace:
        case Tok::Entry:
        case Tok::Box:
        case Tok::Label:
        case Tok::Include:
        case Tok::Unknown: return listEnd(list, "the function ends here");
        default:
          syntaxError(tok_.pos, "unexpected " + describe(tok_), width(tok_));
          advance();
      }
      if (swallowed_) {
        const char c = swallowed_;
        swallowed_ = 0;
        return c == '}' ? Stop::SwallowedBrace : Stop::Swallowed;
      }
    }
  }

  // The list ends at ';', '}' or a definition: brackets still open are not
  // closed.
  Stop listEnd(ItemList& list, const char* where) {
    closeAll(list, where);
    if (tok_.kind == Tok::Equals) return Stop::Equals;
    return tok_.kind == Tok::Semicolon ? Stop::Semicolon : Stop::FunctionEnd;
  }

  // A block in a result, `= { ... }`: one error, and the block read to its
  // '}' for nothing.
  void misplacedBlock(ItemList& list) {
    const Pos at = tok_.pos;
    syntaxError(at, "a block follows ', expression :', not '='", 1,
                {{list.equalsPos, 1, "the sentence's '=' is here"}});
    Condition ignored;
    ignored.bodyPos = at;
    block(ignored);
  }

  static std::string notClosed(const Item& i) {
    return i.kind == ItemKind::Paren ? "'(' is not closed with ')'" : "'<' is not closed with '>'";
  }

  // Closes the innermost open bracket or call, its item going to the level
  // around it.
  static void popOpen(ItemList& list) {
    Item done = std::move(list.open.back().item);
    list.open.pop_back();
    list.out().push_back(std::move(done));
  }

  // At the end of a pattern or a sentence: the innermost bracket still open
  // is the error (a note says where the end is when it is on another line),
  // and every one is closed.
  void closeAll(ItemList& list, const char* where) {
    if (list.open.empty()) return;
    const Item& inner = list.open.back().item;
    std::vector<Note> notes;
    if (*where && tok_.pos.line != inner.pos.line) notes.push_back({tok_.pos, 1, where});
    syntaxError(inner.pos, notClosed(inner), 1, std::move(notes));
    while (!list.open.empty()) popOpen(list);
  }

  // A '=' in a result. When a line of the result may begin a pattern, the
  // sentence ended before it and its ';' is missing: reading goes back there
  // for the next sentence. Otherwise the '=' is one too many.
  bool secondEquals(ItemList& list) {
    if (!list.lineStarts.empty()) {
      const ItemList::LineStart& start = list.lineStarts.back();
      if (start.depth > 0) {
        syntaxError(list.open[start.depth - 1].item.pos, notClosed(list.open[start.depth - 1].item), 1,
                    {{start.at.prevEndPos, 1, "the sentence seems to end here"}});
      } else {
        syntaxError(start.at.prevEndPos, "expected ';' after the sentence that ends here");
      }
      rewind(start.at);
      return true;
    }
    syntaxError(tok_.pos, "a second '=' in a sentence; is a ';' missing before it?", 1,
                {{list.equalsPos, 1, "the sentence's '=' is here"}});
    advance();
    return false;
  }

  // Takes a literal; one not closed is reported already, and what its line
  // held after it is lost: the sentence is left as it is, and ends when the
  // literal took its ';' or '}'.
  void takeChars() {
    if (tok_.unclosed) {
      damaged_ = true;
      if (tok_.swallowed) swallowed_ = tok_.swallowed;
    }
    advance();
  }

  // One item for each character of the literal.
  void charItems(ItemList& list) {
    for (unsigned char c : tok_.text) {
      if (!spend(tok_.pos)) return;
      Item i = itemHere(ItemKind::Char);
      i.value = c;
      list.out().push_back(std::move(i));
    }
    takeChars();
  }

  // A number or a name.
  void symbolItem(ItemList& list, ItemKind kind) {
    if (!spend(tok_.pos)) return;
    Item i = itemHere(kind);
    if (kind == ItemKind::Number) {
      i.value = tok_.value;
    } else {
      i.name = tok_.text;
    }
    list.out().push_back(std::move(i));
    advance();
  }

  // A variable, with its restriction in a pattern.
  void varItem(ItemList& list) {
    if (!spend(tok_.pos)) return;
    Item i = itemHere(ItemKind::Var);
    i.type = tok_.type;
    i.name = tok_.text;
    advance();
    if (tok_.kind == Tok::Colon && !list.expression) {
      if (list.pattern) {
        restriction(i);
      } else {
        syntaxError(tok_.pos, "a restriction belongs to a variable of a pattern");
        advance();
        if (tok_.kind == Tok::Bang) advance();
        if (tok_.kind == Tok::Chars) takeChars();
      }
    }
    list.out().push_back(std::move(i));
  }

  void openParen(ItemList& list) {
    if (tooDeep(list.open.size())) return;
    if (!spend(tok_.pos)) return;
    Item i = itemHere(ItemKind::Paren);
    advance();
    list.open.push_back({std::move(i), Tok::RParen});
  }

  // '<' and what is called: a function name or an s-variable.
  void openCall(ItemList& list) {
    list.lineStarts.clear();  // the next sentence's pattern holds no call
    if (list.pattern) syntaxError(tok_.pos, "a call cannot stand in a pattern");
    if (tooDeep(list.open.size())) return;
    if (!spend(tok_.pos)) return;
    Item i = itemHere(ItemKind::Call);
    advance();
    if (tok_.kind == Tok::Name && peek() != Tok::LBrace) {
      if (!spend(tok_.pos)) return;
      i.name = tok_.text;
      Item head = itemHere(ItemKind::Name);
      head.name = tok_.text;
      i.items.push_back(std::move(head));
      advance();
    } else if (tok_.kind == Tok::Var && tok_.type == 's') {
      if (!spend(tok_.pos)) return;
      Item head = itemHere(ItemKind::Var);
      head.type = 's';
      head.name = tok_.text;
      i.items.push_back(std::move(head));
      advance();
    } else {
      syntaxError(tok_.pos, "a call begins with a function name or an s-variable", width(tok_));
    }
    list.open.push_back({std::move(i), Tok::RCall});
  }

  // ')' or '>'. When it closes a bracket or call around the innermost one,
  // that innermost one is not closed: the error, and the closer it lacks,
  // when it comes later in the sentence, is taken as misplaced.
  void closeBracket(ItemList& list) {
    const Tok kind = tok_.kind;
    const bool paren = kind == Tok::RParen;
    size_t k = list.open.size();
    while (k > 0 && list.open[k - 1].close != kind) --k;
    if (k == 0) {
      int& owed = paren ? list.owedParens : list.owedCalls;
      if (owed > 0) {
        --owed;
      } else {
        syntaxError(tok_.pos, paren ? "')' without '('" : "'>' without '<'");
      }
      advance();
      return;
    }
    if (k < list.open.size()) {
      const Item& inner = list.open.back().item;
      syntaxError(inner.pos, notClosed(inner), 1,
                  {{tok_.pos, 1, paren ? "this ')' closes the '(' around it" : "this '>' closes the '<' around it"}});
      while (list.open.size() > k) {
        ++(list.open.back().close == Tok::RParen ? list.owedParens : list.owedCalls);
        popOpen(list);
      }
    }
    advance();
    popOpen(list);
    // A line that began inside what is closed now begins no pattern.
    while (!list.lineStarts.empty() && list.lineStarts.back().depth > list.open.size()) list.lineStarts.pop_back();
  }

  bool tooDeep(size_t depth) {
    if (depth < kMaxNesting) return false;
    syntaxError(tok_.pos, "brackets and calls nested more than 1000 deep");
    advance();
    return true;
  }

  void restriction(Item& var) {
    Restriction r;
    r.pos = tok_.pos;
    if (!spend(r.pos)) return;
    advance();  // ':'
    if (tok_.kind == Tok::Bang) {
      r.exclude = true;
      advance();
    }
    if (tok_.kind != Tok::Chars) {
      syntaxError(tok_.pos, "expected characters in quotes after ':'", width(tok_));
      return;
    }
    // One literal: characters after it belong to the pattern.
    for (char c : tok_.text) {
      if (r.chars.find(c) == std::string::npos) r.chars += c;
    }
    takeChars();
    var.restrictions.push_back(std::move(r));
  }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::LBrace: return "'{'";
      case Tok::Comma: return "','";
      case Tok::Colon: return "':'";
      case Tok::Bang: return "'!'";
      default: return "token";
    }
  }

  std::string_view src_;
  Lexer lexer_;
  Diagnostics& diags_;
  ParseShared& shared_;
  std::vector<Token> next_;       // the current token as read, and the one after it once peeked at
  std::set<size_t> reportedAt_;  // where the tokens start that came with an error of the lexer
  Token tok_;
  size_t prevEnd_ = 0;      // the end of the token before the current one
  Pos prevEndPos_;
  bool damaged_ = false;       // the sentence has had its syntax error
  bool reportedSeen_ = false;  // a token of the sentence came with an error of the lexer
  char swallowed_ = 0;         // what a literal not closed took: ';', '}' or nothing
  static constexpr size_t kMaxNesting = 1000;
  static constexpr int kMaxBlockNesting = 100;
  int blockDepth_ = 0;  // blocks being read
  static constexpr int kMaxUnits = 2 * kMaxProgramLength;
};

}  // namespace

Item::~Item() {
  if (items.empty()) return;
  try {
    // Each item taken off the list hands its inside to the list, so every
    // item is freed with an empty inside.
    std::vector<Item> pending = std::move(items);
    while (!pending.empty()) {
      Item last = std::move(pending.back());
      pending.pop_back();
      for (Item& inner : last.items) {
        if (!inner.items.empty()) pending.push_back(std::move(inner));
      }
    }
  } catch (...) {
    // Out of memory for the list: what is left is freed the ordinary way.
  }
}

std::vector<SourceToken> tokenize(std::string_view source, int file) {
  Diagnostics quiet;  // the errors of the lexer are the parser's to say
  Lexer lexer(source, file, quiet);
  std::vector<SourceToken> out;
  lexer.keepComments(&out);
  for (;;) {
    const Token t = lexer.next();
    if (t.kind == Tok::End) return out;
    quiet.entries.clear();  // nothing of them is kept: any length of text is read
    SourceToken s;
    s.begin = t.begin;
    s.end = t.end;
    s.pos = t.pos;
    s.endPos = t.endPos;
    s.type = t.type;
    s.text = t.text;
    s.unclosed = t.unclosed;
    switch (t.kind) {
      case Tok::Name: s.kind = TokenKind::Name; break;
      case Tok::Var: s.kind = TokenKind::Variable; break;
      case Tok::Entry:
      case Tok::Box:
      case Tok::Label:
      case Tok::Include:
      case Tok::Unknown:
        s.kind = TokenKind::Directive;
        s.text = std::string(source.substr(t.begin + 1, t.end - t.begin - 1));
        break;
      case Tok::Number: s.kind = TokenKind::Number; break;
      case Tok::Chars: s.kind = TokenKind::Chars; break;
      case Tok::Bad: s.kind = TokenKind::Bad; s.text = std::string(source.substr(t.begin, t.end - t.begin)); break;
      default:
        s.kind = TokenKind::Punct;
        s.text = std::string(source.substr(t.begin, 1));
    }
    out.push_back(std::move(s));
  }
}

Program parseProgram(std::string_view source, Diagnostics& diags) {
  Program p;
  ParseShared shared;
  Parser(source, 0, diags, shared).program(p);
  return p;
}

void parseFile(std::string_view source, int file, Program& program, Diagnostics& diags, ParseShared& shared) {
  Parser(source, file, diags, shared).program(program);
}

}  // namespace refrun::compiler
