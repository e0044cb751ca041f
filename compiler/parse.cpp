// The lexer and the parser of the source language.
#include <cctype>
#include <string>
#include <utility>

#include "compiler/program.h"
#include "core/limits.h"
#include "tools/text_bytes.h"

namespace refrun::compiler {

namespace {

// Unicode code points of the bytes 0x80 to 0xFF of code page 866.
constexpr unsigned kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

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
  size_t begin = 0;  // source offsets of the token's text
  size_t end = 0;
  std::string text;  // Name: the name; Var: the index; Chars: the bytes
  char type = 0;     // Var
  int value = 0;     // Number
};

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

class Lexer {
 public:
  Lexer(std::string_view src, int file, Diagnostics& diags) : src_(src), diags_(diags), file_(file) {}

  Token next() {
    skipBlanks();
    Token t;
    t.pos = here();
    t.begin = at_;
    if (at_ >= src_.size()) {
      t.kind = Tok::End;
      t.end = at_;
      return t;
    }
    const char c = src_[at_];
    if (isNameStart(c)) {
      std::string word;
      while (at_ < src_.size() && isNameChar(src_[at_])) word += take();
      if (word.size() == 1 && (c == 's' || c == 't' || c == 'e' || c == 'v') && peek() == '.') {
        take();
        t.kind = Tok::Var;
        t.type = c;
        while (at_ < src_.size() && isNameChar(src_[at_])) t.text += take();
        if (t.text.empty()) diags_.error(t.pos, std::string("a variable needs an index after '") + c + ".'");
      } else {
        t.kind = Tok::Name;
        t.text = word;
      }
    } else if (c == '$') {
      take();
      std::string word;
      while (at_ < src_.size() && isNameChar(src_[at_])) word += take();
      if (word == "ENTRY") {
        t.kind = Tok::Entry;
      } else if (word == "BOX") {
        t.kind = Tok::Box;
      } else if (word == "LABEL") {
        t.kind = Tok::Label;
      } else if (word == "INCLUDE") {
        t.kind = Tok::Include;
      } else {
        diags_.error(t.pos, "unknown directive $" + word + " (known: $ENTRY, $BOX, $LABEL, $INCLUDE)");
        t.kind = Tok::Unknown;
      }
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && at_ + 1 < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at_ + 1])))) {
      number(t);
    } else if (c == '\'') {
      chars(t);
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
          // Skip the rest of a multi-byte character too.
          while (at_ < src_.size() && (static_cast<unsigned char>(src_[at_]) & 0xC0) == 0x80) take();
          std::string shown(src_.substr(t.begin, at_ - t.begin));
          if (c == '"') shown = "\" (characters are written in single quotes)";
          diags_.error(t.pos, "unexpected character " + shown);
          t.kind = Tok::Bad;
        }
      }
    }
    t.end = at_;
    return t;
  }

 private:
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
        while (at_ < src_.size() && src_[at_] != '\n') take();
      } else if (c == '/' && at_ + 1 < src_.size() && src_[at_ + 1] == '*') {
        const Pos start = here();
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
        if (!closed) diags_.error(start, "comment not closed with */");
      } else {
        break;
      }
    }
  }

  void number(Token& t) {
    t.kind = Tok::Number;
    std::string digits;
    if (peek() == '-') digits += take();
    while (at_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at_]))) digits += take();
    if (at_ < src_.size() && isNameChar(src_[at_]) && src_[at_] != '-') {
      while (at_ < src_.size() && isNameChar(src_[at_])) digits += take();
      diags_.error(t.pos, "bad number " + digits);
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
      diags_.error(t.pos, "number " + digits + " does not fit in 16 bits (-32768 to 32767)");
      return;
    }
    t.value = static_cast<int>(v);
  }

  // The length of the UTF-8 sequence at at_ and its code point, or 0 when
  // the bytes there are no well-formed sequence.
  size_t utf8(unsigned& code) const {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(src_[at_ + i]); };
    const unsigned c0 = b(0);
    size_t n = c0 >= 0xF0 && c0 < 0xF8 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC2 ? 2 : 0;
    if (n == 0 || at_ + n > src_.size()) return 0;
    code = c0 & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
      if ((b(i) & 0xC0) != 0x80) return 0;
      code = (code << 6) | (b(i) & 0x3Fu);
    }
    return n;
  }

  void chars(Token& t) {
    t.kind = Tok::Chars;
    take();  // the opening quote
    for (;;) {
      if (at_ >= src_.size() || src_[at_] == '\n') {
        diags_.error(t.pos, "character literal not closed with '");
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
              diags_.error(p, "\\x needs two hexadecimal digits");
            } else {
              take();
              take();
              t.text += static_cast<char>(h * 16 + l);
            }
            break;
          }
          default:
            diags_.error(p, std::string("unknown escape \\") + (e == '\n' || e == '\0' ? std::string() : std::string(1, e)) +
                                " (known: \\n \\t \\r \\\\ \\' \\\" \\xHH)");
            if (e == '\n') return;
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
          const int byte = cp866Byte(code);
          if (byte < 0) {
            diags_.error(p, "character U+" + hex4(code) + " has no code page 866 byte");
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
};

class Parser {
 public:
  Parser(std::string_view src, int file, Diagnostics& diags, ParseShared& shared)
      : src_(src), lexer_(src, file, diags), diags_(diags), shared_(shared) {
    advance();
  }

  void program(Program& p) {
    while (tok_.kind != Tok::End) {
      if (tok_.kind == Tok::Entry) {
        const Pos at = tok_.pos;
        advance();
        if (tok_.kind != Tok::Name) {
          diags_.error(tok_.pos, "expected a function name after $ENTRY");
          recoverTopLevel();
          continue;
        }
        function(p, true, at);
      } else if (tok_.kind == Tok::Box || tok_.kind == Tok::Label) {
        declaration(tok_.kind == Tok::Box ? p.boxes : p.labels, tok_.kind == Tok::Box ? "$BOX" : "$LABEL");
      } else if (tok_.kind == Tok::Name) {
        function(p, false, tok_.pos);
      } else if (tok_.kind == Tok::Include) {
        include(p);
      } else if (tok_.kind == Tok::Unknown) {
        advance();
        recoverTopLevel();
      } else {
        diags_.error(tok_.pos, "expected a function definition, $ENTRY, $BOX, $LABEL or $INCLUDE");
        recoverTopLevel();
      }
    }
  }

 private:
  // After the diagnostics have stopped, every token is the end.
  void advance() {
    prevEnd_ = tok_.end;
    do {
      tok_ = lexer_.next();
    } while (tok_.kind == Tok::Bad && !diags_.stopped);
    if (diags_.stopped) tok_.kind = Tok::End;
  }

  // Counts one more unit of the program: an item, a restriction, a
  // sentence, a function or a declared name. Each of them takes at least
  // half a byte of the image (an item at least one byte, but for the e.x of
  // a pattern "( e.x )", which shares the one byte that skips the
  // brackets), so a program of more than twice kMaxProgramLength units
  // cannot load, and reading it stops there, before it takes memory in
  // proportion.
  bool spend(Pos at) {
    if (++shared_.units <= kMaxUnits) return true;
    diags_.stop(at, "the program grows past the " + std::to_string(kMaxProgramLength) +
                        " bytes refrun loads here; compilation stopped");
    tok_.kind = Tok::End;
    return false;
  }

  // After an error outside any function: skip to what can start a definition.
  void recoverTopLevel() {
    int depth = 0;
    while (tok_.kind != Tok::End) {
      if (tok_.kind == Tok::LBrace) ++depth;
      if (tok_.kind == Tok::RBrace) {
        advance();
        if (--depth <= 0) return;
        continue;
      }
      if (depth == 0 && (tok_.kind == Tok::Entry || tok_.kind == Tok::Box || tok_.kind == Tok::Label ||
                         tok_.kind == Tok::Include)) {
        return;
      }
      if (depth == 0 && tok_.kind == Tok::Semicolon) {
        advance();
        return;
      }
      advance();
    }
  }

  void declaration(std::vector<Declared>& into, const char* what) {
    advance();
    for (;;) {
      if (tok_.kind != Tok::Name) {
        diags_.error(tok_.pos, std::string("expected a name in ") + what);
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
      diags_.error(tok_.pos, std::string("expected ',' or ';' in ") + what);
      recoverTopLevel();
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

  void function(Program& p, bool entry, Pos at) {
    if (!spend(at)) return;
    Function f;
    f.name = tok_.text;
    f.pos = entry ? at : tok_.pos;
    f.namePos = tok_.pos;
    f.entry = entry;
    advance();
    if (tok_.kind != Tok::LBrace) {
      diags_.error(tok_.pos, "expected '{' after the function name " + f.name);
      recoverTopLevel();
      p.functions.push_back(std::move(f));
      return;
    }
    advance();
    while (tok_.kind != Tok::RBrace && tok_.kind != Tok::End) {
      if (tok_.kind == Tok::Semicolon) {  // an empty sentence: tolerated
        advance();
        continue;
      }
      if (!sentence(f)) {
        // Skip to the end of the sentence or of the function.
        while (tok_.kind != Tok::Semicolon && tok_.kind != Tok::RBrace && tok_.kind != Tok::End) {
          if (tok_.kind == Tok::Entry || tok_.kind == Tok::Box || tok_.kind == Tok::Label) break;
          advance();
        }
        if (tok_.kind == Tok::Entry || tok_.kind == Tok::Box || tok_.kind == Tok::Label) break;
        if (tok_.kind == Tok::Semicolon) advance();
        continue;
      }
      if (tok_.kind == Tok::Semicolon) {
        advance();
      } else if (tok_.kind != Tok::RBrace) {
        diags_.error(tok_.pos, "expected ';' or '}' after a sentence");
      }
    }
    if (tok_.kind == Tok::RBrace) {
      advance();
    } else {
      diags_.error(tok_.pos, "function " + f.name + " is not closed with '}'");
    }
    p.functions.push_back(std::move(f));
  }

  bool sentence(Function& f) {
    Sentence s;
    s.pos = tok_.pos;
    if (!spend(s.pos)) return false;
    const size_t begin = tok_.begin;
    if (!items(s.pattern, true, Tok::Equals)) return false;
    int order = 0;
    numberItems(s.pattern, order);
    if (tok_.kind != Tok::Equals) {
      diags_.error(tok_.pos, "expected '=' after the pattern");
      return false;
    }
    advance();
    if (!items(s.result, false, Tok::Semicolon)) return false;
    if (tok_.kind != Tok::Semicolon && tok_.kind != Tok::RBrace) {
      diags_.error(tok_.pos, "expected ';' or '}' after a sentence");
      return false;
    }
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
    return true;
  }

  // A new item of the given kind at the current token.
  Item itemHere(ItemKind kind) const {
    Item i;
    i.kind = kind;
    i.pos = tok_.pos;
    return i;
  }

  // What reading one more token of a list of items came to.
  enum class Next { More, Finished, Failed };

  // A list of items being read: the brackets and calls open in it, each
  // with its inside read so far, on a stack of its own, not on the
  // thread's stack.
  struct ItemList {
    struct Open {
      Item item;  // a Paren or a Call
      Tok close;  // the token that closes it
    };
    std::vector<Item>& top;
    bool pattern;
    Tok stop;  // the token that ends the list
    std::vector<Open> open;
    // Where the next item goes.
    std::vector<Item>& out() { return open.empty() ? top : open.back().item.items; }
  };

  // Reads items up to a token that ends the list. Returns false after an
  // error that needs recovery.
  bool items(std::vector<Item>& top, bool pattern, Tok stop) {
    ItemList list{top, pattern, stop, {}};
    for (;;) {
      const Next next = item(list);
      if (next != Next::More) return next == Next::Finished;
    }
  }

  Next item(ItemList& list) {
    switch (tok_.kind) {
      case Tok::Chars: return charItems(list);
      case Tok::Number: return symbolItem(list, ItemKind::Number);
      case Tok::Name: return symbolItem(list, ItemKind::Name);
      case Tok::Var: return varItem(list);
      case Tok::LParen: return openParen(list);
      case Tok::LCall: return openCall(list);
      case Tok::RParen:
      case Tok::RCall: return closeBracket(list);
      case Tok::Equals: return equalsSign(list);
      case Tok::Semicolon:
      case Tok::RBrace:
      case Tok::End: return listEnd(list);
      default:
        diags_.error(tok_.pos, "unexpected " + describe(tok_));
        return Next::Failed;
    }
  }

  // One item for each character of the literal.
  Next charItems(ItemList& list) {
    for (unsigned char c : tok_.text) {
      if (!spend(tok_.pos)) return Next::Failed;
      Item i = itemHere(ItemKind::Char);
      i.value = c;
      list.out().push_back(std::move(i));
    }
    advance();
    return Next::More;
  }

  // A number or a name.
  Next symbolItem(ItemList& list, ItemKind kind) {
    if (!spend(tok_.pos)) return Next::Failed;
    Item i = itemHere(kind);
    if (kind == ItemKind::Number) {
      i.value = tok_.value;
    } else {
      i.name = tok_.text;
    }
    list.out().push_back(std::move(i));
    advance();
    return Next::More;
  }

  // A variable, with its restrictions in a pattern.
  Next varItem(ItemList& list) {
    if (!spend(tok_.pos)) return Next::Failed;
    Item i = itemHere(ItemKind::Var);
    i.type = tok_.type;
    i.name = tok_.text;
    advance();
    if (tok_.kind == Tok::Colon) {
      if (!list.pattern) {
        diags_.error(tok_.pos, "a restriction belongs to a variable of a pattern");
        return Next::Failed;
      }
      if (!restriction(i)) return Next::Failed;
    }
    list.out().push_back(std::move(i));
    return Next::More;
  }

  Next openParen(ItemList& list) {
    if (tooDeep(list.open.size()) || !spend(tok_.pos)) return Next::Failed;
    Item i = itemHere(ItemKind::Paren);
    advance();
    list.open.push_back({std::move(i), Tok::RParen});
    return Next::More;
  }

  // '<' and what is called: a function name or an s-variable.
  Next openCall(ItemList& list) {
    if (list.pattern) {
      diags_.error(tok_.pos, "a call cannot stand in a pattern");
      return Next::Failed;
    }
    if (tooDeep(list.open.size()) || !spend(tok_.pos)) return Next::Failed;
    Item i = itemHere(ItemKind::Call);
    advance();
    if (tok_.kind == Tok::Name) {
      if (!spend(tok_.pos)) return Next::Failed;
      i.name = tok_.text;
      i.value = 0;
      Item head = itemHere(ItemKind::Name);
      head.name = tok_.text;
      i.items.push_back(std::move(head));
      advance();
    } else if (tok_.kind == Tok::Var && tok_.type == 's') {
      if (!spend(tok_.pos)) return Next::Failed;
      Item head = itemHere(ItemKind::Var);
      head.type = 's';
      head.name = tok_.text;
      i.items.push_back(std::move(head));
      advance();
    } else {
      diags_.error(tok_.pos, "a call begins with a function name or an s-variable");
      return Next::Failed;
    }
    list.open.push_back({std::move(i), Tok::RCall});
    return Next::More;
  }

  // ')' or '>': closes what is open, or ends the list where it is the
  // list's own end.
  Next closeBracket(ItemList& list) {
    const bool paren = tok_.kind == Tok::RParen;
    if (list.open.empty() ? list.stop == tok_.kind : list.open.back().close == tok_.kind) {
      if (list.open.empty()) return Next::Finished;
      advance();
      Item done = std::move(list.open.back().item);
      list.open.pop_back();
      list.out().push_back(std::move(done));
      return Next::More;
    }
    diags_.error(tok_.pos, paren ? "')' without '('" : "'>' without '<'");
    return Next::Failed;
  }

  Next equalsSign(ItemList& list) {
    if (list.open.empty() && list.stop == Tok::Equals) return Next::Finished;
    diags_.error(tok_.pos, list.pattern || !list.open.empty() || list.stop != Tok::Semicolon ? "unexpected '='"
                                                                                            : "a sentence has one '='");
    return Next::Failed;
  }

  // ';', '}' or the end of the text. The caller reports what is missing at
  // the top level.
  Next listEnd(ItemList& list) {
    if (list.open.empty()) return Next::Finished;
    if (!diags_.stopped) {
      const Item& unclosed = list.open.back().item;
      diags_.error(unclosed.pos, unclosed.kind == ItemKind::Paren ? "'(' is not closed with ')'"
                                                                  : "'<' is not closed with '>'");
    }
    return Next::Failed;
  }

  bool tooDeep(size_t depth) {
    if (depth < kMaxNesting) return false;
    diags_.error(tok_.pos, "brackets and calls nested more than 1000 deep");
    return true;
  }

  // Reading order of a pattern's items, by which open variables are taken
  // from left to right: each item, then the inside of its brackets.
  static void numberItems(std::vector<Item>& items, int& order) {
    std::vector<std::pair<std::vector<Item>*, size_t>> levels{{&items, 0}};
    while (!levels.empty()) {
      auto& [list, next] = levels.back();
      if (next == list->size()) {
        levels.pop_back();
        continue;
      }
      Item& i = (*list)[next++];
      i.order = order++;
      if (i.kind == ItemKind::Paren) levels.push_back({&i.items, 0});
    }
  }

  bool restriction(Item& var) {
    Restriction r;
    r.pos = tok_.pos;
    if (!spend(r.pos)) return false;
    advance();  // ':'
    if (tok_.kind == Tok::Bang) {
      r.exclude = true;
      advance();
    }
    if (tok_.kind != Tok::Chars) {
      diags_.error(tok_.pos, "expected characters in quotes after ':'");
      return false;
    }
    // One literal: characters after it belong to the pattern.
    for (char c : tok_.text) {
      if (r.chars.find(c) == std::string::npos) r.chars += c;
    }
    advance();
    var.restrictions.push_back(std::move(r));
    return true;
  }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::Entry: return "$ENTRY";
      case Tok::Box: return "$BOX";
      case Tok::Label: return "$LABEL";
      case Tok::Include: return "$INCLUDE";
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
  Token tok_;
  size_t prevEnd_ = 0;
  static constexpr size_t kMaxNesting = 1000;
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

int cp866Byte(unsigned codePoint) {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  for (int i = 0; i < 128; ++i) {
    if (kCp866High[i] == codePoint) return 0x80 + i;
  }
  return -1;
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
