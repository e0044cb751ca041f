// What the language server knows of one source text: its tokens, the
// definitions and declarations it makes, the sentences its variables live
// in and the files it includes, all read from the compiler's lexer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/tokens.h"
#include "lsp/text_position.h"

namespace refrun::lsp {

struct Definition {
  enum Kind { Function, Box, Label };
  Kind kind = Function;
  std::string name;
  size_t token = 0;    // the name's token
  size_t start = 0;    // the first token of the definition ($ENTRY or the name)
  size_t end = 0;      // its last token (the function's '}', the declaration's ';')
  bool entry = false;
};

// The tokens of one sentence of a function (a block's sentences belong to
// the sentence around them): the scope of its variables.
struct SentenceSpan {
  size_t first = 0;
  size_t last = 0;  // inclusive
  size_t function = 0;  // index in Document::definitions
};

struct Include {
  size_t token = 0;
  std::string path;  // resolved from the including file's folder
};

class Document {
 public:
  Document(std::string path, std::string text);
  const std::string& path() const { return path_; }
  const std::string& text() const { return text_; }
  const LineIndex& lines() const { return lines_; }
  const std::vector<compiler::SourceToken>& tokens() const { return tokens_; }
  const std::vector<Definition>& definitions() const { return definitions_; }
  const std::vector<SentenceSpan>& sentences() const { return sentences_; }
  const std::vector<Include>& includes() const { return includes_; }
  bool hasEntry() const { return hasEntry_; }

  // The token at a byte offset, or the one that ends right there; -1 when
  // none.
  long tokenAt(size_t offset) const;
  // The sentence that holds a token; null when it is in none.
  const SentenceSpan* sentenceOf(size_t token) const;
  // The definition of a name in this file; null when it has none.
  const Definition* find(std::string_view name) const;
  // The comments just above a token (no blank line between), their text.
  std::string commentsAbove(size_t token) const;
  // The text of tokens first..last on one line.
  std::string oneLine(size_t first, size_t last) const;

 private:
  void analyse();
  std::string path_;
  std::string text_;
  LineIndex lines_;
  std::vector<compiler::SourceToken> tokens_;
  std::vector<Definition> definitions_;
  std::vector<SentenceSpan> sentences_;
  std::vector<Include> includes_;
  bool hasEntry_ = false;
};

}  // namespace refrun::lsp
