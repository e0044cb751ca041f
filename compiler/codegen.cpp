// The code generator: from the parsed program to a listing.
//
// Each function becomes a label, a name header and its sentences. Every
// sentence but the last begins with PushAlternative, whose target is the
// next sentence, or, when the sentence is too long for the 8-bit offset, the
// first of a chain of hops placed inside the sentence. A hop is three bytes,
// PushAlternative to the next hop (or the next sentence) and Fail: resumed
// after a mismatch it pushes the farther target and fails at once, which
// carries matching on to that target with the state of the sentence's start.
// On the normal path a SkipName whose "name" is those three bytes steps over
// the hop.
#include "compiler/codegen.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format/builtin_table.h"
#include "compiler/library.h"
#include "compiler/names.h"
#include "format/instructions.h"
#include "format/limits.h"
#include "listing/instruction_forms.h"
#include "listing/text_bytes.h"

namespace refrun::compiler {

namespace {

constexpr size_t kStringPiece = 120;     // characters per string instruction
constexpr int kReach = 127;              // farthest PushAlternative target

// A listing label for a source name: '-' is not allowed in labels, '.' is
// not allowed in names.
// The functions made for conditions and blocks, whose names hold a '#',
// get labels that start with '_' and hold "._", which no other label does.
std::string labelOf(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '-', '.');
  if (s.find('#') == std::string::npos) return s;
  std::string made = "_";
  for (char c : s) made += c == '#' ? std::string("._") : std::string(1, c);
  return made;
}

std::string quote(const std::string& bytes) { return quoted(bytes, '"', ControlNames::Short); }

// Source text for a comment: one line, no control characters.
std::string commentText(const std::string& text) {
  std::string s;
  for (char c : text) s += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  return s;
}

const char* mnemonic(Op op) { return instruction(op).name; }

struct Line {
  std::string label;   // defined in front of the instruction
  std::string text;    // the instruction as the listing writes it
  int size = 0;        // its bytes in the image
  std::string comment;
  bool joinNext = false;  // the next line must follow directly (an open variable and its resume instruction)
  bool heading = false;   // a comment line of its own, no instruction
  // The instruction opens a call the source map names: what it calls and
  // where the call stands.
  bool callAnchor = false;
  std::string called;
  Pos callPos;
};

Line ins(Op op, std::string operands = "", std::string comment = "") {
  Line l;
  l.text = mnemonic(op);
  if (!operands.empty()) l.text += " " + operands;
  l.size = static_cast<int>(fixedLength(instruction(op).layout));  // 0 for a count byte: set by the caller
  l.comment = std::move(comment);
  return l;
}

Line charsIns(Op op, const std::string& bytes, std::string comment = "") {
  Line l = ins(op, quote(bytes), std::move(comment));
  l.size = 2 + static_cast<int>(bytes.size());
  return l;
}

Line heading(std::string text) {
  Line l;
  l.heading = true;
  l.comment = std::move(text);
  return l;
}

bool before(Pos a, Pos b) {
  if (a.file != b.file) return a.file < b.file;
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

struct Symbol {
  enum Kind { Function, Box, Label, Builtin } kind = Function;
  Pos pos;  // where its name is defined
  int builtin = 0;
  bool used = false;
  Pos firstUse;  // the first place in the source that names it, once used

  void useAt(Pos at) {
    if (!used || before(at, firstUse)) firstUse = at;
    used = true;
  }
};

std::string describeVar(char type, const std::string& name) { return std::string(1, type) + "." + name; }

// The characters a name or a variable spans in the source: names and
// indices are ASCII.
int nameWidth(const std::string& name) { return static_cast<int>(std::min<size_t>(name.size(), 1000)); }
int varWidth(const Item& i) { return 2 + nameWidth(i.name); }

// "; did you mean X?" for a name that is not defined, from the names the
// program may use there: a call names a function, a box or a built-in.
// The library's names join them: a program gets one by using it.
std::string suggestionFor(const std::string& name, const std::map<std::string, Symbol>& symbols, bool called,
                          long& work) {
  std::vector<std::string> candidates;
  for (const auto& [other, sym] : symbols) {
    // The names the compiler gives the library's code are none to write.
    if (other.rfind("_lib.", 0) == 0) continue;
    if ((!called || sym.kind != Symbol::Label) && mayBeSuggested(name, other)) candidates.push_back(other);
  }
  for (const std::string& other : libraryNames()) {
    if (mayBeSuggested(name, other)) candidates.push_back(other);
  }
  return didYouMean(name, candidates, called, work);
}

// Compiles one sentence: its matching and its construction.
class SentenceCompiler {
 public:
  SentenceCompiler(const Sentence& s, std::map<std::string, Symbol>& symbols, Diagnostics& diags, bool last,
                   std::set<std::string>& undefined, long& suggestionWork)
      : s_(s), symbols_(symbols), diags_(diags), last_(last), undefined_(undefined), suggestionWork_(suggestionWork) {}

  std::vector<Line> compile() {
    if (!checkVariables()) {
      // Still look through the result for errors of its own.
      for (auto& [name, v] : vars_) v.bound = true;
      buildResult(s_.result);
      return {};
    }
    // The quickest and shortest code first; a sentence that needs more
    // elements than a step has is compiled again, each time spending fewer
    // elements: brackets at the left entered rather than skipped (a SetHole
    // more, now and then), then lone characters matched as symbols (a byte
    // more each), then, when the pattern takes every element, its variables
    // copied into the result rather than moved (a move needs an element for
    // its mark). Only a sentence that fits in no way is an error. The
    // sentence's other errors are those of the first attempt: the later
    // ones report nothing. Saving at most halves what the first attempt
    // takes, so a sentence far too long goes straight to the last attempt,
    // for the count its error gives.
    static constexpr Economy kAttempts[] = {{0, false}, {1, false}, {2, false}, {2, true}};
    for (size_t k = 0; k < std::size(kAttempts); ++k) {
      economy_ = kAttempts[k];
      if (k == 0) {
        attempt();
      } else {
        Diagnostics reported = std::move(diags_);
        diags_ = Diagnostics{};
        attempt();
        diags_ = std::move(reported);
      }
      if (maxElement_ <= kMaxElement) break;
      if (k == 0 && maxElement_ > 2 * kMaxElement + 2) k = std::size(kAttempts) - 2;
    }
    if (maxElement_ > kMaxElement) {
      diags_.error(s_.pos, "this sentence needs " + std::to_string(maxElement_) +
                               " elements, more than the " + std::to_string(kMaxElement) +
                               " a step has (fewer symbols, brackets or variables in its pattern)");
    }
    const int depth = 1 + (last_ ? 0 : 1) + openVars_;
    if (depth > kBacktrackSlots) {
      diags_.error(s_.pos, "this sentence needs " + std::to_string(depth) +
                               " backtrack entries, more than the " + std::to_string(kBacktrackSlots) +
                               " a step has (too many open expression "
                               "variables)");
    }
    return std::move(lines_);
  }

  // The variables of the pattern and their elements, once compiled: the
  // type, the index and the element (a pair's second).
  struct Bound {
    char type;
    std::string name;
    Pos pos;
    int element;
  };
  std::vector<Bound> bound() const {
    std::vector<Bound> out;
    for (const auto& [name, v] : vars_) {
      if (v.bound && v.elem > 0) out.push_back({v.type, name, v.pos, v.elem});
    }
    std::sort(out.begin(), out.end(), [](const Bound& a, const Bound& b) {
      return a.pos.line != b.pos.line ? a.pos.line < b.pos.line : a.pos.column < b.pos.column;
    });
    return out;
  }

 private:
  // How hard an attempt saves elements: 0 not at all, 1 brackets at the
  // left entered, 2 lone characters matched as symbols too; and whether the
  // result copies variables instead of moving them when a mark would not
  // fit.
  struct Economy {
    int level = 0;
    bool copies = false;
  };

  struct Var {
    char type = 0;
    Pos pos;        // its first place in the pattern
    int elem = 0;  // s: its element; t, e, v: the second element of its pair
    bool clashed = false;  // the pattern writes its index with two types: reported there
    bool bound = false;
    bool moved = false;
    int occurrences = 0;    // in the pattern
    bool inResult = false;  // the result names it
    std::vector<const Restriction*> restrictions;
  };

  // One attempt at the sentence's code, from a clean state.
  void attempt() {
    for (auto& [name, v] : vars_) {
      v.bound = false;
      v.moved = false;
      v.elem = 0;
    }
    holes_.clear();
    current_ = nullptr;
    lines_.clear();
    next_ = 3;
    maxElement_ = 2;
    openVars_ = 0;
    matchPattern();
    buildResult(s_.result);
    lines_.push_back(ins(Op::EndStep));
  }

  // An e-variable written once, with no restriction, that the result does
  // not use: when it is all that is left of a hole, nothing needs to look
  // at it.
  bool unseen(const Item& i) const {
    const Var& v = vars_.at(i.name);
    return i.type == 'e' && v.occurrences == 1 && !v.inResult && v.restrictions.empty();
  }

  struct Hole {
    const std::vector<Item>* seq = nullptr;
    size_t lo = 0;
    size_t hi = 0;
    int left = 0;   // elements on either side of the hole
    int right = 2;
    bool leftKnown = false;  // the argument's own hole starts after the call's label, which is no element
    bool done = false;
  };

  enum class Action { Empty, FixedLeft, FixedRight, TermLeft, TermRight, Close, Stuck };

  // Variables: one type for each index, every restriction collected.
  bool checkVariables() {
    const bool ok = checkItems(s_.pattern);
    eachItem(s_.result, [&](const Item& i) {
      if (i.kind != ItemKind::Var) return;
      auto it = vars_.find(i.name);
      if (it != vars_.end()) it->second.inResult = true;
    });
    return ok;
  }

  // Every item of the pattern in reading order, the inside of brackets
  // after the brackets.
  bool checkItems(const std::vector<Item>& items) {
    bool ok = true;
    eachItem(items, [&](const Item& i) {
      if (i.kind == ItemKind::Var) {
        auto [it, fresh] = vars_.try_emplace(i.name);
        ++it->second.occurrences;
        if (fresh) {
          it->second.type = i.type;
          it->second.pos = i.pos;
        }
        if (it->second.type != i.type) {
          diags_.error(i.pos, "variable " + describeVar(i.type, i.name) + " is also used as " +
                                  describeVar(it->second.type, i.name) + "; one index has one type in a sentence",
                       varWidth(i), {{it->second.pos, varWidth(i), describeVar(it->second.type, i.name) + " is here"}});
          it->second.clashed = true;
          ok = false;
        }
        for (const Restriction& r : i.restrictions) {
          it->second.restrictions.push_back(&r);
          if (!r.exclude && r.chars.size() > kStringPiece) {
            diags_.error(r.pos, "a restriction lists at most 120 different characters");
            ok = false;
          }
        }
      } else if (i.kind == ItemKind::Name) {
        ok = resolveSymbol(i) && ok;
      }
    });
    return ok;
  }

  bool resolveSymbol(const Item& i) {
    auto it = symbols_.find(i.name);
    if (it == symbols_.end()) {
      undefinedName(i, false);
      return false;
    }
    it->second.useAt(i.pos);
    return true;
  }

  // Each undefined name is reported once in a function, where it is first
  // written.
  void undefinedName(const Item& i, bool called) {
    if (!undefined_.insert(i.name).second) return;
    diags_.error(i.pos, "undefined name " + i.name + suggestionFor(i.name, symbols_, called, suggestionWork_), nameWidth(i.name));
  }

  void emit(Line l) { lines_.push_back(std::move(l)); }

  int take(int n) {
    const int e = next_;
    next_ += n;
    maxElement_ = std::max(maxElement_, next_ - 1);
    return e;
  }

  // ---- matching ----

  bool fixed(const Item& i) const {
    switch (i.kind) {
      case ItemKind::Char:
      case ItemKind::Number:
      case ItemKind::Name: return true;
      case ItemKind::Var: return vars_.at(i.name).bound;
      default: return false;
    }
  }

  bool termLike(const Item& i) const {
    if (i.kind == ItemKind::Paren) return true;
    return i.kind == ItemKind::Var && (i.type == 's' || i.type == 't') && !vars_.at(i.name).bound;
  }

  Action plan(const Hole& h) const {
    if (h.lo == h.hi) return Action::Empty;
    const Item& l = (*h.seq)[h.lo];
    const Item& r = (*h.seq)[h.hi - 1];
    if (fixed(l)) return Action::FixedLeft;
    if (fixed(r)) return Action::FixedRight;
    if (termLike(l)) return Action::TermLeft;
    if (termLike(r)) return Action::TermRight;
    if (h.hi - h.lo == 1) return Action::Close;
    return Action::Stuck;
  }

  void switchTo(Hole& h) {
    if (current_ == &h) return;
    emit(ins(Op::SetHole, std::to_string(h.left) + " " + std::to_string(h.right), "go on between elements " +
                                                                                     std::to_string(h.left) + " and " +
                                                                                     std::to_string(h.right)));
    current_ = &h;
  }

  std::string symbolOperand(const Item& i) const {
    if (i.kind == ItemKind::Number) return "TagNumber " + std::to_string(i.value);
    return "TagLabel @" + labelOf(i.name);
  }

  std::string symbolText(const Item& i) const {
    return i.kind == ItemKind::Number ? std::to_string(i.value) : i.name;
  }

  void restrictions(const Var& v, char kind) {
    for (const Restriction* r : v.restrictions) {
      emit(ins(Op::RestrictBegin, std::string(r->exclude ? "2 " : "1 ") + kind + " " + std::to_string(v.elem),
               r->exclude ? "none of the characters below" : "only the characters below"));
      if (r->chars.empty()) emit(charsIns(Op::RestrictClass, ""));
      for (size_t at = 0; at < r->chars.size(); at += kStringPiece) {
        emit(charsIns(Op::RestrictClass, r->chars.substr(at, kStringPiece)));
      }
      emit(ins(Op::RestrictVerdict));
    }
  }

  std::string pairText(int second) const {
    return "elements " + std::to_string(second - 1) + ", " + std::to_string(second);
  }

  void bindPair(const Item& i, int second) {
    Var& v = vars_.at(i.name);
    v.bound = true;
    v.elem = second;
  }

  void perform(Hole& h, Action a) {
    // Whatever is taken from the left leaves an element on the hole's left.
    if (a == Action::FixedLeft || a == Action::TermLeft) h.leftKnown = true;
    switch (a) {
      case Action::Empty:
        emit(ins(Op::MatchEmpty));
        h.done = true;
        return;
      case Action::FixedLeft:
      case Action::FixedRight: matchFixed(h, a == Action::FixedLeft); return;
      case Action::TermLeft:
      case Action::TermRight: matchTerm(h, a == Action::TermLeft); return;
      case Action::Close: matchRest(h); return;
      case Action::Stuck: return;
    }
  }

  // The item at one end of the hole, taken off it.
  const Item& takeEnd(Hole& h, bool left) { return left ? (*h.seq)[h.lo++] : (*h.seq)[--h.hi]; }

  // The hole's new edge after one element taken at that end, or after a
  // pair whose second element is e + 1.
  static void edgeAt(Hole& h, bool left, int e) {
    if (left) h.left = e; else h.right = e;
  }
  static void edgeAfterPair(Hole& h, bool left, int e) {
    if (left) h.left = e + 1; else h.right = e;
  }

  // A character, a number, a name or a variable bound before, at one end.
  void matchFixed(Hole& h, bool left) {
    const Item& i = left ? (*h.seq)[h.lo] : (*h.seq)[h.hi - 1];
    if (i.kind == ItemKind::Char) {
      matchChars(h, left);
    } else if (i.kind == ItemKind::Number || i.kind == ItemKind::Name) {
      takeEnd(h, left);
      const int e = take(1);
      emit(ins(left ? Op::MatchSymbolLeft : Op::MatchSymbolRight, symbolOperand(i),
               symbolText(i) + ": e" + std::to_string(e)));
      edgeAt(h, left, e);
    } else {
      matchAgain(h, left);
    }
  }

  // The longest run of characters at this end, one piece of it.
  void matchChars(Hole& h, bool left) {
    const std::vector<Item>& seq = *h.seq;
    size_t n = 0;
    if (left) {
      while (h.lo + n < h.hi && seq[h.lo + n].kind == ItemKind::Char && n < kStringPiece) ++n;
    } else {
      while (h.hi - n > h.lo && seq[h.hi - 1 - n].kind == ItemKind::Char && n < kStringPiece) ++n;
    }
    std::string bytes;
    const size_t from = left ? h.lo : h.hi - n;
    for (size_t k = 0; k < n; ++k) bytes += static_cast<char>(seq[from + k].value);
    if (n == 1 && economy_.level >= 2) {
      // A character alone is a symbol: one element, where a string of one
      // takes two (and a byte less).
      takeEnd(h, left);
      const int e = take(1);
      emit(ins(left ? Op::MatchSymbolLeft : Op::MatchSymbolRight,
               "TagChar " + quoted(bytes, '\'', ControlNames::Short),
               quoted(bytes, '\'', ControlNames::Short) + ": e" + std::to_string(e)));
      edgeAt(h, left, e);
      return;
    }
    const int e = take(2);
    emit(charsIns(left ? Op::MatchCharsLeft : Op::MatchCharsRight, bytes, pairText(e + 1)));
    if (left) h.lo += n; else h.hi -= n;
    edgeAfterPair(h, left, e);
  }

  // A variable bound before, matched again at one end.
  void matchAgain(Hole& h, bool left) {
    const Item& i = takeEnd(h, left);
    const Var& v = vars_.at(i.name);
    const std::string what = describeVar(i.type, i.name) + " again: ";
    if (v.type == 's') {
      const int e = take(1);
      emit(ins(left ? Op::MatchSameSymbolLeft : Op::MatchSameSymbolRight, std::to_string(v.elem),
               what + "e" + std::to_string(e)));
      edgeAt(h, left, e);
    } else {
      const int e = take(2);
      emit(ins(left ? Op::MatchSameExpressionLeft : Op::MatchSameExpressionRight, std::to_string(v.elem),
               what + pairText(e + 1)));
      // Right: for an empty copy element e holds 0, and SetHole then
      // takes the link after element e + 1, the hole's old end.
      edgeAfterPair(h, left, e);
    }
  }

  // Brackets, or an s- or t-variable met for the first time, at one end.
  void matchTerm(Hole& h, bool left) {
    const Item& i = takeEnd(h, left);
    if (i.kind == ItemKind::Paren) {
      enterBrackets(h, left, i);
      return;
    }
    Var& v = vars_.at(i.name);
    const std::string what = describeVar(i.type, i.name) + ": ";
    if (i.type == 's') {
      const int e = take(1);
      emit(ins(left ? Op::MatchSymbolVarLeft : Op::MatchSymbolVarRight, "", what + "e" + std::to_string(e)));
      v.bound = true;
      v.elem = e;
      edgeAt(h, left, e);
    } else {
      const int e = take(2);
      emit(ins(left ? Op::MatchTermVarLeft : Op::MatchTermVarRight, "", what + pairText(e + 1)));
      bindPair(i, e + 1);
      edgeAfterPair(h, left, e);
    }
    restrictions(v, 't');
  }

  // Brackets at one end: their inside becomes a hole of its own.
  void enterBrackets(Hole& h, bool left, const Item& i) {
    Hole inside;
    inside.seq = &i.items;
    inside.lo = 0;
    inside.hi = i.items.size();
    inside.leftKnown = true;
    // ( e.x ) is skipped whole, which records e.x too; other brackets at
    // the left are entered when elements are short: their inside is the
    // hole, and matching comes back to what follows them.
    const bool whole = i.items.size() == 1 && i.items[0].kind == ItemKind::Var && i.items[0].type == 'e' &&
                       !vars_.at(i.items[0].name).bound && !unseen(i.items[0]);
    if (left && economy_.level >= 1 && !whole) {
      const int e = take(2);
      emit(ins(Op::EnterBracketsLeft, "", "( ): elements " + std::to_string(e) + ", " + std::to_string(e + 1)));
      h.left = e + 1;
      inside.left = e;
      inside.right = e + 1;
      holes_.push_back(inside);
      current_ = &holes_.back();
      return;
    }
    if (left) {
      const int e = take(4);
      emit(ins(Op::SkipBracketsLeft, "", "( ): elements " + std::to_string(e) + ", " + std::to_string(e + 1) +
                                             ", inside " + pairText(e + 3)));
      h.left = e + 1;
      inside.left = e;
      inside.right = e + 1;
      // ( e.x ) needs no more matching: the inside is recorded already.
      if (i.items.size() == 1 && i.items[0].kind == ItemKind::Var && i.items[0].type == 'e' &&
          !vars_.at(i.items[0].name).bound) {
        bindPair(i.items[0], e + 3);
        restrictions(vars_.at(i.items[0].name), 'z');
        return;
      }
    } else {
      const int e = take(2);
      emit(ins(Op::SkipBracketsRight, "", "( ): " + pairText(e + 1)));
      h.right = e;
      inside.left = e;
      inside.right = e + 1;
    }
    holes_.push_back(inside);
  }

  // The one variable left in the hole takes all of it.
  void matchRest(Hole& h) {
    const Item& i = (*h.seq)[h.lo];
    if (unseen(i)) {
      vars_.at(i.name).bound = true;
      h.lo = h.hi;
      h.done = true;
      return;
    }
    const int e = take(2);
    emit(ins(i.type == 'v' ? Op::MatchRestNonEmpty : Op::MatchRest, "",
             describeVar(i.type, i.name) + ": " + pairText(e + 1)));
    bindPair(i, e + 1);
    h.lo = h.hi;
    h.done = true;
    restrictions(vars_.at(i.name), 'z');
  }

  void open(Hole& h) {
    const Item& i = (*h.seq)[h.lo];
    const int e = take(2);
    Line first = ins(i.type == 'v' ? Op::OpenVarFirstTerm : Op::OpenVarEmpty, "",
                     describeVar(i.type, i.name) + ": " + pairText(e + 1) + (i.type == 'v' ? ", one term first" : ", empty first"));
    first.joinNext = true;
    emit(first);
    emit(ins(Op::LengthenOpenVar, "", "resumed here: " + describeVar(i.type, i.name) + " takes one more term"));
    ++openVars_;
    bindPair(i, e + 1);
    ++h.lo;
    h.left = e + 1;
    h.leftKnown = true;
    restrictions(vars_.at(i.name), 'u');
  }

  void matchPattern() {
    Hole top;
    top.seq = &s_.pattern;
    top.lo = 0;
    top.hi = s_.pattern.size();
    top.left = 0;
    top.right = 2;
    holes_.push_back(top);
    current_ = &holes_.front();
    for (;;) {
      // Everything that needs no open variable, the current hole first.
      for (;;) {
        if (!current_->done) {
          const Action a = plan(*current_);
          if (a != Action::Stuck) {
            perform(*current_, a);
            continue;
          }
          if (!current_->leftKnown) break;  // no element to come back to it: open its variable now
        }
        Hole* other = nullptr;
        for (Hole& h : holes_) {
          if (!h.done && &h != current_ && plan(h) != Action::Stuck) {
            other = &h;
            break;
          }
        }
        if (!other) break;
        switchTo(*other);
      }
      // Then the leftmost open variable of all.
      Hole* pick = nullptr;
      for (Hole& h : holes_) {
        if (h.done || plan(h) != Action::Stuck) continue;
        if (!pick || (*h.seq)[h.lo].order < (*pick->seq)[pick->lo].order) pick = &h;
      }
      if (!pick) break;
      switchTo(*pick);
      open(*pick);
    }
  }

  // ---- construction ----

  // The construction of the result, brackets and calls entered on a stack
  // of their own; each level is a run of items and what closes it.
  void buildResult(const std::vector<Item>& items) {
    enum class Close { None, Paren, Call };
    struct Level {
      const Item* at;
      const Item* end;
      Close close;
    };
    std::vector<Level> levels{{items.data(), items.data() + items.size(), Close::None}};
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.at == level.end) {
        if (level.close == Close::Paren) emit(ins(Op::CloseParen));
        if (level.close == Close::Call) emit(ins(Op::CloseCall, "", ">"));
        levels.pop_back();
        continue;
      }
      const Item& i = *level.at++;
      switch (i.kind) {
        case ItemKind::Char: {
          std::string bytes(1, static_cast<char>(i.value));
          for (; level.at != level.end && level.at->kind == ItemKind::Char; ++level.at) {
            bytes += static_cast<char>(level.at->value);
          }
          for (size_t at = 0; at < bytes.size(); at += kStringPiece) {
            emit(charsIns(Op::BuildChars, bytes.substr(at, kStringPiece)));
          }
          break;
        }
        case ItemKind::Number:
          emit(ins(Op::BuildSymbol, "TagNumber " + std::to_string(i.value)));
          break;
        case ItemKind::Name:
          if (resolveSymbol(i)) emit(ins(Op::BuildSymbol, "TagLabel @" + labelOf(i.name)));
          break;
        case ItemKind::Var: {
          auto it = vars_.find(i.name);
          if (it == vars_.end()) {
            // Once for each variable of the sentence, where it first stands.
            if (unbound_.insert(i.name).second) {
              diags_.error(i.pos, "variable " + describeVar(i.type, i.name) + " is not bound by the pattern" +
                                      unboundSuggestion(i),
                           varWidth(i));
            }
            break;
          }
          Var& v = it->second;
          if (v.clashed) break;
          if (v.type != i.type) {
            if (!unbound_.insert(i.name).second) break;
            diags_.error(i.pos, "variable " + describeVar(i.type, i.name) + " is bound by the pattern as " +
                                    describeVar(v.type, i.name),
                         varWidth(i), {{v.pos, varWidth(i), "the pattern binds " + describeVar(v.type, i.name) + " here"}});
            break;
          }
          const std::string what = describeVar(i.type, i.name);
          if (v.type == 's') {
            emit(ins(Op::CopySymbol, std::to_string(v.elem), what));
          } else if (!v.moved && economy_.copies && next_ > kMaxElement) {
            // The pattern took every element: no room for a mark.
            v.moved = true;
            emit(ins(Op::CopyExpression, std::to_string(v.elem), what + " copied (no element is left for a move)"));
          } else if (!v.moved) {
            v.moved = true;
            take(1);  // the mark's element, given back by Transplant
            emit(ins(Op::MarkTransplant, "", what + " moves here"));
            emit(ins(Op::Transplant, std::to_string(v.elem)));
            --next_;
          } else {
            emit(ins(Op::CopyExpression, std::to_string(v.elem), what + " copied"));
          }
          break;
        }
        case ItemKind::Paren:
          emit(ins(Op::OpenParen));
          levels.push_back({i.items.data(), i.items.data() + i.items.size(), Close::Paren});
          break;
        case ItemKind::Call: {
          const Item& head = i.items.front();
          const Item* args = i.items.data();
          if (head.kind == ItemKind::Name) {
            auto it = symbols_.find(head.name);
            if (it == symbols_.end()) {
              undefinedName(head, true);
            } else if (it->second.kind == Symbol::Label) {
              diags_.error(head.pos, head.name + " is a plain name ($LABEL) and cannot be called", nameWidth(head.name),
                           {{it->second.pos, nameWidth(head.name), head.name + " is declared here"}});
            } else {
              it->second.useAt(head.pos);
            }
            Line open = ins(Op::OpenLabelledCall, "@" + labelOf(head.name), "<" + head.name);
            open.callAnchor = true;
            // A function made for conditions is called by its owner's name.
            open.called = head.name.substr(0, head.name.find('#'));
            open.callPos = i.pos;
            emit(std::move(open));
            ++args;  // the name is the call's operand
          } else {
            // The variable is built first, as the function to call.
            Line open = ins(Op::OpenCall, "", "<" + describeVar(head.type, head.name));
            open.callAnchor = true;
            open.called = describeVar(head.type, head.name);
            open.callPos = i.pos;
            emit(std::move(open));
          }
          levels.push_back({args, i.items.data() + i.items.size(), Close::Call});
          break;
        }
      }
    }
  }

  // "; did you mean e.rest?" for a result variable the pattern does not
  // bind: a pattern variable of the same type with a name close to it.
  std::string unboundSuggestion(const Item& i) {
    const std::string unbound = describeVar(i.type, i.name);
    std::vector<std::string> names;
    for (const auto& [name, v] : vars_) {
      if (v.type != i.type) continue;
      std::string bound = describeVar(v.type, name);
      if (mayBeSuggested(unbound, bound)) names.push_back(std::move(bound));
    }
    return didYouMean(unbound, names, false, suggestionWork_);
  }

  const Sentence& s_;
  std::map<std::string, Symbol>& symbols_;
  Diagnostics& diags_;
  bool last_;
  std::set<std::string>& undefined_;
  long& suggestionWork_;  // what "did you mean" may still spend in this program
  std::set<std::string> unbound_;  // the result variables reported unbound or of another type
  std::map<std::string, Var> vars_;
  std::deque<Hole> holes_;
  Hole* current_ = nullptr;
  std::vector<Line> lines_;
  int next_ = 3;
  int maxElement_ = 2;
  int openVars_ = 0;
  Economy economy_;
};

class ProgramCompiler {
 public:
  ProgramCompiler(const Program& p, Diagnostics& diags, std::string_view fileName, std::vector<MapAnchor>* anchors)
      : p_(p), diags_(diags), fileName_(fileName), anchors_(anchors) {}

  std::string compile() {
    declare();
    const Function* entry = nullptr;
    for (const Function& f : p_.functions) {
      if (!f.entry) continue;
      if (entry) {
        // A name too long to be one is cut, as where that is reported.
        const std::string first = entry->name.size() > 127 ? entry->name.substr(0, 20) + "..." : entry->name;
        diags_.error(f.pos, "a second $ENTRY function; a program starts with one", 6,
                     {{entry->pos, 6, "the first is " + first + ", here"}});
      } else {
        entry = &f;
      }
    }
    // Where $ENTRY is written but the function after it is broken, that
    // error is the one to mend.
    if (!entry && !p_.entryWritten) {
      if (p_.functions.empty()) {
        diags_.error({1, 1}, "no function is marked $ENTRY");
      } else {
        const Function& first = p_.functions.front();
        diags_.error(first.namePos,
                     "no function is marked $ENTRY; write $ENTRY before the name of the function the run starts with",
                     nameWidth(first.name));
      }
    }

    std::vector<Line> out;
    out.push_back(heading("Compiled by refcomp from " + commentText(std::string(fileName_)) + "."));
    if (entry && !p_.boxes.empty()) {
      // The run starts at offset 0: the entry's name for the trace, then the
      // box declarations, then the entry's code.
      out.push_back(heading("The run starts here: the static boxes are declared, then " + entry->name + " runs."));
      Line start = nameHeader(entry->name);
      start.label = "_start";
      out.push_back(start);
      for (const Declared& b : p_.boxes) {
        out.push_back(ins(Op::DeclareBox, "", "static box " + b.name));
        Line header = nameHeader(b.name);
        header.label = labelOf(b.name);
        anchor(MapAnchor::Box, b.name, b.pos, out);
        out.push_back(header);
        out.push_back(ins(Op::ExchangeBox, "0", "its head, filled in by DeclareBox"));
      }
    }
    if (entry) function(*entry, out);
    for (const Function& f : p_.functions) {
      if (&f != entry) function(f, out);
    }
    if (!p_.labels.empty()) {
      out.push_back(heading(""));
      out.push_back(heading("Plain names: a name header and nothing to run."));
    }
    for (const Declared& l : p_.labels) {
      Line header = nameHeader(l.name);
      header.label = labelOf(l.name);
      anchor(MapAnchor::Label, l.name, l.pos, out);
      out.push_back(header);
      out.push_back(ins(Op::Fail));
    }
    bool stubs = false;
    for (const auto& [name, sym] : symbols_) {
      if (sym.kind != Symbol::Builtin || !sym.used) continue;
      if (!stubs) {
        out.push_back(heading(""));
        out.push_back(heading("The built-in functions called."));
      }
      stubs = true;
      Line header = nameHeader(name);
      header.label = labelOf(name);
      anchor(MapAnchor::Function, name, sym.firstUse, out);
      out.push_back(header);
      out.push_back(ins(Op::CallBuiltin, findBuiltinByNumber(sym.builtin)->name));
    }
    int size = 0;
    for (const Line& l : out) size += l.size;
    if (size > kMaxProgramLength) {
      diags_.error({1, 1}, "the program is " + std::to_string(size) + " bytes, more than the " +
                               std::to_string(kMaxProgramLength) + " refrun loads");
    }
    return render(out);
  }

 private:
  void define(const std::string& name, Pos pos, Symbol::Kind kind) {
    if (name.size() > 127 && name.find('#') == std::string::npos) {
      diags_.error(pos, "the name " + name.substr(0, 20) + "... is longer than 127 characters", nameWidth(name));
    }
    auto it = symbols_.find(name);
    if (it != symbols_.end() && it->second.kind != Symbol::Builtin) {
      const std::string shown = name.size() > 127 ? name.substr(0, 20) + "..." : name;
      diags_.error(pos, shown + " is already defined", nameWidth(name),
                   {{it->second.pos, nameWidth(name), "the first definition of " + shown + " is here"}});
      return;
    }
    Symbol s;
    s.kind = kind;
    s.pos = pos;
    symbols_[name] = s;
  }

  void declare() {
    // Built-in names first: a program's own definition of such a name wins.
    for (const BuiltinInfo& b : kBuiltins) {
      Symbol s;
      s.kind = Symbol::Builtin;
      s.builtin = b.number;
      symbols_[b.name] = s;
    }
    for (const BuiltinAlias& a : kBuiltinAliases) {
      Symbol s;
      s.kind = Symbol::Builtin;
      s.builtin = findBuiltin(a.routine)->number;
      symbols_[a.alias] = s;
    }
    for (const auto& [name, number] : p_.builtinNames) {
      Symbol s;
      s.kind = Symbol::Builtin;
      s.builtin = number;
      symbols_[name] = s;
    }
    // In source order, so that "already defined" names the first place.
    struct Def {
      const std::string* name;
      Pos pos;
      Symbol::Kind kind;
    };
    std::vector<Def> defs;
    for (const Function& f : p_.functions) defs.push_back({&f.name, f.namePos, Symbol::Function});
    for (const Declared& b : p_.boxes) defs.push_back({&b.name, b.pos, Symbol::Box});
    for (const Declared& l : p_.labels) defs.push_back({&l.name, l.pos, Symbol::Label});
    std::stable_sort(defs.begin(), defs.end(), [](const Def& a, const Def& b) { return before(a.pos, b.pos); });
    for (const Def& d : defs) define(*d.name, d.pos, d.kind);
  }

  static Line nameHeader(const std::string& name) {
    Line l = ins(Op::SkipName, quote(name.substr(0, 127)));
    l.size = 2 + static_cast<int>(std::min<size_t>(name.size(), 127));
    return l;
  }

  void function(const Function& f, std::vector<Line>& out) {
    out.push_back(heading(""));
    const std::string& shown = f.shownAs.empty() ? f.name : f.shownAs;
    Line header = nameHeader(shown);
    header.label = labelOf(f.name);
    anchor(MapAnchor::Function, shown, f.namePos, out);
    out.push_back(header);
    if (f.sentences.empty()) {
      out.push_back(ins(Op::Fail, "", "no sentences: every call fails"));
      return;
    }
    const std::string base = "_" + labelOf(f.name) + ".s";
    std::set<std::string> undefined;  // the names reported undefined in the function
    for (size_t k = 0; k < f.sentences.size(); ++k) {
      const bool last = k + 1 == f.sentences.size();
      SentenceCompiler sc(f.sentences[k], symbols_, diags_, last, undefined, suggestionWork_);
      std::vector<Line> body = sc.compile();
      Line title = heading(commentText(f.sentences[k].text));
      out.push_back(title);
      anchor(MapAnchor::Sentence, shown, f.sentences[k].pos, out);
      if (anchors_ && !body.empty()) {
        // What the debugger shows of the sentence: its text and where
        // each variable's value lies after the match.
        anchor(MapAnchor::SentenceText, shown, f.sentences[k].pos, out);
        anchors_->back().text = f.sentences[k].text;
        for (const auto& v : sc.bound()) {
          // The values a condition's function is passed along under names
          // of its own are no variables of the program.
          if (v.name.find('#') != std::string::npos) continue;
          anchor(MapAnchor::Variable, std::string(1, v.type) + "." + v.name, v.pos, out);
          anchors_->back().element = v.element;
        }
      }
      const std::string label = base + std::to_string(k + 1);
      const std::string nextLabel = base + std::to_string(k + 2);
      if (last) {
        if (!body.empty()) body.front().label = k == 0 ? "" : label;
        if (k > 0 && body.empty()) {
          Line l = ins(Op::Fail);
          l.label = label;
          body.push_back(l);
        }
        for (Line& l : body) put(std::move(l), out);
        continue;
      }
      placeHops(body, k == 0 ? "" : label, base + std::to_string(k + 1) + ".h", nextLabel, out);
    }
    // The label after the last sentence is never used: the last sentence
    // has no alternative.
  }

  // Writes PushAlternative and the body, with hops wherever the next
  // target would be out of reach.
  void placeHops(std::vector<Line>& body, const std::string& label, const std::string& hopBase,
                 const std::string& nextLabel, std::vector<Line>& out) {
    int remaining = 0;
    for (const Line& l : body) remaining += l.size;
    size_t firstAlt = out.size();
    Line alt = ins(Op::PushAlternative, "", "when this sentence fails, go on with the next one");
    alt.label = label;
    out.push_back(alt);
    int pos = 2;  // bytes from the PushAlternative that still needs its target
    int hops = 0;
    size_t pending = firstAlt;  // the line whose target is not yet known
    for (size_t k = 0; k < body.size(); ++k) {
      int unit = body[k].size;
      if (body[k].joinNext && k + 1 < body.size()) unit += body[k + 1].size;
      if (pos + remaining > kReach && pos + unit + 2 > kReach) {
        const std::string hopLabel = hopBase + std::to_string(++hops);
        Line skip;
        skip.text = ".byte '" + std::string(instruction(Op::SkipName).character) + "' 3";
        skip.size = 2;
        skip.comment = "SkipName over the three bytes of the hop below";
        out.push_back(skip);
        setTarget(out[pending], hopLabel);
        Line hop = ins(Op::PushAlternative, "", "hop: a failed match goes on to the next target");
        hop.label = hopLabel;
        pending = out.size();
        out.push_back(hop);
        out.push_back(ins(Op::Fail));
        pos = 3;
      }
      remaining -= body[k].size;
      pos += body[k].size;
      put(std::move(body[k]), out);
    }
    setTarget(out[pending], nextLabel);
  }

  // Puts out a line of a sentence's code, with the anchor of the call it
  // opens.
  void put(Line&& l, std::vector<Line>& out) {
    if (l.callAnchor) anchor(MapAnchor::Call, l.called, l.callPos, out);
    out.push_back(std::move(l));
  }

  // The code of a unit the source map names starts with the next line put
  // out.
  void anchor(MapAnchor::Kind kind, const std::string& name, Pos pos, const std::vector<Line>& out) {
    if (!anchors_) return;
    anchors_->push_back({kind, name, pos, 0, 0, {}});
    anchorAt_.push_back(out.size());
  }

  static void setTarget(Line& l, const std::string& target) { l.text = std::string(mnemonic(Op::PushAlternative)) + " @" + target; }

  // The text of the listing; each anchor learns its listing line.
  std::string render(std::vector<Line>& out) {
    std::string text;
    std::vector<int> lineOf;  // the listing line where each of `out` starts
    int lines = 0;
    for (const Line& l : out) {
      lineOf.push_back(lines + 1);
      if (l.heading) {
        text += l.comment.empty() ? "\n" : "; " + l.comment + "\n";
        ++lines;
        continue;
      }
      lines += l.label.empty() ? 1 : 2;
      if (!l.label.empty()) text += l.label + ":\n";
      std::string line = "        " + l.text;
      if (!l.comment.empty()) {
        if (line.size() < 44) line.resize(44, ' ');
        else line += ' ';
        line += "; " + l.comment;
      }
      text += line + "\n";
    }
    lineOf.push_back(lines + 1);
    for (size_t k = 0; k < anchorAt_.size(); ++k) (*anchors_)[k].line = lineOf[anchorAt_[k]];
    return text;
  }

  const Program& p_;
  Diagnostics& diags_;
  std::string_view fileName_;
  std::vector<MapAnchor>* anchors_;
  std::vector<size_t> anchorAt_;  // for each anchor, the index in the lines put out of its first line
  std::map<std::string, Symbol> symbols_;
  long suggestionWork_ = kSuggestionWork;
};

}  // namespace

int builtinNumberOf(const std::string& name) {
  for (const BuiltinAlias& a : kBuiltinAliases) {
    if (name == a.alias) return findBuiltin(a.routine)->number;
  }
  const BuiltinInfo* b = findBuiltin(name.c_str());
  return b ? b->number : 0;
}

std::string generateListing(const Program& program, Diagnostics& diags, std::string_view fileName,
                            std::vector<MapAnchor>* anchors) {
  return ProgramCompiler(program, diags, fileName, anchors).compile();
}

}  // namespace refrun::compiler
