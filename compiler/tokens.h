// The tokens of a source text as the compiler's lexer reads them, with the
// comments between them: what the formatter and the language server work
// from, so that they read the language exactly as the parser does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/program.h"

namespace refrun::compiler {

enum class TokenKind {
  Name,       // a name; text is the name
  Variable,   // s.x t.x e.x v.x; type is 's', 't', 'e' or 'v', text the index
  Directive,  // $ENTRY $BOX $LABEL $INCLUDE, or one not known; text is the word after '$'
  Number,
  Chars,      // '...'; text is the bytes it stands for
  Punct,      // one of { } ( ) < > ; = , : !; text is the character
  Comment,    // /* ... */ or // ... (without the line end)
  Bad,        // characters that start no token
};

struct SourceToken {
  TokenKind kind = TokenKind::Bad;
  size_t begin = 0;  // offsets of its bytes in the source
  size_t end = 0;
  Pos pos;           // line and column (in characters) of its first byte
  Pos endPos;        // just after it
  char type = 0;     // Variable
  std::string text;
  bool unclosed = false;  // Chars not closed on its line, a comment not closed with */
  std::string_view in(std::string_view source) const { return source.substr(begin, end - begin); }
  bool is(char punct) const { return kind == TokenKind::Punct && text.size() == 1 && text[0] == punct; }
};

// Every token and comment of the text, in order. Any text can be read:
// what the lexer reports as an error comes as it is (a Bad token, an
// unclosed literal or comment).
std::vector<SourceToken> tokenize(std::string_view source, int file = 0);

}  // namespace refrun::compiler
