// The layout:
// - A function is "Name {" (or "$ENTRY Name {"), each sentence on its own
//   lines indented by two blanks for each level of braces, and "}" on a line
//   of its own; a function without sentences is "Name { }". Every sentence
//   ends with ';'; stray ';' between sentences are dropped.
// - $BOX, $LABEL and $INCLUDE are one line each.
// - Within a line tokens stand one blank apart, except after '(' and '<',
//   before ')', '>', ';' and ',', and within a restriction (e.x:'abc',
//   e.x:!'abc'). A line that would be longer than kFormatWidth goes on at
//   four more blanks, broken before the token that does not fit.
// - A comment on the line of the token before it stays at the end of that
//   line; any other stands on its own line at the indentation of what
//   follows. A "//" comment ends its line. Block comments are kept byte for
//   byte.
// - One blank line is kept wherever the source had one or more between
//   definitions, sentences or comments; other blank lines are dropped.
#include "compiler/format.h"

#include <algorithm>

#include "compiler/program.h"
#include "compiler/tokens.h"

namespace refrun {

namespace {

using compiler::SourceToken;
using compiler::TokenKind;

// The parser's check of one file: its includes are not read.
class NoIncludes : public compiler::IncludeHandler {
 public:
  void include(const std::string&, compiler::Pos, compiler::Program&) override {}
};

int charsIn(std::string_view text) {
  int n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class Formatter {
 public:
  Formatter(std::string_view src) : src_(src), tokens_(compiler::tokenize(src)) {}

  std::string run() {
    while (i_ < tokens_.size()) topLevel();
    std::string out;
    for (const std::string& line : lines_) {
      out += line;
      out += '\n';
    }
    return out;
  }

 private:
  const SourceToken& tok() const { return tokens_[i_]; }
  bool atEnd() const { return i_ >= tokens_.size(); }
  bool isPunct(char c) const { return !atEnd() && tok().is(c); }
  // The next token that is not a comment, from k on.
  const SourceToken* nextCode(size_t k) const {
    while (k < tokens_.size() && tokens_[k].kind == TokenKind::Comment) ++k;
    return k < tokens_.size() ? &tokens_[k] : nullptr;
  }

  // Whether the source has a blank line between the token before k and k.
  bool blankBefore(size_t k) const {
    if (k == 0) return false;
    int newlines = 0;
    for (size_t b = tokens_[k - 1].end; b < tokens_[k].begin; ++b) newlines += src_[b] == '\n';
    return newlines >= 2;
  }
  // Whether token k starts on the line where the token before it ends.
  bool sameLine(size_t k) const {
    if (k == 0) return false;
    for (size_t b = tokens_[k - 1].end; b < tokens_[k].begin; ++b) {
      if (src_[b] == '\n') return false;
    }
    return true;
  }
  bool glued(size_t k) const { return k > 0 && tokens_[k - 1].end == tokens_[k].begin; }

  int width() const {
    if (lines_.empty()) return 0;
    const std::string& l = lines_.back();
    const size_t nl = l.rfind('\n');
    return charsIn(nl == std::string::npos ? std::string_view(l) : std::string_view(l).substr(nl + 1));
  }

  void startLine(int indent) {
    lines_.push_back(std::string(static_cast<size_t>(indent), ' '));
    open_ = true;
    fresh_ = true;
  }
  void blankLine() {
    if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
    open_ = false;
  }

  // The comments before the next token: trailing ones at the end of the
  // line, the others on lines of their own at `indent`.
  void comments(int indent) {
    while (!atEnd() && tok().kind == TokenKind::Comment) {
      const std::string_view text = tok().in(src_);
      if (sameLine(i_) && !lines_.empty() && !lines_.back().empty()) {
        lines_.back() += ' ';
        lines_.back() += text;
      } else {
        if (blankBefore(i_)) blankLine();
        lines_.push_back(std::string(static_cast<size_t>(indent), ' ') + std::string(text));
      }
      // A block comment keeps the line open for what follows on it, unless
      // it spans lines.
      open_ = text.substr(0, 2) == "/*" && text.find('\n') == std::string_view::npos && sameLine(i_);
      fresh_ = false;
      ++i_;
    }
  }

  // Whether a blank stands between tokens k - 1 and k on a line (`pattern`:
  // in a pattern, where ':' after a variable begins a restriction).
  bool spaced(size_t k, bool pattern) const {
    if (k == 0) return false;
    const SourceToken& t = tokens_[k];
    const SourceToken& b = tokens_[k - 1];
    if (t.is(')') || t.is('>') || t.is(',')) return false;
    if (t.is(';')) return b.is('=');
    if (b.is('(') || b.is('<')) return false;
    if (t.is(':') && pattern && b.kind == TokenKind::Variable) return false;
    if (b.is(':') && k >= 2 && tokens_[k - 2].kind == TokenKind::Variable && (t.is('!') || t.kind == TokenKind::Chars)) {
      return !pattern;
    }
    if (b.is('!') && t.kind == TokenKind::Chars) return false;
    return true;
  }

  // The characters of tokens k up to `end` laid on one line.
  int spanWidth(size_t k, size_t end, bool pattern) const {
    int w = 0;
    for (size_t j = k; j < end && j < tokens_.size(); ++j) {
      if (tokens_[j].kind == TokenKind::Comment) return kFormatWidth + 1;
      if (j > k && spaced(j, pattern)) ++w;
      w += charsIn(tokens_[j].in(src_));
    }
    return w;
  }

  // Past the tokens glued to token k: what comes up to the next blank.
  size_t glueEnd(size_t k, bool pattern) const {
    size_t j = k + 1;
    while (j < tokens_.size() && tokens_[j].kind != TokenKind::Comment && !spaced(j, pattern)) ++j;
    return j;
  }

  // Past the bracket that token k opens, and the closers glued after it.
  size_t bracketEnd(size_t k) const {
    int depth = 0;
    size_t j = k;
    for (; j < tokens_.size(); ++j) {
      const SourceToken& t = tokens_[j];
      if (t.is('(') || t.is('<')) ++depth;
      if (t.is(')') || t.is('>')) --depth;
      if (depth <= 0 || t.is(';') || t.is('{') || t.is('}')) break;
    }
    return glueEnd(std::min(j, tokens_.size() - 1), false);
  }

  // Past the sentence that token k is in.
  size_t sentenceEnd(size_t k) const {
    int depth = 0;
    for (size_t j = k; j < tokens_.size(); ++j) {
      if (tokens_[j].is('{')) ++depth;
      if (tokens_[j].is('}')) {
        if (depth == 0) return j;
        --depth;
      }
      if (tokens_[j].is(';') && depth == 0) return j + 1;
    }
    return tokens_.size();
  }

  // Puts the current token on the line, after a blank when `space`; on a
  // new line at `cont` when the tokens glued to it (`end`: up to there) do
  // not fit, or `keep` (up to there) does not.
  void put(bool space, int cont, size_t end, size_t keep = 0) {
    const std::string_view text = tok().in(src_);
    if (!open_) {
      startLine(cont);
      space = false;
    } else if (fresh_) {
      space = false;
    } else if (space) {
      const int rest = kFormatWidth - width() - 1;
      const bool fitsNot = spanWidth(i_, end, true) > rest;
      const bool keepTogether = keep > i_ && spanWidth(i_, keep, false) > rest;
      if (fitsNot || keepTogether) {
        startLine(cont);
        space = false;
      }
    }
    if (space) lines_.back() += ' ';
    lines_.back() += text;
    fresh_ = false;
    ++i_;
  }
  void put(bool space, int cont) { put(space, cont, i_ + 1); }

  void topLevel() {
    comments(0);
    if (atEnd()) return;
    if (!lines_.empty() && blankBefore(i_)) blankLine();
    open_ = false;
    const SourceToken* after = nextCode(i_ + 1);
    const bool entry = tok().kind == TokenKind::Directive && tok().text == "ENTRY";
    if ((entry && after && after->kind == TokenKind::Name) ||
        (tok().kind == TokenKind::Name && after && after->is('{'))) {
      function();
      return;
    }
    // A declaration, or what else stands there, up to its ';'.
    startLine(0);
    while (!atEnd()) {
      comments(0);
      if (atEnd()) break;
      const bool semicolon = isPunct(';');
      put(!(semicolon || isPunct(',')), 4);
      if (semicolon) break;
      if (!atEnd() && nextCode(i_) && nextCode(i_)->is('}')) break;
    }
    open_ = false;
  }

  void function() {
    startLine(0);
    if (tok().kind == TokenKind::Directive) put(false, 0);  // $ENTRY
    comments(0);
    if (!atEnd()) put(true, 0);  // the name
    comments(0);
    if (!isPunct('{')) return;
    put(true, 0);
    if (!oneLine()) body(1);
  }

  // A function of one sentence, without comments or blocks, that fits on
  // the line of its name: "Name { sentence; }".
  bool oneLine() {
    size_t end = i_;
    size_t semicolons = 0;
    size_t last = i_;  // past the sentence's last token
    for (; end < tokens_.size() && !tokens_[end].is('}'); ++end) {
      const SourceToken& t = tokens_[end];
      if (t.kind == TokenKind::Comment || t.is('{')) return false;
      if (t.is(';')) {
        ++semicolons;
      } else {
        if (semicolons > 0) return false;  // a second sentence
        last = end + 1;
      }
    }
    if (end == tokens_.size() || last == i_) return false;
    const int sentence = spanWidth(i_, last, true);
    if (width() + 1 + sentence + (tokens_[last - 1].is('=') ? 2 : 1) + 2 > kFormatWidth) return false;
    bool pattern = true;
    for (; i_ < last; ++i_) {
      const SourceToken& t = tok();
      if (i_ > 0 && spaced(i_, pattern)) lines_.back() += ' ';
      if (t.is('=') || t.is(',')) pattern = false;
      else if (t.is(':') && !(pattern && tokens_[i_ - 1].kind == TokenKind::Variable)) pattern = true;
      lines_.back() += t.in(src_);
    }
    lines_.back() += tokens_[last - 1].is('=') ? " ; }" : "; }";
    i_ = end + 1;
    open_ = false;
    return true;
  }

  // Sentences up to the '}' that ends them, which goes on a line of its own
  // at the level around them (right after '{' when there are none).
  void body(int level) {
    const size_t openLine = lines_.size();
    const int indent = 2 * level;
    for (;;) {
      comments(indent);
      if (atEnd()) return;
      if (isPunct('}')) {
        if (lines_.size() == openLine && open_) {
          put(true, 0);  // "Name { }"
        } else {
          startLine(indent - 2);
          put(false, 0);
        }
        return;
      }
      if (isPunct(';')) {
        ++i_;
        continue;
      }
      if (blankBefore(i_) && lines_.size() != openLine) blankLine();
      sentence(level);
    }
  }

  void sentence(int level) {
    const int indent = 2 * level;
    const int cont = indent + 4;
    startLine(indent);
    bool pattern = true;  // in a pattern, where ':' after a variable is a restriction
    for (;;) {
      const SourceToken* next = nextCode(i_);
      if (next && next->is('}')) {
        // The last sentence without its ';' gets one.
        lines_.back() += tokens_[i_ - 1].is('=') ? " ;" : ";";
        comments(indent);
        return;
      }
      comments(indent);
      if (atEnd()) return;
      const SourceToken& t = tok();
      if (t.is(';')) {
        put(spaced(i_, pattern), cont);
        open_ = false;
        return;
      }
      if (t.is('{')) {
        put(true, cont);
        body(level + 1);  // up to its '}'
        open_ = true;
        fresh_ = false;
        pattern = false;
        continue;
      }
      const bool space = spaced(i_, pattern);
      if (t.is('=') || t.is(',')) pattern = false;
      else if (t.is(':') && !(pattern && i_ > 0 && tokens_[i_ - 1].kind == TokenKind::Variable)) pattern = true;
      // A result, a call or brackets that do not fit on the line start the
      // next one.
      size_t keep = 0;
      if (t.is('=')) keep = sentenceEnd(i_);
      if (t.is('<') || t.is('(')) keep = bracketEnd(i_);
      put(space, cont, glueEnd(i_, pattern), keep);
    }
  }

  std::string_view src_;
  std::vector<SourceToken> tokens_;
  size_t i_ = 0;
  std::vector<std::string> lines_;
  bool open_ = false;   // the last line takes more tokens
  bool fresh_ = false;  // the last line holds its indentation only
};

}  // namespace

FormattedSource formatSource(std::string_view source, std::string_view fileName) {
  FormattedSource out;
  compiler::Diagnostics diags;
  compiler::Program program;
  program.files.push_back({std::string(fileName), std::string(source)});
  NoIncludes includes;
  compiler::ParseShared shared;
  shared.includes = &includes;
  compiler::parseFile(source, 0, program, diags, shared);
  for (const compiler::Diagnostics::Entry& e : diags.entries) {
    CompileError c{std::string(fileName), 0, e.pos.line, e.pos.column, e.message, Severity::Error, e.width, {}, {}};
    for (const compiler::Note& n : e.notes) {
      c.notes.push_back({std::string(fileName), 0, n.pos.line, n.pos.column, n.message, Severity::Note, n.width, {}, {}});
    }
    out.errors.push_back(std::move(c));
  }
  if (!out.errors.empty()) return out;
  out.text = Formatter(source).run();
  return out;
}

}  // namespace refrun
