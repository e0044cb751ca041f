#include "driver/notation.h"

#include "driver/explain.h"
#include "driver/shown_text.h"

namespace refrun {

Expression readExpression(const Machine& m, const SourceMap* map, LinkNo first, LinkNo last) {
  const LinkStore& s = m.store;
  Expression top;
  if (!s.valid(first) || !s.valid(last) || s[first].prev == last) return top;
  // The terms being filled: the top, then each open bracket's.
  std::vector<Expression*> open{&top};
  std::vector<Term*> owners{nullptr};
  const LinkNo stop = s[last].next;
  LinkNo cur = first;
  for (int32_t walked = 0; walked < s.size() && cur != stop; ++walked) {
    const Link link = s[cur];
    Expression& into = *open.back();
    switch (static_cast<int8_t>(link.tag)) {
      case TagChar:
        into.push_back({Term::Char, link.info & 0xFF, {}, {}});
        break;
      case TagNumber:
        into.push_back({Term::Number, link.info, {}, {}});
        break;
      case TagLabel:
        into.push_back({Term::Name, link.info, functionName(m, map, link.info), {}});
        break;
      case TagOpen:
      case TagCallOpen: {
        Term t{link.tag == TagOpen ? Term::Parens : Term::Call, -1, {}, {}};
        into.push_back(std::move(t));
        Term* owner = &into.back();
        if (owner->kind == Term::Call) {
          const LinkNo label = link.next;
          if (cur != last && label != stop && s.valid(label) && s[label].tag == TagLabel) {
            owner->value = s[label].info;
            owner->name = functionName(m, map, s[label].info);
            cur = label;
          }
        }
        open.push_back(&owner->terms);
        owners.push_back(owner);
        break;
      }
      case TagClose:
      case TagCallClose: {
        const Term::Kind want = link.tag == TagClose ? Term::Parens : Term::Call;
        if (open.size() > 1 && owners.back()->kind == want) {
          open.pop_back();
          owners.pop_back();
        } else {
          into.push_back({Term::Unknown, link.tag, {}, {}});
        }
        break;
      }
      default:
        into.push_back({Term::Unknown, link.tag, {}, {}});
        break;
    }
    if (cur == last) break;
    cur = s[cur].next;
    if (!s.valid(cur)) break;
  }
  return top;
}

namespace {

// An expression as a line of tokens: each symbol and bracket one token,
// with what goes between it and the token before.
struct Token {
  enum Kind : uint8_t { Char, Atom, Open, Close } kind;
  std::string text;  // a character as shown inside quotes, or the token
  int byte = -1;     // a character's byte
};

void flatten(const Expression& e, int depth, const NotationOptions& o, std::vector<Token>& out);

void flattenTerm(const Term& t, int depth, const NotationOptions& o, std::vector<Token>& out) {
  switch (t.kind) {
    case Term::Char: {
      std::string c;
      appendShownChar(c, static_cast<uint8_t>(t.value), o.utf8);
      out.push_back({Token::Char, c, t.value & 0xFF});
      return;
    }
    case Term::Number:
      out.push_back({Token::Atom, std::to_string(t.value)});
      return;
    case Term::Name:
      out.push_back({Token::Atom, t.name});
      return;
    case Term::Parens:
    case Term::Call: {
      const bool call = t.kind == Term::Call;
      std::string opening = call ? "<" + t.name : "(";
      out.push_back({Token::Open, opening});
      if (o.depth > 0 && depth >= o.depth && !t.terms.empty()) {
        out.push_back({Token::Atom, o.utf8 ? "…" : "..."});
      } else {
        flatten(t.terms, depth + 1, o, out);
      }
      out.push_back({Token::Close, call ? ">" : ")"});
      return;
    }
    case Term::Unknown:
      out.push_back({Token::Atom, "?"});
      return;
  }
}

void flatten(const Expression& e, int depth, const NotationOptions& o, std::vector<Token>& out) {
  for (const Term& t : e) flattenTerm(t, depth, o, out);
}

// The tokens from..to as text: characters in runs between quotes, a blank
// between items but not inside brackets' edges (a call's name is followed
// by one before its argument).
std::string render(const std::vector<Token>& tokens, size_t from, size_t to) {
  std::string text;
  bool inChars = false;
  bool blank = false;  // a blank goes before the next item
  for (size_t i = from; i < to; ++i) {
    const Token& t = tokens[i];
    if (t.kind == Token::Char) {
      if (!inChars) {
        if (blank) text += ' ';
        text += '\'';
        inChars = true;
      }
      text += t.text;
      blank = true;
      continue;
    }
    if (inChars) {
      text += '\'';
      inChars = false;
    }
    if (t.kind == Token::Close) {
      text += t.text;
      blank = true;
      continue;
    }
    if (blank) text += ' ';
    text += t.text;
    // A call's name is an item: what follows it is set off by a blank.
    blank = t.kind == Token::Atom || (t.kind == Token::Open && t.text.size() > 1);
  }
  if (inChars) text += '\'';
  return text;
}

size_t columns(const std::string& text, bool utf8) { return utf8 ? shownColumns(text) : text.size(); }

}  // namespace

std::string showExpression(const Expression& e, const NotationOptions& options) {
  std::vector<Token> tokens;
  flatten(e, 0, options, tokens);
  // In code page 866 the letter of 0xC2 and a byte 0x80-0x9F after it read
  // as a control (CSI, say) to a terminal that takes UTF-8: the first is
  // escaped then.
  for (size_t i = 0; !options.utf8 && i + 1 < tokens.size(); ++i) {
    if (tokens[i].byte == 0xC2 && tokens[i + 1].kind == Token::Char && (tokens[i + 1].byte & 0xE0) == 0x80) {
      tokens[i].text = "\\xC2";
    }
  }
  std::string whole = render(tokens, 0, tokens.size());
  if (options.width == 0 || columns(whole, options.utf8) <= options.width) return whole;
  // Keep as many tokens at each end as fit in about half the width each.
  const size_t half = options.width > 24 ? (options.width - 16) / 2 : 4;
  size_t head = 0;
  while (head < tokens.size() && columns(render(tokens, 0, head + 1), options.utf8) <= half) ++head;
  size_t tail = tokens.size();
  while (tail > head && columns(render(tokens, tail - 1, tokens.size()), options.utf8) <= half) --tail;
  const std::string dots = options.utf8 ? "…" : "...";
  std::string text = render(tokens, 0, head);
  if (!text.empty()) text += ' ';
  text += dots + std::to_string(tail - head) + " more" + dots;
  const std::string end = render(tokens, tail, tokens.size());
  if (!end.empty()) text += ' ' + end;
  return text;
}

std::string showTerm(const Term& t, const NotationOptions& options) { return showExpression({t}, options); }

}  // namespace refrun
