/*
 * Builds, from one source text, what the language server needs to answer about it: a line index,
 * the tokens, the definitions of functions, boxes and labels, the included files, and the spans of
 * the sentences in function bodies. The constructor tokenizes the text and then analyse walks the
 * code tokens; readSentences records a body's sentences, nested by block. sentenceOf, scopeOf and
 * variableUses answer from those spans, and tokenAt, find, commentsAbove and oneLine look up
 * tokens, definitions and their text. Definitions and spans hold indices into tokens_, not text
 * offsets.
 */
#include "lsp/document.h"

#include <algorithm>

#include "compiler/sources.h"

namespace refrun::lsp {

using compiler::SourceToken;
using compiler::TokenKind;

Document::Document(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text)) {
  lines_ = LineIndex(text_);
  // Order matters here: analyse reads tokens_, and tokens_ is built from text_ after the text has
  // been moved into it.
  tokens_ = compiler::tokenize(text_);
  analyse();
}

void Document::analyse() {
  // The code tokens, comments left out.
  std::vector<size_t> code;
  // Comments are dropped so that patterns such as a name followed by '{' match across them. code
  // maps each code position to its index in tokens_.
  for (size_t k = 0; k < tokens_.size(); ++k) {
    if (tokens_[k].kind != TokenKind::Comment) code.push_back(k);
  }
  const auto at = [&](size_t c) -> const SourceToken& { return tokens_[code[c]]; };
  size_t c = 0;
  while (c < code.size()) {
    const SourceToken& t = at(c);
    const bool entry = t.kind == TokenKind::Directive && t.text == "ENTRY";
    if (entry) hasEntry_ = true;
    // With ENTRY the name is the next code token, and the definition starts at the ENTRY directive
    // itself.
    const size_t nameAt = entry ? c + 1 : c;
    if (nameAt + 1 < code.size() && at(nameAt).kind == TokenKind::Name && at(nameAt + 1).is('{')) {
      Definition d;
      d.kind = Definition::Function;
      d.name = at(nameAt).text;
      d.token = code[nameAt];
      d.start = code[c];
      d.entry = entry;
      // function is the index this definition will have once it is pushed, after its body is read;
      // each sentence of the body records it.
      const size_t function = definitions_.size();
      size_t k = nameAt + 2;
      readSentences(code, k, function, -1, 0);
      // The body ends where reading stopped: its '}', or the directive or name-'{' that ended a
      // body lacking its '}', or the last token.
      d.end = k < code.size() ? code[k] : tokens_.size() - 1;
      definitions_.push_back(d);
      // Only a '}' is stepped over. Any other stopping token is read again as the start of the
      // next definition.
      c = k < code.size() && at(k).is('}') ? k + 1 : k;
      continue;
    }
    // BOX, LABEL and INCLUDE run to a ';' or the next directive. Each name after BOX or LABEL
    // becomes a definition, and each character literal after INCLUDE becomes an included path.
    if (t.kind == TokenKind::Directive && (t.text == "BOX" || t.text == "LABEL" || t.text == "INCLUDE")) {
      size_t k = c + 1;
      for (; k < code.size() && !at(k).is(';') && at(k).kind != TokenKind::Directive; ++k) {
        const SourceToken& n = at(k);
        if (t.text == "INCLUDE" && n.kind == TokenKind::Chars) {
          const std::string_view raw = n.in(text_);
          // A quoted name without escapes is taken from the source between its quotes; otherwise
          // the token's own text is used.
          std::string name = raw.size() >= 2 && raw.back() == '\'' && raw.find('\\') == std::string_view::npos
                                 ? std::string(raw.substr(1, raw.size() - 2))
                                 : n.text;
          includes_.push_back({code[k], compiler::includePath(path_, name)});
        } else if (t.text != "INCLUDE" && n.kind == TokenKind::Name) {
          Definition d;
          d.kind = t.text == "BOX" ? Definition::Box : Definition::Label;
          d.name = n.text;
          d.token = code[k];
          d.start = code[c];
          definitions_.push_back(d);
        }
      }
      // All definitions made by one directive end at the same token: its ';', the directive that
      // stopped it, or the last token. They are found by their shared start.
      const size_t last = k < code.size() ? code[k] : tokens_.size() - 1;
      for (Definition& d : definitions_) {
        if (d.start == code[c]) d.end = last;
      }
      c = k < code.size() && at(k).is(';') ? k + 1 : std::max(k, c + 1);
      continue;
    }
    ++c;
  }
}

// Reads sentences from code[c] up to the '}' that closes them, where c is
// left; a block's sentences are read with the sentence around them as
// their parent. Blocks deeper than the parser takes are read as tokens.
void Document::readSentences(const std::vector<size_t>& code, size_t& c, size_t function, long parent, int depth) {
  const auto at = [&](size_t k) -> const SourceToken& { return tokens_[code[k]]; };
  // current is the index in sentences_ of the sentence being read, or -1 between sentences.
  long current = -1;
  const auto close = [&](size_t last) {
    if (current >= 0) sentences_[static_cast<size_t>(current)].last = last;
    current = -1;
  };
  for (; c < code.size(); ++c) {
    const SourceToken& b = at(c);
    // The '}' is left at c for the caller, which steps over it or records it as the last token of
    // the sentence holding the block.
    if (b.is('}')) {
      close(code[c - 1]);
      return;
    }
    if (b.is(';')) {
      close(code[c - 1]);
      continue;
    }
    // A definition after a body that lacks its '}'.
    if (parent < 0 && (b.kind == TokenKind::Directive ||
                       (current < 0 && b.kind == TokenKind::Name && c + 1 < code.size() && at(c + 1).is('{')))) {
      close(code[c - 1]);
      return;
    }
    if (current < 0) {
      current = static_cast<long>(sentences_.size());
      sentences_.push_back({code[c], code[c], function, parent});
    }
    // A '{' belongs to the current sentence, and the block's sentences are read with that sentence
    // as parent. c comes back on the matching '}', which the line after the block records as this
    // sentence's last token. Deeper than 200 levels, '{' is read as a plain token.
    if (b.is('{') && depth < 200) {
      const long around = current;
      ++c;
      readSentences(code, c, function, around, depth + 1);
      current = around;
      if (c >= code.size()) break;
    }
    sentences_[static_cast<size_t>(current)].last = code[c];
  }
  // At the end of the code without a '}', the open sentence ends at the last code token.
  if (current >= 0 && c > 0) close(code[std::min(c, code.size()) - 1]);
}

// The sentence a variable lives in: the innermost one that holds it, or a
// sentence around it that has it before the block.
const SentenceSpan* Document::scopeOf(size_t token) const {
  const SentenceSpan* span = sentenceOf(token);
  // Climbs outward while the sentence around holds the same variable (same type and text) before
  // this sentence starts, in its own tokens and not in another block. The variable then belongs to
  // the outer sentence.
  while (span && span->parent >= 0) {
    const SentenceSpan* around = &sentences_[static_cast<size_t>(span->parent)];
    bool before = false;
    for (size_t j = around->first; j < span->first && !before; ++j) {
      before = tokens_[j].kind == TokenKind::Variable && tokens_[j].type == tokens_[token].type &&
               tokens_[j].text == tokens_[token].text && sentenceOf(j) == around;
    }
    if (!before) break;
    span = around;
  }
  return span;
}

std::vector<size_t> Document::variableUses(size_t token) const {
  std::vector<size_t> uses;
  // Only a variable token has uses; any other token, or an index out of range, gives none.
  if (token >= tokens_.size() || tokens_[token].kind != TokenKind::Variable) return uses;
  const SentenceSpan* scope = scopeOf(token);
  if (!scope) return uses;
  for (size_t j = scope->first; j <= scope->last && j < tokens_.size(); ++j) {
    const SourceToken& t = tokens_[j];
    // A token with the same name counts only when it resolves to the same scope, so a same-named
    // variable of an unrelated inner sentence is left out. scopeOf runs for each candidate token.
    if (t.kind == TokenKind::Variable && t.type == tokens_[token].type && t.text == tokens_[token].text &&
        scopeOf(j) == scope) {
      uses.push_back(j);
    }
  }
  return uses;
}

long Document::tokenAt(size_t offset) const {
  // Finds the last token that starts at or before the offset. An offset equal to its end still
  // counts, so a cursor just after a token finds it. In a gap between tokens, or before the first
  // token, the result is -1.
  const auto it = std::upper_bound(tokens_.begin(), tokens_.end(), offset,
                                   [](size_t o, const SourceToken& t) { return o < t.begin; });
  if (it == tokens_.begin()) return -1;
  const size_t k = static_cast<size_t>(it - tokens_.begin()) - 1;
  return offset <= tokens_[k].end ? static_cast<long>(k) : -1;
}

const SentenceSpan* Document::sentenceOf(size_t token) const {
  // The spans are in the order they start, a block's sentences after the
  // sentence around them: the last that holds the token is the innermost.
  const SentenceSpan* found = nullptr;
  const auto after = std::upper_bound(sentences_.begin(), sentences_.end(), token,
                                      [](size_t t, const SentenceSpan& s) { return t < s.first; });
  for (auto it = after; it != sentences_.begin();) {
    --it;
    // Stepping backward from the last span that starts at or before the token, the first span
    // whose last reaches the token is the innermost.
    if (token <= it->last) {
      found = &*it;
      break;
    }
    if (it->parent < 0) break;  // a top-level sentence that ends before it: none further back holds it
  }
  return found;
}

const Definition* Document::find(std::string_view name) const {
  // A linear search: for a repeated name, the definition pushed first is returned.
  for (const Definition& d : definitions_) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::string Document::commentsAbove(size_t token) const {
  size_t k = token;
  int line = tokens_[token].pos.line;
  while (k > 0 && tokens_[k - 1].kind == TokenKind::Comment && tokens_[k - 1].endPos.line >= line - 1) {
    --k;
    line = tokens_[k].pos.line;
  }
  std::string out;
  for (size_t j = k; j < token; ++j) {
    std::string_view c = tokens_[j].in(text_);
    if (c.substr(0, 2) == "//") {
      c.remove_prefix(2);
      if (!c.empty() && c[0] == ' ') c.remove_prefix(1);
    } else {
      c.remove_prefix(2);
      if (c.size() >= 2 && c.substr(c.size() - 2) == "*/") c.remove_suffix(2);
    }
    out += c;
    out += '\n';
  }
  return out;
}

std::string Document::oneLine(size_t first, size_t last) const {
  // Returns empty for a reversed range or a token index out of range.
  if (first > last || last >= tokens_.size()) return "";
  // The source as written, each run of blanks and line ends one blank.
  std::string out;
  bool blank = false;
  // The text runs from the first token's start to the last token's end, so it never starts or ends
  // with a blank: "a\n   b" becomes "a b".
  for (size_t b = tokens_[first].begin; b < tokens_[last].end; ++b) {
    const char c = text_[b];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace refrun::lsp
