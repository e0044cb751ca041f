// The warnings. Each is conservative: it says only what holds for every
// run of the program.
//
// - unreachable-sentence: an earlier sentence of the function matches
//   every argument the sentence's pattern matches. That is shown by
//   matching the earlier pattern against the later one as if the later
//   one were an argument: each of its variables stands for any value of
//   its type, so an earlier symbol matches only the same symbol, an earlier
//   s.x only a symbol or an s-variable, an earlier e.x any run of items;
//   an earlier repeated variable only copies of the same items, and an
//   earlier restriction only items it holds for whatever they stand for.
//   When that match exists, every argument of the later pattern matches
//   the earlier one too. It cannot see every such case (an earlier t.x
//   does not take a piece of a later v.x), but it sees no case that is not
//   one.
// - unused-function: a function that no function reachable from the entry
//   names, called or written as a symbol (a symbol may be called through
//   <s.f ...>).
// - unused-name: a box or a plain name that no function names.
// - shadowed-builtin: a function, box or plain name that takes the name of
//   a built-in function.
// - unused-variable: a pattern variable written once and not in the
//   result; an index that starts with '_' (e._rest) says that is meant.
#include "compiler/warnings.h"

#include <bitset>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format/builtin_table.h"
#include "compiler/names.h"

namespace refrun::compiler {

namespace {

bool before(Pos a, Pos b) {
  if (a.file != b.file) return a.file < b.file;
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

int widthOf(const std::string& name) { return static_cast<int>(std::min<size_t>(name.size(), 1000)); }

// The library's functions and plain names, linked into the program where it
// uses them, are none of the program's business: nothing is said of them.
bool fromLibrary(const Program& program, Pos at) {
  const size_t file = static_cast<size_t>(at.file);
  return file < program.files.size() && program.files[file].name.rfind("<library>/", 0) == 0;
}

std::string varText(const Item& v) { return std::string(1, v.type) + "." + v.name; }

// The characters a sentence's pattern spans on its first line.
int patternWidth(const Sentence& s) {
  if (s.patternEnd.line != s.pos.line) return 1;
  return std::max(1, s.patternEnd.column - s.pos.column);
}

// ---- unreachable sentences ----

// The values one term of a variable may take, from all its restrictions:
// the characters, and whether a term that is no character (a number, a
// name, brackets) is one.
struct TermSet {
  std::bitset<256> chars;
  bool other = true;
  TermSet() { chars.set(); }
  bool within(const TermSet& wider) const { return (chars & ~wider.chars).none() && (!other || wider.other); }
};

// A pattern laid out flat for the search: brackets become an opening and a
// closing entry, each symbol a number, each variable the number of its
// index in the sentence.
struct Flat {
  enum Kind : unsigned char { Symbol, Open, Close, Var, Other };
  Kind kind = Other;
  char type = 0;    // Var: 's', 't', 'e' or 'v'
  int id = 0;       // Symbol: the symbol's number; Var: the variable's
  size_t end = 0;   // Open: just after its Close
};

struct Shape {
  std::vector<Flat> items;
  std::vector<TermSet> sets;        // by variable: what a term of it may be
  std::vector<bool> restricted;     // by variable: has a restriction at all
};

class Shapes {
 public:
  Shape of(const std::vector<Item>& pattern) {
    Shape shape;
    std::map<std::string, int> vars;
    // The items of each level still to lay out, and where its '(' is.
    struct Level {
      const std::vector<Item>* items;
      size_t next;
      size_t open;
    };
    std::vector<Level> levels{{&pattern, 0, 0}};
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.items->size()) {
        if (levels.size() > 1) {
          shape.items.push_back({Flat::Close});
          shape.items[level.open].end = shape.items.size();
        }
        levels.pop_back();
        continue;
      }
      const Item& i = (*level.items)[level.next++];
      Flat f;
      switch (i.kind) {
        case ItemKind::Char: f = {Flat::Symbol, 0, i.value}; break;
        case ItemKind::Number: f = {Flat::Symbol, 0, 256 + (i.value + 32768)}; break;
        case ItemKind::Name: f = {Flat::Symbol, 0, nameNumber(i.name)}; break;
        case ItemKind::Paren:
          shape.items.push_back({Flat::Open});
          levels.push_back({&i.items, 0, shape.items.size() - 1});
          continue;
        case ItemKind::Call: break;  // none in a pattern that compiled
        case ItemKind::Var: {
          const auto [it, added] = vars.emplace(i.name, static_cast<int>(vars.size()));
          if (added) {
            shape.sets.emplace_back();
            shape.restricted.push_back(false);
          }
          const size_t v = static_cast<size_t>(it->second);
          for (const Restriction& r : i.restrictions) {
            std::bitset<256> listed;
            for (char c : r.chars) listed.set(static_cast<unsigned char>(c));
            TermSet& set = shape.sets[v];
            if (r.exclude) {
              set.chars &= ~listed;
            } else {
              set.chars &= listed;
              set.other = false;
            }
            shape.restricted[v] = true;
          }
          f = {Flat::Var, i.type, it->second};
          break;
        }
      }
      shape.items.push_back(f);
    }
    return shape;
  }

 private:
  int nameNumber(const std::string& name) {
    return 256 + 65536 + names_.emplace(name, static_cast<int>(names_.size())).first->second;
  }
  std::map<std::string, int> names_;
};

// Does an earlier pattern match every argument a later one matches? It is
// matched against the later one as if that were an argument, with
// backtracking over the runs its e- and v-variables may take, on a stack
// of its own; the steps of one check are counted, and past the limit the
// check gives up.
class Covers {
 public:
  enum Verdict { Covered, NotCovered, GaveUp };

  Verdict check(const Shape& earlier, const Shape& later, long limit, long& steps) {
    p_ = &earlier;
    q_ = &later;
    bound_.assign(earlier.sets.size(), Span{});
    trail_.clear();
    choices_.clear();
    const std::vector<Flat>& p = earlier.items;
    const std::vector<Flat>& q = later.items;
    size_t i = 0;
    size_t j = 0;
    long used = 0;
    for (;;) {
      ++used;
      if (used > limit) {
        steps += used;
        return GaveUp;
      }
      bool ok = false;
      if (i == p.size()) {
        if (j == q.size()) {
          steps += used;
          return Covered;
        }
      } else {
        const Flat& a = p[i];
        switch (a.kind) {
          case Flat::Symbol: ok = j < q.size() && q[j].kind == Flat::Symbol && q[j].id == a.id; break;
          case Flat::Open:
          case Flat::Close: ok = j < q.size() && q[j].kind == a.kind; break;
          case Flat::Other: break;
          case Flat::Var: {
            const Span b = bound_[static_cast<size_t>(a.id)];
            if (b.bound) {
              // A repeated variable: the same items again.
              const size_t n = b.to - b.from;
              used += static_cast<long>(n);
              ok = j + n <= q.size() && sameItems(b.from, j, n);
              if (ok) {
                ++i;
                j += n;
              }
              break;
            }
            if (a.type == 's' || a.type == 't') {
              ok = j < q.size() && term(q[j], a.type) && holds(a.id, q[j]);
              if (ok) {
                const size_t end = q[j].kind == Flat::Open ? q[j].end : j + 1;
                bind(a.id, j, end);
                ++i;
                j = end;
              }
              break;
            }
            // e.x or v.x: the shortest run first, then one term more each
            // time the search comes back.
            choices_.push_back({i, j, j, trail_.size(), false});
            ok = takeRun(choices_.back(), true, i, j, used);
            break;
          }
        }
        if (ok && (a.kind == Flat::Symbol || a.kind == Flat::Open || a.kind == Flat::Close)) {
          ++i;
          ++j;
        }
      }
      if (ok) continue;
      for (;;) {
        if (choices_.empty()) {
          steps += used;
          return NotCovered;
        }
        Choice& c = choices_.back();
        unbindTo(c.trail);
        if (takeRun(c, false, i, j, used)) break;
        choices_.pop_back();
      }
    }
  }

 private:
  struct Span {
    bool bound = false;
    size_t from = 0;
    size_t to = 0;
  };
  // An e- or v-variable of the earlier pattern, at p[i], taking the later
  // items from j to `to`.
  struct Choice {
    size_t i;
    size_t j;
    size_t to;
    size_t trail;   // the bindings before it
    bool nonEmpty;  // the run holds a term that cannot be empty
  };

  // One term whatever it stands for.
  static bool term(const Flat& f, char type) {
    if (f.kind == Flat::Symbol) return true;
    if (f.kind == Flat::Var) return f.type == 's' || (type == 't' && f.type == 't');
    return type == 't' && f.kind == Flat::Open;
  }

  // Every restriction of the earlier variable holds for whatever the later
  // term stands for.
  bool holds(int var, const Flat& f) const {
    const size_t v = static_cast<size_t>(var);
    if (!p_->restricted[v]) return true;
    const TermSet& set = p_->sets[v];
    switch (f.kind) {
      case Flat::Symbol: return f.id < 256 ? set.chars.test(static_cast<size_t>(f.id)) : set.other;
      case Flat::Open: return set.other;
      case Flat::Var: return q_->sets[static_cast<size_t>(f.id)].within(set);
      default: return false;
    }
  }

  // The same items of the later pattern, so the same values in any match.
  bool sameItems(size_t from, size_t at, size_t n) const {
    const std::vector<Flat>& q = q_->items;
    for (size_t k = 0; k < n; ++k) {
      const Flat& x = q[from + k];
      const Flat& y = q[at + k];
      if (x.kind != y.kind || x.id != y.id || x.type != y.type) return false;
    }
    return true;
  }

  void bind(int var, size_t from, size_t to) {
    bound_[static_cast<size_t>(var)] = {true, from, to};
    trail_.push_back(var);
  }

  void unbindTo(size_t size) {
    while (trail_.size() > size) {
      bound_[static_cast<size_t>(trail_.back())].bound = false;
      trail_.pop_back();
    }
  }

  // The run of the choice, or the next longer one (`first`: the run as it
  // stands); false when there is none the variable can take.
  bool takeRun(Choice& c, bool first, size_t& i, size_t& j, long& used) {
    const std::vector<Flat>& q = q_->items;
    const Flat& a = p_->items[c.i];
    for (;;) {
      if (!first) {
        ++used;
        if (c.to >= q.size() || q[c.to].kind == Flat::Close) return false;
        const Flat& t = q[c.to];
        if (!holds(a.id, t)) return false;
        c.nonEmpty = c.nonEmpty || !(t.kind == Flat::Var && t.type == 'e');
        c.to = t.kind == Flat::Open ? t.end : c.to + 1;
      }
      first = false;
      if (a.type == 'v' && !c.nonEmpty) continue;
      bind(a.id, c.j, c.to);
      i = c.i + 1;
      j = c.to;
      return true;
    }
  }

  const Shape* p_ = nullptr;
  const Shape* q_ = nullptr;
  std::vector<Span> bound_;
  std::vector<int> trail_;
  std::vector<Choice> choices_;
};

// The steps one check may take, and one function's checks together.
constexpr long kStepsPerCheck = 5000;
constexpr long kStepsPerFunction = 500000;

// One list of sentences tried in order: a function's, or a block's, whose
// patterns may name variables the sentence around the block bound
// (outer). Such a pattern matches only the value bound, so it covers
// nothing here; in a later pattern an outer variable is taken for any
// value, which only widens what it matches.
class UnreachableCheck {
 public:
  UnreachableCheck(const Function& f, Diagnostics& diags) : f_(f), diags_(diags) {}

  // The sentences; owner names them in messages ("F", "the block in F").
  void check(const std::vector<Sentence>& sentences, const std::string& owner, Pos ownerPos, int ownerWidth,
             const std::set<std::string>& outer) {
    const bool block = &sentences != &f_.sentences;
    std::vector<Shape> patterns;
    std::vector<bool> covers;  // may make later sentences unreachable
    patterns.reserve(sentences.size());
    for (const Sentence& s : sentences) {
      patterns.push_back(shapes_.of(s.pattern));
      // A sentence with conditions may fail on any argument: it makes no
      // later one unreachable.
      bool may = s.conditions.empty();
      if (may && !outer.empty()) {
        std::set<std::string> names;
        variableNames(s.pattern, names);
        for (const std::string& n : names) may = may && outer.count(n) == 0;
      }
      covers.push_back(may);
    }
    long steps = 0;
    size_t gaveUp = 0;
    size_t firstLater = 0;
    size_t firstEarlier = 0;
    size_t stoppedAt = 0;
    for (size_t k = 1; k < sentences.size() && stoppedAt == 0; ++k) {
      for (size_t e = 0; e < k; ++e) {
        if (!covers[e]) continue;
        if (steps >= kStepsPerFunction) {
          stoppedAt = k + 1;
          break;
        }
        const Covers::Verdict v = covers_.check(patterns[e], patterns[k], kStepsPerCheck, steps);
        if (v == Covers::GaveUp && gaveUp++ == 0) {
          firstLater = k + 1;
          firstEarlier = e + 1;
        }
        if (v != Covers::Covered) continue;
        const Sentence& s = sentences[k];
        diags_.warn("unreachable-sentence", s.pos,
                    "sentence " + std::to_string(k + 1) + " of " + owner + " is never used: sentence " +
                        std::to_string(e + 1) + " matches every " + (block ? "value" : "argument") + " it matches",
                    patternWidth(s),
                    {{sentences[e].pos, patternWidth(sentences[e]), "sentence " + std::to_string(e + 1) + " is here"}});
        break;
      }
    }
    // What was not looked at fully is said, so that no warning is missed
    // unseen.
    if (gaveUp > 0) {
      diags_.note("unreachable-sentence", ownerPos,
                  "the check for unreachable sentences of " + owner + " gave up on " + std::to_string(gaveUp) +
                      (gaveUp == 1 ? " pair" : " pairs") + " of sentences after " + std::to_string(kStepsPerCheck) +
                      " steps each, the first: sentence " + std::to_string(firstLater) + " against sentence " +
                      std::to_string(firstEarlier),
                  ownerWidth);
    }
    if (stoppedAt > 0) {
      diags_.note("unreachable-sentence", ownerPos,
                  "the check for unreachable sentences of " + owner + " stopped at sentence " +
                      std::to_string(stoppedAt) + " after " + std::to_string(kStepsPerFunction) +
                      " steps; the sentences from there on were not checked",
                  ownerWidth);
    }
    // The blocks, with what their sentence bound before them.
    for (const Sentence& s : sentences) {
      std::set<std::string> bound = outer;
      variableNames(s.pattern, bound);
      for (const Condition& c : s.conditions) {
        if (c.block) {
          check(c.sentences, "the block in " + f_.name, c.bodyPos, 1, bound);
        } else {
          variableNames(c.pattern, bound);
        }
      }
    }
  }

 private:
  const Function& f_;
  Diagnostics& diags_;
  Shapes shapes_;
  Covers covers_;
};

void unreachableSentences(const Program& program, Diagnostics& diags) {
  for (const Function& f : program.functions) {
    if (fromLibrary(program, f.namePos)) continue;
    UnreachableCheck(f, diags).check(f.sentences, f.name, f.namePos, widthOf(f.name), {});
  }
}

// ---- names ----

// Every name a function's sentences write, as symbols or called.
void namesIn(const Function& f, const std::function<void(const std::string&)>& use) {
  if (f.nameTable) return;
  for (const Sentence& s : f.sentences) {
    eachItemList(s, [&](const std::vector<Item>& part, bool) {
      eachItem(part, [&](const Item& i) {
        if (i.kind == ItemKind::Name) use(i.name);
      });
    });
  }
}

void unusedNames(const Program& program, const CompileOptions& options, Diagnostics& diags) {
  if (options.wants(Warning::UnusedFunction)) {
    std::map<std::string, const Function*> byName;
    const Function* entry = nullptr;
    for (const Function& f : program.functions) {
      byName.emplace(f.name, &f);
      if (f.entry) entry = &f;
    }
    std::set<const Function*> reached;
    std::vector<const Function*> pending;
    if (entry) {
      reached.insert(entry);
      pending.push_back(entry);
    }
    while (!pending.empty()) {
      const Function* f = pending.back();
      pending.pop_back();
      namesIn(*f, [&](const std::string& name) {
        auto it = byName.find(name);
        if (it != byName.end() && reached.insert(it->second).second) pending.push_back(it->second);
      });
    }
    for (const Function& f : program.functions) {
      if (reached.count(&f) || !entry || fromLibrary(program, f.namePos)) continue;
      diags.warn("unused-function", f.namePos,
                 "function " + f.name + " is never used: no function reached from the entry " + entry->name +
                     " calls it or names it",
                 widthOf(f.name));
    }
  }
  if (options.wants(Warning::UnusedName)) {
    std::set<std::string> named;
    for (const Function& f : program.functions) namesIn(f, [&](const std::string& name) { named.insert(name); });
    for (const Declared& b : program.boxes) {
      if (!named.count(b.name) && !fromLibrary(program, b.pos)) diags.warn("unused-name", b.pos, "box " + b.name + " is never used", widthOf(b.name));
    }
    for (const Declared& l : program.labels) {
      if (!named.count(l.name) && !fromLibrary(program, l.pos)) {
        diags.warn("unused-name", l.pos, "plain name " + l.name + " is never used", widthOf(l.name));
      }
    }
  }
}

void shadowedBuiltins(const Program& program, Diagnostics& diags) {
  std::set<std::string> defined;
  for (const Function& f : program.functions) defined.insert(f.name);
  for (const Declared& b : program.boxes) defined.insert(b.name);
  for (const Declared& l : program.labels) defined.insert(l.name);
  const auto check = [&](const std::string& kind, const std::string& name, Pos pos) {
    if (fromLibrary(program, pos)) return;
    const bool builtin = findBuiltin(name.c_str()) != nullptr || otherBuiltinName(name) != nullptr;
    if (!builtin) return;
    const char* other = otherBuiltinName(name);
    const std::string rest = other && !defined.count(other)
                                 ? "; the built-in function stays available as " + std::string(other)
                                 : "; the built-in function can no longer be called";
    diags.warn("shadowed-builtin", pos, kind + " " + name + " takes the name of a built-in function" + rest,
               widthOf(name));
  };
  for (const Function& f : program.functions) check("function", f.name, f.namePos);
  for (const Declared& b : program.boxes) check("box", b.name, b.pos);
  for (const Declared& l : program.labels) check("plain name", l.name, l.pos);
}

void unusedVariables(const Program& program, Diagnostics& diags) {
  for (const Function& f : program.functions) {
    if (fromLibrary(program, f.namePos)) continue;
    for (const Sentence& s : f.sentences) {
      // How often the patterns write it (the conditions' and blocks' too),
      // and where first; a use in an expression of a condition or a block
      // is a use.
      std::map<std::string, std::pair<int, const Item*>> seen;
      std::set<std::string> used;
      eachItemList(s, [&](const std::vector<Item>& part, bool pattern) {
        eachItem(part, [&](const Item& i) {
          if (i.kind != ItemKind::Var) return;
          if (!pattern) {
            used.insert(i.name);
            return;
          }
          auto& [count, first] = seen[i.name];
          if (count++ == 0 || before(i.pos, first->pos)) first = &i;
        });
      });
      for (const std::string& name : used) seen.erase(name);
      for (const auto& [name, use] : seen) {
        if (use.first != 1 || name.empty() || name[0] == '_') continue;
        const Item& v = *use.second;
        diags.warn("unused-variable", v.pos,
                   "variable " + varText(v) + " is never used; name it " + std::string(1, v.type) + "._" + name +
                       " if that is meant",
                   2 + widthOf(name));
      }
    }
  }
}

}  // namespace

void findWarnings(const Program& program, const CompileOptions& options, Diagnostics& diags) {
  if (options.wants(Warning::ShadowedBuiltin)) shadowedBuiltins(program, diags);
  unusedNames(program, options, diags);
  if (options.wants(Warning::UnusedVariable)) unusedVariables(program, diags);
  if (options.wants(Warning::UnreachableSentence)) unreachableSentences(program, diags);
}

}  // namespace refrun::compiler
