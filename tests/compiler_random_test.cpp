// Random patterns: each is compiled into a function, run by refrun on
// several arguments, and what it binds is compared with a direct matcher
// written here: sentences match when some assignment of the variables fits,
// and among the assignments the one whose expression variables, read left
// to right, are shortest wins. Restrictions, repeated variables and nested
// brackets are part of the patterns; every variable is written twice in the
// result, so that a moved expression is also copied.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "fuzz/malformed_code.h"
#include "test_support.h"

namespace refrun::test {
namespace {

// A term of an argument: a symbol ('a'..'c' or the number 7) or brackets.
struct Term {
  bool paren = false;
  int symbol = 0;  // a character code, or -7 for the number 7
  std::vector<Term> inside;
  bool operator==(const Term& o) const { return paren == o.paren && symbol == o.symbol && inside == o.inside; }
};
using Expr = std::vector<Term>;

struct PatItem {
  enum Kind { Symbol, Var, Paren } kind = Symbol;
  int symbol = 0;
  char type = 'e';
  std::string name;
  int mode = 0;  // restriction: 0 none, 1 only the listed characters, 2 none of them
  std::string list;
  std::vector<PatItem> inside;
};
using Pattern = std::vector<PatItem>;

std::string symbolSource(int s) { return s == -7 ? "7" : "'" + std::string(1, static_cast<char>(s)) + "'"; }
std::string symbolPrinted(int s) { return s == -7 ? "/7/" : "'" + std::string(1, static_cast<char>(s)) + "'"; }

std::string exprSource(const Expr& e) {
  std::string s;
  for (const Term& t : e) s += (t.paren ? "(" + exprSource(t.inside) + ")" : symbolSource(t.symbol)) + " ";
  return s;
}

void printExpr(const Expr& e, std::string& out) {
  for (const Term& t : e) {
    if (t.paren) {
      out += " (";
      printExpr(t.inside, out);
      out += " )";
    } else {
      out += " " + symbolPrinted(t.symbol);
    }
  }
}

std::string patternSource(const Pattern& p) {
  std::string s;
  for (const PatItem& i : p) {
    if (i.kind == PatItem::Symbol) {
      s += symbolSource(i.symbol);
    } else if (i.kind == PatItem::Paren) {
      s += "(" + patternSource(i.inside) + ")";
    } else {
      s += std::string(1, i.type) + "." + i.name;
      if (i.mode) s += std::string(i.mode == 1 ? ":'" : ":!'") + i.list + "'";
    }
    s += " ";
  }
  return s;
}

// ---- the direct matcher ----

struct Restrict {
  int mode;
  std::string list;
};

class Matcher {
 public:
  explicit Matcher(const Pattern& p) { collect(p); }

  // The bindings of the first match, or false.
  bool match(const Pattern& p, const Expr& arg, std::map<std::string, Expr>& out) {
    bindings_.clear();
    bool found = false;
    seq(p, 0, arg, 0, [&] {
      out = bindings_;
      found = true;
      return true;
    });
    return found;
  }

 private:
  using Next = std::function<bool()>;

  void collect(const Pattern& p) {
    for (const PatItem& i : p) {
      if (i.kind == PatItem::Paren) collect(i.inside);
      if (i.kind == PatItem::Var && i.mode) restrictions_[i.name].push_back({i.mode, i.list});
    }
  }

  bool allowed(const std::string& name, const Expr& value) const {
    auto it = restrictions_.find(name);
    if (it == restrictions_.end()) return true;
    for (const Restrict& r : it->second) {
      for (const Term& t : value) {
        const bool listed = !t.paren && t.symbol > 0 && r.list.find(static_cast<char>(t.symbol)) != std::string::npos;
        if (r.mode == 1 && !listed) return false;
        if (r.mode == 2 && listed) return false;
      }
    }
    return true;
  }

  // Binds name to value (or checks it against an earlier binding), then
  // goes on.
  bool bind(const std::string& name, const Expr& value, const Next& next) {
    auto it = bindings_.find(name);
    if (it != bindings_.end()) return it->second == value && next();
    if (!allowed(name, value)) return false;
    bindings_[name] = value;
    if (next()) return true;
    bindings_.erase(name);
    return false;
  }

  // Matches p[i..] against e[j..] exactly, then calls next.
  bool seq(const Pattern& p, size_t i, const Expr& e, size_t j, const Next& next) {
    if (i == p.size()) return j == e.size() && next();
    const PatItem& it = p[i];
    switch (it.kind) {
      case PatItem::Symbol:
        return j < e.size() && !e[j].paren && e[j].symbol == it.symbol && seq(p, i + 1, e, j + 1, next);
      case PatItem::Paren:
        return j < e.size() && e[j].paren &&
               seq(it.inside, 0, e[j].inside, 0, [&] { return seq(p, i + 1, e, j + 1, next); });
      case PatItem::Var:
        if (it.type == 's' || it.type == 't') {
          if (j >= e.size() || (it.type == 's' && e[j].paren)) return false;
          return bind(it.name, Expr{e[j]}, [&] { return seq(p, i + 1, e, j + 1, next); });
        }
        for (size_t len = it.type == 'v' ? 1 : 0; j + len <= e.size(); ++len) {
          const Expr value(e.begin() + static_cast<long>(j), e.begin() + static_cast<long>(j + len));
          if (bind(it.name, value, [&] { return seq(p, i + 1, e, j + len, next); })) return true;
        }
        return false;
    }
    return false;
  }

  std::map<std::string, std::vector<Restrict>> restrictions_;
  std::map<std::string, Expr> bindings_;
};

// ---- generators ----

class Generator {
 public:
  // unused: now and then an e-variable "_u" that the result leaves out
  // (it stands once in a pattern).
  explicit Generator(uint32_t seed, bool unused = false) : rng_(seed), unused_(unused) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  int symbol() {
    static const int symbols[] = {'a', 'b', 'c', 'a', 'b', -7};
    return symbols[pick(6)];
  }

  Expr expr(int depth, int maxLen) {
    Expr e;
    const int n = pick(maxLen + 1);
    for (int k = 0; k < n; ++k) {
      Term t;
      if (depth > 0 && pick(5) == 0) {
        t.paren = true;
        t.inside = expr(depth - 1, 3);
      } else {
        t.symbol = symbol();
      }
      e.push_back(t);
    }
    return e;
  }

  Pattern pattern() {
    types_.clear();
    for (const char* name : {"1", "2", "3", "4"}) types_[name] = "setv"[pick(4)];
    unusedPlaced_ = false;
    int budget = 7;
    return items(2, budget);
  }

  // An argument the pattern matches by construction (or nearly: repeated
  // variables and restrictions may still say no).
  Expr instance(const Pattern& p, std::map<std::string, Expr>& chosen) {
    Expr e;
    for (const PatItem& i : p) {
      if (i.kind == PatItem::Symbol) {
        Term t;
        t.symbol = i.symbol;
        e.push_back(t);
      } else if (i.kind == PatItem::Paren) {
        Term t;
        t.paren = true;
        t.inside = instance(i.inside, chosen);
        e.push_back(t);
      } else {
        auto it = chosen.find(i.name);
        if (it == chosen.end()) {
          Expr v;
          if (i.type == 's') {
            v.push_back(Term{false, restrictedSymbol(i), {}});
          } else if (i.type == 't') {
            v = expr(1, 1);
            if (v.empty()) v.push_back(Term{false, restrictedSymbol(i), {}});
          } else {
            const int n = pick(3) + (i.type == 'v' ? 1 : 0);
            for (int k = 0; k < n; ++k) v.push_back(Term{false, restrictedSymbol(i), {}});
          }
          it = chosen.emplace(i.name, v).first;
        }
        e.insert(e.end(), it->second.begin(), it->second.end());
      }
    }
    return e;
  }

 private:
  int restrictedSymbol(const PatItem& i) {
    if (i.mode == 1 && !i.list.empty()) return i.list[static_cast<size_t>(pick(static_cast<int>(i.list.size())))];
    return symbol();
  }

  Pattern items(int depth, int& budget) {
    Pattern p;
    const int n = pick(5);
    for (int k = 0; k < n && budget > 0; ++k, --budget) {
      PatItem i;
      const int what = pick(10);
      if (what < 3) {
        i.kind = PatItem::Symbol;
        i.symbol = symbol();
      } else if (what < 4 && depth > 0) {
        i.kind = PatItem::Paren;
        i.inside = items(depth - 1, budget);
      } else {
        i.kind = PatItem::Var;
        i.name = std::to_string(pick(4) + 1);
        i.type = types_[i.name];
        if (unused_ && !unusedPlaced_ && pick(4) == 0) {
          unusedPlaced_ = true;
          i.name = "_u";
          i.type = 'e';
        } else if (pick(4) == 0) {
          i.mode = pick(2) + 1;
          for (char c : std::string("abc")) {
            if (pick(2)) i.list += c;
          }
        }
      }
      p.push_back(std::move(i));
    }
    return p;
  }

  std::mt19937 rng_;
  std::map<std::string, char> types_;
  bool unused_ = false;
  bool unusedPlaced_ = false;
};

// The variables of a pattern in reading order, each once, but for "_u",
// which no result names.
void varsInOrder(const Pattern& p, std::vector<const PatItem*>& out, std::set<std::string>& seen) {
  for (const PatItem& i : p) {
    if (i.kind == PatItem::Paren) varsInOrder(i.inside, out, seen);
    if (i.kind == PatItem::Var && i.name != "_u" && seen.insert(i.name).second) out.push_back(&i);
  }
}

// What goes in front of a random pattern, and of its arguments, so that
// the compiler has to save elements on the whole sentence: symbols and
// variables that match exactly what is put in front of the argument, which
// changes nothing of how the rest matches.
struct Padding {
  std::string pattern;
  std::string argument;
};

// k bracketed s-variables: three elements each when brackets are entered,
// five when they are skipped.
Padding bracketPadding(int k) {
  Padding p;
  for (int n = 0; n < k; ++n) {
    p.pattern += "(s._p" + std::to_string(n) + ") ";
    p.argument += "('p') ";
  }
  return p;
}

// Characters alone and s-variables taking `elements` elements: one each
// when a character alone is matched as a symbol, two for a string of one.
Padding characterPadding(int elements) {
  Padding p;
  if (elements % 2) {
    p.pattern += "s._pz ";
    p.argument += "'p' ";
  }
  for (int n = 0; n < elements / 2; ++n) {
    p.pattern += "'q' s._p" + std::to_string(n) + " ";
    p.argument += "'q' 'p' ";
  }
  return p;
}

// Random patterns compiled into functions, each called with arguments made
// to match it and with random ones; what each call gives must be what the
// direct matcher finds. With `fewest`, the patterns may hold an unused
// e-variable, and most of them come after a padding that leaves the
// compiler short of elements: brackets that it must enter, characters
// alone that it must match as symbols, or as many as make the pattern take
// all 99 elements (its variables are then copied, not moved).
void matchLikeTheDirectMatcher(uint32_t seed, int rounds, bool fewest) {
  Generator gen(seed, fewest);
  int patterns = 0;
  int matches = 0;
  int tries = 0;
  int copied = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string source = "$ENTRY Go { = ";
    std::string functions;
    std::string expected;
    for (int f = 0; f < 40; ++f) {
      const Pattern p = gen.pattern();
      std::vector<const PatItem*> vars;
      std::set<std::string> seen;
      varsInOrder(p, vars, seen);
      std::string result = "'Y'";
      for (const PatItem* v : vars) {
        const std::string name = std::string(1, v->type) + "." + v->name;
        result += " (" + name + ") (" + name + ")";
      }
      const std::string fname = "F" + std::to_string(f);
      const auto function = [&](const Padding& pad) {
        return fname + " {\n  " + pad.pattern + patternSource(p) + "= (" + result + ");\n  e.other = ('N');\n}\n";
      };
      // The longest padding of a kind, from `most` down, with which the
      // function compiles.
      const auto longest = [&](Padding (*make)(int), int most) {
        for (int n = most;; --n) {
          const Padding pad = make(n);
          const CompiledProgram alone = compileSource("$ENTRY Go { = ; }\n" + function(pad), "alone.ref");
          if (!alone.ok()) continue;
          if (alone.listing.find("no element is left for a move") != std::string::npos) ++copied;
          return pad;
        }
      };
      Padding pad;
      if (fewest) {
        switch (f % 4) {
          case 1: pad = longest(bracketPadding, 22); break;  // 110 elements skipped, 66 entered
          case 2: pad = longest(characterPadding, 70); break;  // 105 as strings, 70 as symbols
          case 3: pad = longest(characterPadding, 97); break;  // the pattern then takes all 99
          default: break;
        }
      }
      functions += function(pad);
      ++patterns;
      Matcher matcher(p);
      for (int a = 0; a < 4; ++a) {
        std::map<std::string, Expr> chosen;
        const Expr arg = a < 2 ? gen.instance(p, chosen) : gen.expr(2, 5);
        source += "<" + fname + " " + pad.argument + exprSource(arg) + "> ";
        std::map<std::string, Expr> bound;
        ++tries;
        if (matcher.match(p, arg, bound)) {
          ++matches;
          expected += " ( 'Y'";
          for (const PatItem* v : vars) {
            for (int twice = 0; twice < 2; ++twice) {
              expected += " (";
              printExpr(bound[v->name], expected);
              expected += " )";
            }
          }
          expected += " )";
        } else {
          expected += " ( 'N' )";
        }
      }
    }
    source += ";\n}\n" + functions;
    const CompiledProgram program = compileSource(source, "random.ref");
    ASSERT_TRUE(program.ok()) << program.errors.front().text() << "\n" << source;
    RunOptions options;
    options.trace = true;
    options.traceFrom = 1 << 30;  // only the final report, with the view field
    const RunOutcome run = runImage(program.image, options);
    ASSERT_EQ(run.completionCode, 0) << source;
    const std::string line = cp866("ПЗ:") + expected + "\n";
    ASSERT_NE(run.protocol.find(line), std::string::npos) << "source:\n" << source << "\nexpected:\n" << expected
                                                            << "\nprotocol:\n" << run.protocol;
  }
  EXPECT_GE(patterns, rounds * 40);
  // The arguments made from the patterns keep both outcomes well represented.
  EXPECT_GT(matches, tries / 4);
  EXPECT_LT(matches, tries * 3 / 4);
  if (fewest) {
    EXPECT_GT(copied, rounds);
  }
}

TEST(CompilerRandom, PatternsMatchLikeADirectMatcher) { matchLikeTheDirectMatcher(20261213, 60, false); }

// The same with the compiler short of elements. REFRUN_RANDOM_SECONDS=N
// goes on with new seeds for N seconds.
TEST(CompilerRandom, PatternsInFewestElementsMatchLikeADirectMatcher) {
  matchLikeTheDirectMatcher(99, 40, true);
  const char* seconds = std::getenv("REFRUN_RANDOM_SECONDS");
  if (!seconds) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(seconds));
  for (uint32_t seed = 100; std::chrono::steady_clock::now() < end && !HasFailure(); ++seed) {
    matchLikeTheDirectMatcher(seed, 10, true);
    matchLikeTheDirectMatcher(seed + 1000000, 10, false);
  }
}

// The pattern that takes exactly the argument: its symbols and brackets.
Pattern literalPattern(const Expr& e) {
  Pattern p;
  for (const Term& t : e) {
    PatItem i;
    i.kind = t.paren ? PatItem::Paren : PatItem::Symbol;
    i.symbol = t.symbol;
    if (t.paren) i.inside = literalPattern(t.inside);
    p.push_back(std::move(i));
  }
  return p;
}

// The same pattern with its variables renamed, and now and then one item
// changed: a restriction added or dropped, an s-variable made a symbol.
Pattern variant(const Pattern& p, Generator& gen) {
  Pattern out;
  for (const PatItem& i : p) {
    PatItem v = i;
    if (i.kind == PatItem::Paren) v.inside = variant(i.inside, gen);
    if (i.kind == PatItem::Var) {
      v.name = "r" + i.name;
      const int change = gen.pick(12);
      if (change == 0) {
        v.mode = 0;
      } else if (change == 1 && !v.mode) {
        v.mode = 1 + gen.pick(2);
        v.list = "ab";
      } else if (change == 2 && i.type == 's') {
        v = PatItem{};
        v.symbol = gen.symbol();
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Whenever the compiler says a sentence is never used because an earlier
// one matches every argument it matches, the direct matcher agrees on every
// argument tried that the later pattern matches.
TEST(CompilerRandom, UnreachableSentencesAreSoForEveryArgument) {
  Generator gen(4242);
  int warned = 0;
  int arguments = 0;
  for (int round = 0; round < 3000; ++round) {
    const Pattern earlier = gen.pattern();
    Pattern later;
    std::map<std::string, Expr> chosen;
    switch (round % 3) {
      case 0: later = gen.pattern(); break;
      case 1: later = literalPattern(gen.instance(earlier, chosen)); break;
      default: later = variant(earlier, gen); break;
    }
    const std::string source = "$ENTRY Go { = <F>; }\nF {\n  " + patternSource(earlier) + "= 1;\n  " +
                               patternSource(later) + "= 2;\n}\n";
    const CompiledProgram program = compileSource(source, "pair.ref");
    ASSERT_TRUE(program.ok()) << program.errors.front().text() << "\n" << source;
    bool unreachable = false;
    for (const CompileError& w : program.warnings) unreachable = unreachable || w.option == "unreachable-sentence";
    if (!unreachable) continue;
    ++warned;
    Matcher first(earlier);
    Matcher second(later);
    for (int a = 0; a < 40; ++a) {
      std::map<std::string, Expr> picked;
      const Expr arg = a % 2 ? gen.instance(later, picked) : gen.expr(2, 5);
      std::map<std::string, Expr> bound;
      if (!second.match(later, arg, bound)) continue;
      ++arguments;
      ASSERT_TRUE(first.match(earlier, arg, bound)) << source << "argument: " << exprSource(arg);
    }
  }
  // Enough of each kind to mean something.
  EXPECT_GT(warned, 1000);
  EXPECT_GT(arguments, warned * 5);
}

}  // namespace
}  // namespace refrun::test

namespace refrun::test {
namespace {

// Damaged sources: the examples with random pieces cut out, doubled or
// put in. The compiler must never crash; it either reports errors (and
// gives no image) or gives an image that runs without any of the safety
// stops that only malformed code can reach.
TEST(CompilerRandom, DamagedSourcesAreReportedOrCompileToSoundImages) {
  static const char* const kPieces[] = {"(", ")", "<", ">", "e.1", "s.x", "t.t", "v.q", "'a'", ";", "=", "{", "}",
                                        "$BOX B;", ":'ab'", ":!' '", "7", "-3", "Print", "Go", "$ENTRY", "'\\x", "/*",
                                        "//", "\n", "\xD0\x96", "\xFF"};
  std::vector<std::string> sources;
  std::vector<std::string> inputs;
  for (const char* name : {"reverse", "nrev", "fib", "palindromes", "wordfreq", "sort", "tokens", "search"}) {
    sources.push_back(readFile(std::string(REFRUN_EXAMPLES) + "/" + name + ".ref"));
    inputs.push_back(readFile(std::string(REFRUN_EXAMPLES) + "/" + name + ".input"));
    ASSERT_FALSE(sources.back().empty()) << name;
  }
  std::mt19937 rng(866);
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  int compiled = 0;
  for (int round = 0; round < 3000; ++round) {
    const size_t which = pick(sources.size());
    std::string s = sources[which];
    for (size_t edits = 1 + pick(3); edits > 0; --edits) {
      const size_t at = pick(s.size());
      const size_t len = std::min(s.size() - at, 1 + pick(12));
      switch (pick(3)) {
        case 0: s.erase(at, len); break;
        case 1: s.insert(at, s.substr(at, len)); break;
        default: s.insert(at, std::string(" ") + kPieces[pick(std::size(kPieces))] + " "); break;
      }
    }
    const CompiledProgram p = compileSource(s, "damaged.ref");
    if (!p.ok()) {
      EXPECT_TRUE(p.image.empty());
      for (size_t k = 0; k < p.errors.size(); ++k) {
        const CompileError& e = p.errors[k];
        EXPECT_GE(e.line, 1);
        EXPECT_GE(e.column, 1);
        // In the order of their places.
        if (k > 0) {
          const CompileError& b = p.errors[k - 1];
          EXPECT_TRUE(b.line < e.line || (b.line == e.line && b.column <= e.column)) << b.text() << "\n" << e.text();
        }
        // The generated listing always assembles.
        EXPECT_EQ(e.message.find("internal error"), std::string::npos) << e.text() << "\n" << s;
      }
      continue;
    }
    ++compiled;
    RunOptions options;
    options.input = inputs[which];
    options.stepLimit = 5000;
    options.instructionLimit = 500000;
    const RunOutcome r = runImage(p.image, options);
    EXPECT_FALSE(fuzz::onlyMalformedCodeStops(r.diagnostics)) << r.diagnostics << "\n" << s;
  }
  EXPECT_GT(compiled, 100);
}

}  // namespace
}  // namespace refrun::test
