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

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "builtins/builtin_table.h"
#include "compiler/names.h"

namespace refrun::compiler {

namespace {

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

class Covers {
 public:
  explicit Covers(long& budget) : budget_(budget) {}

  // Does `earlier` match every argument that `later` matches?
  bool check(const Sentence& earlier, const Sentence& later) {
    bound_.clear();
    earlierRestrictions_.clear();
    laterRestrictions_.clear();
    collect(earlier.pattern, earlierRestrictions_);
    collect(later.pattern, laterRestrictions_);
    steps_ = 0;
    return seq(earlier.pattern, 0, later.pattern, 0, [] { return true; });
  }

 private:
  using Restrictions = std::map<std::string, std::vector<const Restriction*>>;
  struct Span {
    const std::vector<Item>* seq;
    size_t from;
    size_t to;
  };

  static void collect(const std::vector<Item>& pattern, Restrictions& into) {
    eachItem(pattern, [&](const Item& i) {
      if (i.kind != ItemKind::Var) return;
      for (const Restriction& r : i.restrictions) into[i.name].push_back(&r);
    });
  }

  static bool isSymbol(const Item& i) {
    return i.kind == ItemKind::Char || i.kind == ItemKind::Number || i.kind == ItemKind::Name;
  }

  static bool sameSymbol(const Item& a, const Item& b) {
    if (a.kind != b.kind) return false;
    return a.kind == ItemKind::Name ? a.name == b.name : a.value == b.value;
  }

  // The same items, so the same values in any match of the later pattern.
  static bool sameItems(const std::vector<Item>& a, size_t aFrom, const std::vector<Item>& b, size_t bFrom, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      const Item& x = a[aFrom + k];
      const Item& y = b[bFrom + k];
      if (x.kind != y.kind) return false;
      switch (x.kind) {
        case ItemKind::Char:
        case ItemKind::Number:
        case ItemKind::Name:
          if (!sameSymbol(x, y)) return false;
          break;
        case ItemKind::Var:
          if (x.type != y.type || x.name != y.name) return false;
          break;
        case ItemKind::Paren:
          if (x.items.size() != y.items.size() || !sameItems(x.items, 0, y.items, 0, x.items.size())) return false;
          break;
        case ItemKind::Call: return false;
      }
    }
    return true;
  }

  // Does the earlier restriction hold for whatever the later item stands
  // for? A listed character is a character; a number, a name or brackets
  // never are one.
  bool holds(const Restriction& r, const Item& item) const {
    const auto listed = [&](int byte) { return r.chars.find(static_cast<char>(byte)) != std::string::npos; };
    switch (item.kind) {
      case ItemKind::Char: return r.exclude != listed(item.value);
      case ItemKind::Number:
      case ItemKind::Name:
      case ItemKind::Paren: return r.exclude;
      case ItemKind::Call: return false;
      case ItemKind::Var: break;
    }
    auto it = laterRestrictions_.find(item.name);
    if (it == laterRestrictions_.end()) return false;
    for (const Restriction* own : it->second) {
      if (!own->exclude) {
        // Every term of it is one of its own characters.
        bool all = true;
        bool none = true;
        for (char c : own->chars) {
          const bool in = r.chars.find(c) != std::string::npos;
          all = all && in;
          none = none && !in;
        }
        if (!r.exclude && all) return true;
        if (r.exclude && none) return true;
      } else if (r.exclude) {
        // None of its terms is one of its own characters, a wider list.
        bool all = true;
        for (char c : r.chars) all = all && own->chars.find(c) != std::string::npos;
        if (all) return true;
      }
    }
    return false;
  }

  // Every earlier restriction of the variable holds for every item.
  bool restrictionsHold(const std::string& name, const std::vector<Item>& q, size_t from, size_t to) const {
    auto it = earlierRestrictions_.find(name);
    if (it == earlierRestrictions_.end()) return true;
    for (const Restriction* r : it->second) {
      for (size_t k = from; k < to; ++k) {
        if (!holds(*r, q[k])) return false;
      }
    }
    return true;
  }

  // One term whatever it stands for.
  static bool term(const Item& i, char type) {
    if (isSymbol(i)) return true;
    if (i.kind == ItemKind::Var) return i.type == 's' || (type == 't' && i.type == 't');
    return type == 't' && i.kind == ItemKind::Paren;
  }

  // Matches p[i..] against q[j..] to their ends, then `next`.
  bool seq(const std::vector<Item>& p, size_t i, const std::vector<Item>& q, size_t j, const std::function<bool()>& next) {
    if (++steps_ > kStepsPerPair || --budget_ < 0) return false;
    for (;;) {
      if (i == p.size()) return j == q.size() && next();
      const Item& a = p[i];
      switch (a.kind) {
        case ItemKind::Char:
        case ItemKind::Number:
        case ItemKind::Name:
          if (j >= q.size() || !sameSymbol(a, q[j])) return false;
          ++i;
          ++j;
          continue;
        case ItemKind::Paren:
          if (j >= q.size() || q[j].kind != ItemKind::Paren) return false;
          return seq(a.items, 0, q[j].items, 0, [&] { return seq(p, i + 1, q, j + 1, next); });
        case ItemKind::Call: return false;
        case ItemKind::Var: break;
      }
      if (auto it = bound_.find(a.name); it != bound_.end()) {
        const Span s = it->second;
        const size_t n = s.to - s.from;
        if (j + n > q.size() || !sameItems(*s.seq, s.from, q, j, n)) return false;
        ++i;
        j += n;
        continue;
      }
      if (a.type == 's' || a.type == 't') {
        if (j >= q.size() || !term(q[j], a.type) || !restrictionsHold(a.name, q, j, j + 1)) return false;
        bound_[a.name] = {&q, j, j + 1};
        const bool found = seq(p, i + 1, q, j + 1, next);
        bound_.erase(a.name);
        return found;
      }
      // e.x or v.x: every run of the later items from j.
      bool nonEmpty = false;
      for (size_t to = j; to <= q.size(); ++to) {
        if (to > j) {
          const Item& last = q[to - 1];
          if (!restrictionsHold(a.name, q, to - 1, to)) return false;
          nonEmpty = nonEmpty || !(last.kind == ItemKind::Var && last.type == 'e');
        }
        if (a.type == 'v' && !nonEmpty) continue;
        bound_[a.name] = {&q, j, to};
        const bool found = seq(p, i + 1, q, to, next);
        bound_.erase(a.name);
        if (found) return true;
      }
      return false;
    }
  }

  static constexpr long kStepsPerPair = 5000;
  long& budget_;
  long steps_ = 0;
  std::map<std::string, Span> bound_;
  Restrictions earlierRestrictions_;
  Restrictions laterRestrictions_;
};

void unreachableSentences(const Program& program, Diagnostics& diags) {
  long budget = 2000000;  // steps for the whole program; when they run out, no more is said
  Covers covers(budget);
  for (const Function& f : program.functions) {
    if (fromLibrary(program, f.namePos)) continue;
    for (size_t k = 1; k < f.sentences.size(); ++k) {
      for (size_t e = 0; e < k; ++e) {
        if (!covers.check(f.sentences[e], f.sentences[k])) continue;
        const Sentence& s = f.sentences[k];
        diags.warn("unreachable-sentence", s.pos,
                   "sentence " + std::to_string(k + 1) + " of " + f.name + " is never used: sentence " +
                       std::to_string(e + 1) + " matches every argument it matches",
                   patternWidth(s), {{f.sentences[e].pos, patternWidth(f.sentences[e]), "sentence " + std::to_string(e + 1) + " is here"}});
        break;
      }
      if (budget < 0) return;
    }
  }
}

// ---- names ----

// Every name a function's sentences write, as symbols or called.
void namesIn(const Function& f, const std::function<void(const std::string&)>& use) {
  if (f.nameTable) return;
  for (const Sentence& s : f.sentences) {
    for (const std::vector<Item>* part : {&s.pattern, &s.result}) {
      eachItem(*part, [&](const Item& i) {
        if (i.kind == ItemKind::Name) use(i.name);
      });
    }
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
      std::map<std::string, std::pair<int, const Item*>> seen;  // how often the pattern writes it, and where first
      eachItem(s.pattern, [&](const Item& i) {
        if (i.kind != ItemKind::Var) return;
        auto& [count, first] = seen[i.name];
        if (count++ == 0) first = &i;
      });
      eachItem(s.result, [&](const Item& i) {
        if (i.kind == ItemKind::Var) seen.erase(i.name);
      });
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
