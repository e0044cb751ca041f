// Conditions and blocks as ordinary functions.
//
// A sentence `P0, E1 : P1, ..., Ec : Pc = R` of F, matched against the
// argument A, has levels 0..c: level j matches Pj against a value Vj (V0
// is A, Vj the value of Ej). It becomes:
//
// - in F, the sentence `P0 = <F#1 G0 E1>`: the step evaluates E1 and then
//   calls the function of level 1 with what the later levels need (G0)
//   before the value;
// - for each level i, a function F#i, which the step that evaluated Ei
//   calls with `G0 ... Gi-1 Vi`. Its sentences, in order:
//   1. `G0 ... Gi-1 Pi = <F#i+1 G0 ... Gi Ei+1>` (the last level: R): the
//      condition holds;
//   2. for each earlier level j, from i-1 down to 0, and each open
//      variable o of Pj, from the last to the first: the next way Pj
//      matches Vj, found in the same step, then `<F#j+1 G0 ... Gj Ej+1>`;
//   3. no way is left: the next sentences of F, each matching A (which
//      then comes first in G0) in the same step, up to the next one with
//      conditions, and last `G0 e.rest = <F-after-those A>`.
//
// A group Gj holds, when Pj has open variables (or, for level 0, when
// sentences follow), the value Vj itself in brackets, to be matched again,
// and then the variables that level j binds and the later levels use, an
// e- or v-variable in brackets. The next way Pj
// matches, after the one whose open variables o1..om had the values
// p1..pm, is the first way in which o1..ol-1 are p1..pl-1 and ol is pl and
// at least one term more, for l = m, m-1, ..., 1 in turn: Pj with those
// variables bound matches exactly the ways that come after, in the order
// of the language (the open variables of a pattern are lengthened from the
// last one opened back). So no way is tried twice and none is left out,
// and the enumeration goes on across steps.
//
// A sentence that fails goes on with the next sentences of F with A, in
// the step that found no way left, as F's own step would; past the next
// sentence with conditions, the sentences after it are a function of their
// own (F#k), which ends the same way. After the last sentence comes a
// function without sentences, whose call with A stops the run as F's
// would.
//
// A block `, E : { S1; ...; Sn }` is a function whose sentences are the
// block's, each with the variables bound before the block in front of its
// pattern; the sentence calls it with those variables and the value of E.
// Its sentences with conditions become functions in turn.
//
// Every function made is named F#n, which no program can write, and shows
// F's name in its header and the source map.
#include "compiler/conditions.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace refrun::compiler {

namespace {

std::string varText(char type, const std::string& name) { return std::string(1, type) + "." + name; }

int widthOf(const std::string& name) { return 2 + static_cast<int>(std::min<size_t>(name.size(), 1000)); }

bool hasConditions(const Function& f) {
  for (const Sentence& s : f.sentences) {
    if (!s.conditions.empty()) return true;
  }
  return false;
}

// ---- the variables of a sentence with conditions ----

struct Bound {
  char type = 0;
  Pos pos;
};
using Scope = std::map<std::string, Bound>;

class ScopeCheck {
 public:
  explicit ScopeCheck(Diagnostics& diags) : diags_(diags) {}

  // A sentence whose pattern is matched with `scope` bound before it.
  bool sentence(const Sentence& s, Scope scope) {
    bool ok = true;
    // Where each later level binds a variable first, for the note of a
    // variable used before.
    std::vector<const std::vector<Item>*> patterns{&s.pattern};
    for (const Condition& c : s.conditions) patterns.push_back(c.block ? nullptr : &c.pattern);
    ok = bind(s.pattern, scope) && ok;
    for (size_t i = 0; i < s.conditions.size(); ++i) {
      const Condition& c = s.conditions[i];
      ok = use(c.expr, scope, patterns, i + 1) && ok;
      if (c.block) {
        for (const Sentence& inner : c.sentences) ok = sentence(inner, scope) && ok;
      } else {
        ok = bind(c.pattern, scope) && ok;
      }
    }
    ok = use(s.result, scope, patterns, patterns.size()) && ok;
    return ok;
  }

 private:
  // The new variables of a pattern join the scope; one bound before with
  // another type is an error.
  bool bind(const std::vector<Item>& pattern, Scope& scope) {
    bool ok = true;
    Scope added;
    eachItem(pattern, [&](const Item& i) {
      if (i.kind != ItemKind::Var) return;
      const auto it = scope.find(i.name);
      if (it == scope.end()) {
        added.emplace(i.name, Bound{i.type, i.pos});
        return;
      }
      if (it->second.type != i.type && reported_.insert(i.name).second) {
        diags_.error(i.pos,
                     "variable " + varText(i.type, i.name) + " is also used as " + varText(it->second.type, i.name) +
                         "; one index has one type in a sentence",
                     widthOf(i.name), {{it->second.pos, widthOf(i.name), varText(it->second.type, i.name) + " is here"}});
        ok = false;
      }
    });
    for (auto& [name, b] : added) scope.emplace(name, b);
    return ok;
  }

  // Every variable of an expression or a result is bound by then.
  bool use(const std::vector<Item>& items, const Scope& scope, const std::vector<const std::vector<Item>*>& patterns,
           size_t level) {
    bool ok = true;
    eachItem(items, [&](const Item& i) {
      if (i.kind != ItemKind::Var) return;
      const auto it = scope.find(i.name);
      if (it != scope.end()) {
        if (it->second.type != i.type && reported_.insert(i.name).second) {
          diags_.error(i.pos, "variable " + varText(i.type, i.name) + " is bound as " + varText(it->second.type, i.name),
                       widthOf(i.name), {{it->second.pos, widthOf(i.name), varText(it->second.type, i.name) + " is bound here"}});
          ok = false;
        }
        return;
      }
      ok = false;
      if (!reported_.insert(i.name).second) return;
      // A later condition that binds it.
      const Item* later = nullptr;
      for (size_t j = level; j < patterns.size() && !later; ++j) {
        if (!patterns[j]) continue;
        eachItem(*patterns[j], [&](const Item& p) {
          if (!later && p.kind == ItemKind::Var && p.name == i.name) later = &p;
        });
      }
      if (later) {
        diags_.error(i.pos, "variable " + varText(i.type, i.name) + " is used before the condition that binds it",
                     widthOf(i.name), {{later->pos, widthOf(i.name), "the condition binds it here"}});
      } else {
        diags_.error(i.pos, "variable " + varText(i.type, i.name) + " is not bound by the pattern or a condition before it",
                     widthOf(i.name));
      }
    });
    return ok;
  }

  Diagnostics& diags_;
  std::set<std::string> reported_;
};

// ---- items made ----

Item var(char type, const std::string& name, Pos pos) {
  Item i;
  i.kind = ItemKind::Var;
  i.type = type;
  i.name = name;
  i.pos = pos;
  return i;
}

Item paren(std::vector<Item> inside, Pos pos) {
  Item i;
  i.kind = ItemKind::Paren;
  i.pos = pos;
  i.items = std::move(inside);
  return i;
}

Item call(const std::string& function, std::vector<Item> args, Pos pos) {
  Item i;
  i.kind = ItemKind::Call;
  i.pos = pos;
  i.name = function;
  Item head;
  head.kind = ItemKind::Name;
  head.name = function;
  head.pos = pos;
  i.items.push_back(std::move(head));
  for (Item& a : args) i.items.push_back(std::move(a));
  return i;
}

// What a variable is replaced by: the variable bound before and the term
// or terms more that it takes now (a pattern's), or both (a result's).
struct Lengthened {
  std::string name;
  Item more;  // v.#m
};

// A copy of items: without restrictions for a result, with `l` (when its
// name is set) written as itself and its new terms.
void copyItems(const std::vector<Item>& from, std::vector<Item>& to, bool pattern, const Lengthened* l) {
  for (const Item& i : from) {
    if (i.kind == ItemKind::Var && l && i.name == l->name) {
      Item prior = var(i.type, i.name, i.pos);
      Item more = l->more;
      if (pattern) more.restrictions = i.restrictions;
      to.push_back(std::move(prior));
      to.push_back(std::move(more));
      continue;
    }
    Item c;
    c.kind = i.kind;
    c.pos = i.pos;
    c.value = i.value;
    c.name = i.name;
    c.type = i.type;
    if (pattern) c.restrictions = i.restrictions;
    copyItems(i.items, c.items, pattern, l);
    to.push_back(std::move(c));
  }
}

std::vector<Item> copied(const std::vector<Item>& from, bool pattern, const Lengthened* l = nullptr) {
  std::vector<Item> to;
  copyItems(from, to, pattern, l);
  return to;
}

// Reading order, by which the code generator opens variables.
void number(std::vector<Item>& items) {
  int order = 0;
  numberItems(items, order);
}

void append(std::vector<Item>& to, std::vector<Item> more) {
  for (Item& i : more) to.push_back(std::move(i));
}

// ---- lowering ----

class Lowering {
 public:
  Lowering(const std::string& owner, const std::string& shown) : owner_(owner), shown_(shown) {}

  std::vector<Function>& madeFunctions() { return made_; }

  // Rewrites g's sentences; the functions made go to madeFunctions().
  void function(Function& g) {
    if (!hasConditions(g)) return;
    const std::vector<Sentence> original = std::move(g.sentences);
    const size_t n = original.size();
    std::map<size_t, std::string> tails;  // from sentence j on (n: none)
    std::vector<size_t> pending;
    const auto tailName = [&](size_t j) {
      auto [it, fresh] = tails.try_emplace(j);
      if (fresh) {
        it->second = newName();
        pending.push_back(j);
      }
      return it->second;
    };
    std::vector<Sentence> lowered(n);
    for (size_t k = n; k-- > 0;) {
      if (original[k].conditions.empty()) {
        lowered[k] = original[k];
        continue;
      }
      NextSentences after;
      size_t last = k;  // the last sentence taken into the next ones
      while (last + 1 < n) {
        after.following.push_back(&lowered[++last]);
        if (!original[last].conditions.empty()) break;
      }
      after.rest = [&tailName, last] { return tailName(last + 1); };
      lowered[k] = sentence(original[k], after);
    }
    g.sentences = lowered;
    while (!pending.empty()) {
      const size_t j = pending.back();
      pending.pop_back();
      Function t = made(tails[j], j < n ? original[j].pos : g.namePos);
      size_t k = j;
      for (; k < n; ++k) {
        t.sentences.push_back(lowered[k]);
        if (!original[k].conditions.empty()) break;
      }
      if (k + 1 < n) {
        // The sentences after the next one with conditions: from a function
        // of their own, which that sentence falls back to as well.
        Sentence rest;
        rest.pos = original[k + 1].pos;
        rest.text = "the sentences from the next one on";
        rest.pattern.push_back(var('e', "#A", rest.pos));
        rest.result.push_back(call(tailName(k + 1), {var('e', "#A", rest.pos)}, rest.pos));
        t.sentences.push_back(std::move(rest));
      }
      made_.push_back(std::move(t));
    }
  }

 private:
  // What a sentence that fails goes on with: the next sentences of its
  // function up to the next one with conditions (lowered), then the
  // function of the sentences after those.
  struct NextSentences {
    std::vector<const Sentence*> following;
    std::function<std::string()> rest;
  };

  struct Level {
    const std::vector<Item>* pattern = nullptr;
    const std::vector<Item>* expr = nullptr;  // the condition's expression; none for level 0
    std::vector<std::string> fresh;           // the variables it binds first, in reading order
    std::vector<std::string> open;            // those of them that may be lengthened
    std::vector<std::string> pass;            // those the later levels are given
    bool passValue = false;                   // the value goes along, to be matched again
  };

  std::string newName() { return owner_ + "#" + std::to_string(++count_); }

  Function made(const std::string& name, Pos at) const {
    Function f;
    f.name = name;
    f.shownAs = shown_;
    f.pos = at;
    f.namePos = at;
    f.bodyPos = at;
    return f;
  }

  // The variables of a level, and which of them can be opened: an
  // expression variable written somewhere other than at the end of its
  // run of items (the last item of a run is never opened: it takes what
  // is left).
  void describe(Level& level, std::map<std::string, Bound>& types) {
    std::set<std::string> notLast;
    std::vector<std::pair<const std::vector<Item>*, size_t>> runs{{level.pattern, 0}};
    while (!runs.empty()) {
      auto [list, next] = runs.back();
      runs.pop_back();
      for (size_t k = 0; k < list->size(); ++k) {
        const Item& i = (*list)[k];
        if (i.kind == ItemKind::Var && k + 1 < list->size()) notLast.insert(i.name);
        if (i.kind == ItemKind::Paren) runs.push_back({&i.items, 0});
      }
    }
    eachItem(*level.pattern, [&](const Item& i) {
      if (i.kind != ItemKind::Var || types.count(i.name)) return;
      types.emplace(i.name, Bound{i.type, i.pos});
      level.fresh.push_back(i.name);
      if ((i.type == 'e' || i.type == 'v') && notLast.count(i.name)) level.open.push_back(i.name);
    });
  }

  // A variable passed along: as itself, an expression variable in brackets.
  Item passed(const std::string& name, const std::string& as, const Lengthened* l) const {
    const Bound& b = types_.at(name);
    Item v = var(b.type, as, b.pos);
    if (b.type == 's' || b.type == 't') return v;
    std::vector<Item> inside;
    if (l && l->name == name) {
      inside.push_back(std::move(v));
      inside.push_back(l->more);
    } else {
      inside.push_back(std::move(v));
    }
    return paren(std::move(inside), b.pos);
  }

  static std::string valueName(size_t j) { return "#V" + std::to_string(j); }

  // Group j as a pattern binds it, or as a result passes it on, its value
  // from the group received.
  std::vector<Item> group(size_t j) const {
    std::vector<Item> g;
    if (levels_[j].passValue) g.push_back(paren({var('e', valueName(j), at_)}, at_));
    for (const std::string& name : levels_[j].pass) g.push_back(passed(name, name, nullptr));
    return g;
  }
  std::vector<Item> groups(size_t upTo) const {
    std::vector<Item> g;
    for (size_t j = 0; j < upTo; ++j) append(g, group(j));
    return g;
  }

  // Group j as a result, just after its pattern matched (again): its
  // value rebuilt from the pattern.
  std::vector<Item> newGroup(size_t j, const Lengthened* l) const {
    std::vector<Item> g;
    if (levels_[j].passValue) g.push_back(paren(copied(*levels_[j].pattern, false, l), at_));
    for (const std::string& name : levels_[j].pass) g.push_back(passed(name, name, l));
    return g;
  }

  // The argument again: as received, or rebuilt from the pattern's
  // variables.
  std::vector<Item> argument() const {
    if (levels_[0].passValue) return {var('e', valueName(0), at_)};
    return copied(*levels_[0].pattern, false);
  }

  // What follows once level i has matched (with the change l when it
  // matched again): the next condition, or the end.
  std::vector<Item> next(size_t i, const Lengthened* l) {
    if (i + 1 < levels_.size()) {
      std::vector<Item> args = groups(i);
      append(args, newGroup(i, l));
      append(args, copied(*levels_[i + 1].expr, false, l));
      return {call(names_[i + 1], std::move(args), at_)};
    }
    return end();
  }

  std::vector<Item> end() {
    if (!block_) return copied(*result_, false);
    // The block: its function takes the variables bound so far that it
    // writes, and the value.
    std::set<std::string> written;
    for (const Sentence& inner : block_->sentences) {
      eachItemList(inner, [&](const std::vector<Item>& items, bool) { variableNames(items, written); });
    }
    std::vector<std::string> params;
    for (const Level& level : levels_) {
      for (const std::string& name : level.fresh) {
        if (written.count(name)) params.push_back(name);
      }
    }
    const std::string name = newName();
    Function b = made(name, block_->bodyPos);
    for (const Sentence& inner : block_->sentences) {
      Sentence s = inner;
      s.pattern.clear();
      for (const std::string& p : params) s.pattern.push_back(passed(p, p, nullptr));
      append(s.pattern, copied(inner.pattern, true));
      number(s.pattern);
      s.text = "a sentence of the block";
      b.sentences.push_back(std::move(s));
    }
    Lowering inner(owner_, shown_);
    inner.count_ = count_;
    inner.function(b);
    count_ = inner.count_;
    made_.push_back(std::move(b));
    for (Function& f : inner.made_) made_.push_back(std::move(f));
    std::vector<Item> args;
    for (const std::string& p : params) args.push_back(passed(p, p, nullptr));
    append(args, copied(block_->expr, false));
    return {call(name, std::move(args), block_->bodyPos)};
  }

  Sentence piece(std::vector<Item> pattern, std::vector<Item> result, const std::string& text) const {
    Sentence s;
    s.pos = at_;
    s.patternEnd = at_;
    s.pattern = std::move(pattern);
    number(s.pattern);
    s.result = std::move(result);
    s.text = text;
    return s;
  }

  Sentence sentence(const Sentence& s, const NextSentences& after) {
    at_ = s.pos;
    levels_.clear();
    types_.clear();
    names_.clear();
    block_ = nullptr;
    result_ = &s.result;
    levels_.push_back({&s.pattern, nullptr, {}, {}, {}, false});
    for (const Condition& c : s.conditions) {
      if (c.block) {
        block_ = &c;
      } else {
        levels_.push_back({&c.pattern, &c.expr, {}, {}, {}, false});
      }
    }
    for (Level& level : levels_) describe(level, types_);
    // What each level must pass on: its open variables (to lengthen them)
    // and what the later levels write.
    std::set<std::string> later;
    if (block_) {
      for (const Sentence& inner : block_->sentences) {
        eachItemList(inner, [&](const std::vector<Item>& items, bool) { variableNames(items, later); });
      }
      variableNames(block_->expr, later);
    } else {
      variableNames(s.result, later);
    }
    for (size_t j = levels_.size(); j-- > 0;) {
      Level& level = levels_[j];
      // The argument goes along also to be matched by the next sentences;
      // when it does not, its variables go, to make it again.
      level.passValue = !level.open.empty() || (j == 0 && !after.following.empty());
      // The open variables first: the next way of a pattern needs only
      // those up to the one it lengthens, and skips what follows them.
      const std::set<std::string> open(level.open.begin(), level.open.end());
      level.pass = level.open;
      for (const std::string& name : level.fresh) {
        if (!open.count(name) && (later.count(name) || (j == 0 && !level.passValue))) level.pass.push_back(name);
      }
      variableNames(*level.pattern, later);
      if (level.expr) variableNames(*level.expr, later);
    }
    names_.assign(levels_.size(), std::string());
    for (size_t i = 1; i < levels_.size(); ++i) names_[i] = newName();

    for (size_t i = 1; i < levels_.size(); ++i) {
      Function f = made(names_[i], s.pos);
      // The condition holds.
      std::vector<Item> pattern = groups(i);
      append(pattern, copied(*levels_[i].pattern, true));
      f.sentences.push_back(piece(std::move(pattern), next(i, nullptr), "condition " + std::to_string(i) + " of: " + s.text));
      // The next way an earlier pattern matches.
      for (size_t j = i; j-- > 0;) {
        const Level& level = levels_[j];
        for (size_t l = level.open.size(); l-- > 0;) {
          const std::string& o = level.open[l];
          Lengthened more{o, var('v', "#m", types_.at(o).pos)};
          std::vector<Item> p = groups(j);
          p.push_back(paren(copied(*level.pattern, true, &more), at_));
          for (size_t k = 0; k <= l; ++k) p.push_back(passed(level.open[k], level.open[k], nullptr));
          p.push_back(var('e', "#r", at_));
          f.sentences.push_back(piece(std::move(p), next(j, &more),
                                      "the next match of " + varText(types_.at(o).type, o) + " of: " + s.text));
        }
      }
      // No way left: the next sentences, with the argument, in the same
      // step (the argument comes first), up to the next one with
      // conditions; then a function for the sentences after that.
      for (const Sentence* m : after.following) {
        Sentence x;
        x.pos = m->pos;
        x.patternEnd = m->pos;
        x.pattern.push_back(paren(copied(m->pattern, true), m->pos));
        x.pattern.push_back(var('e', "#r", m->pos));
        number(x.pattern);
        x.result = copied(m->result, false);
        x.text = m->text;
        f.sentences.push_back(std::move(x));
      }
      std::vector<Item> p = groups(1);
      p.push_back(var('e', "#r", at_));
      f.sentences.push_back(piece(std::move(p), {call(after.rest(), argument(), at_)}, "no match left: the sentences after"));
      made_.push_back(std::move(f));
    }
    Sentence first = s;
    first.conditions.clear();
    first.result = next(0, nullptr);
    return first;
  }

  std::string owner_;
  std::string shown_;
  int count_ = 0;
  std::vector<Function> made_;
  // The sentence being lowered.
  Pos at_;
  std::vector<Level> levels_;
  std::map<std::string, Bound> types_;
  std::vector<std::string> names_;  // the function of each level from 1
  const Condition* block_ = nullptr;
  const std::vector<Item>* result_ = nullptr;
};

}  // namespace

bool hasConditions(const Program& program) {
  for (const Function& f : program.functions) {
    if (hasConditions(f)) return true;
  }
  return false;
}

void lowerConditions(Program& program, Diagnostics& diags) {
  if (!hasConditions(program)) return;
  std::vector<Function> functions;
  for (Function& f : program.functions) {
    // The sentences whose variables are wrong are left out, as the
    // parser leaves out a sentence with a syntax error.
    std::vector<Sentence> kept;
    for (Sentence& s : f.sentences) {
      if (s.conditions.empty() || ScopeCheck(diags).sentence(s, {})) kept.push_back(std::move(s));
    }
    f.sentences = std::move(kept);
    Lowering lowering(f.name, f.shownAs.empty() ? f.name : f.shownAs);
    lowering.function(f);
    functions.push_back(std::move(f));
    for (Function& m : lowering.madeFunctions()) functions.push_back(std::move(m));
  }
  program.functions = std::move(functions);
}

}  // namespace refrun::compiler
