#include "lsp/document.h"

#include <algorithm>

#include "compiler/sources.h"

namespace refrun::lsp {

using compiler::SourceToken;
using compiler::TokenKind;

Document::Document(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text)) {
  lines_ = LineIndex(text_);
  tokens_ = compiler::tokenize(text_);
  analyse();
}

void Document::analyse() {
  // The code tokens, comments left out.
  std::vector<size_t> code;
  for (size_t k = 0; k < tokens_.size(); ++k) {
    if (tokens_[k].kind != TokenKind::Comment) code.push_back(k);
  }
  const auto at = [&](size_t c) -> const SourceToken& { return tokens_[code[c]]; };
  size_t c = 0;
  while (c < code.size()) {
    const SourceToken& t = at(c);
    const bool entry = t.kind == TokenKind::Directive && t.text == "ENTRY";
    if (entry) hasEntry_ = true;
    const size_t nameAt = entry ? c + 1 : c;
    if (nameAt + 1 < code.size() && at(nameAt).kind == TokenKind::Name && at(nameAt + 1).is('{')) {
      Definition d;
      d.kind = Definition::Function;
      d.name = at(nameAt).text;
      d.token = code[nameAt];
      d.start = code[c];
      d.entry = entry;
      const size_t function = definitions_.size();
      // The body: sentences up to the '}' that closes it.
      size_t k = nameAt + 2;
      int depth = 0;
      size_t first = k;
      for (; k < code.size(); ++k) {
        const SourceToken& b = at(k);
        if (b.is('{')) ++depth;
        if (b.is('}')) {
          if (depth == 0) break;
          --depth;
        }
        if (depth == 0 && b.is(';')) {
          if (k > first) sentences_.push_back({code[first], code[k - 1], function});
          first = k + 1;
        }
        // A definition after a body that lacks its '}'.
        if (depth == 0 && k + 1 < code.size() && ((b.kind == TokenKind::Name && at(k + 1).is('{') && k == first) ||
                                                  b.kind == TokenKind::Directive)) {
          break;
        }
      }
      if (k > first && first < code.size()) sentences_.push_back({code[first], code[std::min(k, code.size()) - 1], function});
      d.end = k < code.size() ? code[k] : tokens_.size() - 1;
      definitions_.push_back(d);
      c = k < code.size() && at(k).is('}') ? k + 1 : k;
      continue;
    }
    if (t.kind == TokenKind::Directive && (t.text == "BOX" || t.text == "LABEL" || t.text == "INCLUDE")) {
      size_t k = c + 1;
      for (; k < code.size() && !at(k).is(';') && at(k).kind != TokenKind::Directive; ++k) {
        const SourceToken& n = at(k);
        if (t.text == "INCLUDE" && n.kind == TokenKind::Chars) {
          const std::string_view raw = n.in(text_);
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

long Document::tokenAt(size_t offset) const {
  const auto it = std::upper_bound(tokens_.begin(), tokens_.end(), offset,
                                   [](size_t o, const SourceToken& t) { return o < t.begin; });
  if (it == tokens_.begin()) return -1;
  const size_t k = static_cast<size_t>(it - tokens_.begin()) - 1;
  return offset <= tokens_[k].end ? static_cast<long>(k) : -1;
}

const SentenceSpan* Document::sentenceOf(size_t token) const {
  for (const SentenceSpan& s : sentences_) {
    if (token >= s.first && token <= s.last) return &s;
  }
  return nullptr;
}

const Definition* Document::find(std::string_view name) const {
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
  std::string out;
  for (size_t k = first; k <= last && k < tokens_.size(); ++k) {
    if (tokens_[k].kind == TokenKind::Comment) continue;
    if (!out.empty()) out += ' ';
    out += tokens_[k].in(text_);
  }
  return out;
}

}  // namespace refrun::lsp
