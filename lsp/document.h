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

// The tokens of one sentence of a function or of a block: where its
// variables live. A block's sentence sees the variables of the sentence
// around it that stand before the block.
struct SentenceSpan {
  size_t first = 0;
  size_t last = 0;      // inclusive
  size_t function = 0;  // index in Document::definitions
  long parent = -1;     // the sentence around a block's sentence (index in Document::sentences)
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
  // The innermost sentence that holds a token; null when it is in none.
  const SentenceSpan* sentenceOf(size_t token) const;
  // Every place of the variable at a token, in order: the first binds it.
  // Empty when the token is no variable of a sentence.
  std::vector<size_t> variableUses(size_t token) const;
  // The definition of a name in this file; null when it has none.
  const Definition* find(std::string_view name) const;
  // The comments just above a token (no blank line between), their text.
  std::string commentsAbove(size_t token) const;
  // The source from token first to token last on one line, its blanks and
  // line ends one blank each.
  std::string oneLine(size_t first, size_t last) const;

 private:
  void analyse();
  void readSentences(const std::vector<size_t>& code, size_t& c, size_t function, long parent, int depth);
  const SentenceSpan* scopeOf(size_t token) const;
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
