// Conditions and blocks in compiled programs: each program runs to the
// protocol the language's rules give (docs/compiler.md, "Conditions and
// blocks"), worked out by hand; their warnings and their cost in steps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "fuzz/engine_compare.h"
#include "test_support.h"

namespace refrun::test {
namespace {

struct ConditionCase {
  const char* name;
  std::string source;
  std::string protocol;
};

class ConditionPrograms : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionPrograms, WriteTheirProtocol) {
  const RunOutcome r = compileAndRun(GetParam().source);
  EXPECT_EQ(r.protocol, GetParam().protocol);
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.diagnostics, "");
}

// The functions made for conditions run on the fast engine as on the
// checked one, and the verifier takes them.
TEST_P(ConditionPrograms, RunTheSameOnBothEngines) {
  fuzz::FuzzInput in;
  in.image = compileOrFail(GetParam().source).image;
  in.links = kOrdinaryLinks;
  const fuzz::EngineComparison c = fuzz::compareEngines(in, 100000);
  EXPECT_TRUE(c.compared);
  EXPECT_TRUE(c.same) << c.difference;
  EXPECT_GT(c.decodedSteps * 10, c.steps * 8) << c.decodedSteps << " of " << c.steps;
}

// Greater than 5, as True or False, by a condition of its own.
const std::string kBig = "Big { s.n, <Compare s.n 5> : '>' = True; s.n = False; }\n";

INSTANTIATE_TEST_SUITE_P(
    Language, ConditionPrograms,
    ::testing::Values(
        // e.1 is lengthened until the condition holds: the first big one.
        ConditionCase{"OpenVariableScansForTheFirstThatHolds",
                      "$ENTRY Go { = <Print <First 3 2 8 1 12>> <Print <First 1 2>>; }\n"
                      "First { e.1 s.x e.2, <Big s.x> : True = <Digits s.x>; e.1 = 'none'; }\n" + kBig,
                      "8\nnone\n"},
        ConditionCase{"AFailedConditionFallsToTheNextSentence",
                      "$ENTRY Go { = <Print <Sign 5>> <Print <Sign -2>> <Print <Sign 0>>; }\n"
                      "Sign {\n"
                      "  s.n, <Compare s.n 0> : '>' = 'positive';\n"
                      "  s.n, <Compare s.n 0> : '<' = 'negative';\n"
                      "  s.n = 'zero';\n"
                      "}\n",
                      "positive\nnegative\nzero\n"},
        // Ways of the pattern in order: a=-1,b=4; a=-1,b=-1 (equal, not
        // positive); a=-1,b=4; then e.1 longer: a=4,b=-1; a=4,b=4.
        ConditionCase{"TheSecondConditionFailsBackIntoThePattern",
                      "$ENTRY Go { = <Print <Pair -1 4 -1 4>> <Print <Pair 1 2 3>>; }\n"
                      "Pair {\n"
                      "  e.1 s.a e.2 s.b e.3, <Compare s.a s.b> : '=', <Compare s.a 0> : '>' = <Digits s.a>;\n"
                      "  e.1 = 'no pair';\n"
                      "}\n",
                      "4\nno pair\n"},
        // The condition's pattern has an open variable of its own, which
        // the next condition sends on to a longer value.
        ConditionCase{"AConditionPatternIsLengthenedByTheNextCondition",
                      "$ENTRY Go { = <Prefix 'abc,de,fg'> <Prefix 'a,b'>; }\n"
                      "Prefix {\n"
                      "  e.s, e.s : e.1 ',' e.2, <Count e.1> : 6 e._ = <Print e.1 '|' e.2>;\n"
                      "  e.s = <Print 'none'>;\n"
                      "}\n",
                      "abc,de|fg\nnone\n"},
        ConditionCase{"ConditionsSeeWhatEarlierOnesBound",
                      "$ENTRY Go { = <Print <Check 3 4>> <Print <Check 1 2>>; }\n"
                      "Check {\n"
                      "  s.x s.y, <Add s.x s.y> : s.z, <Mul s.z 2> : s.w, <Compare s.w 10> : '>'\n"
                      "    = <Digits s.z> ' ' <Digits s.w>;\n"
                      "  e._ = 'small';\n"
                      "}\n",
                      "7 14\nsmall\n"},
        ConditionCase{"AConditionPatternRepeatsAVariable",
                      "$ENTRY Go { = <Print <Square 'abab'>> <Print <Square 'abc'>>; }\n"
                      "Square { e.s, e.s : e.1 e.1 = 'square of ' e.1; e.s = 'not a square'; }\n",
                      "square of ab\nnot a square\n"},
        ConditionCase{"ARestrictedOpenVariableIsLengthenedWithItsRestriction",
                      "$ENTRY Go { = <Print <Number '12 x'>> <Print <Number 'x1 2'>>; }\n"
                      "Number { e.d:'0123456789' e.r, e.r : ' ' e._ = e.d '|'; e.s = 'no'; }\n",
                      "12|\nno\n"},
        ConditionCase{"EarlierVariablesMatchWhatTheyAreBoundTo",
                      "$ENTRY Go { = <Print <Twice 'abca'> <Twice 'abc'>> <Print <Same 1 1> <Same 1 2>>; }\n"
                      "Twice { s.x e.r, e.r : e.1 s.x e.2 = 'again '; e._ = 'once '; }\n"
                      "Same { s.x s.y, s.y : { s.x = 'same '; e._ = 'different'; }; }\n",
                      "again once \nsame different\n"},
        ConditionCase{"ABlockChoosesBySentences",
                      "$ENTRY Go { = <Print <Sign 5>> <Print <Sign -3>> <Print <Sign 0>>; }\n"
                      "Sign { s.n, <Compare s.n 0> : { '>' = 'plus'; '<' = 'minus'; '=' = 'zero'; }; }\n",
                      "plus\nminus\nzero\n"},
        ConditionCase{"NestedBlocks",
                      "$ENTRY Go { = <Print <Cmp 1 2>> <Print <Cmp 0 0>> <Print <Cmp 3 3>> <Print <Cmp 5 4>>; }\n"
                      "Cmp {\n"
                      "  s.a s.b, <Compare s.a s.b> : {\n"
                      "    '<' = 'less';\n"
                      "    '=', <Compare s.a 0> : { '=' = 'both zero'; e._ = 'equal'; };\n"
                      "    '>' = 'greater';\n"
                      "  };\n"
                      "}\n",
                      "less\nboth zero\nequal\ngreater\n"},
        // A condition of a block's sentence fails: the block's next
        // sentence, with the block's value (the variables bound before the
        // block as they were).
        ConditionCase{"ConditionsInsideABlock",
                      "$ENTRY Go { = <Print <Grade 30>> <Print <Grade 95>> <Print <Grade 60>> <Print <Grade 50>>; }\n"
                      "Grade {\n"
                      "  s.n, <Compare s.n 50> : {\n"
                      "    '<' = 'fail';\n"
                      "    s.c, <Compare s.n 90> : '>' = 'excellent';\n"
                      "    s.c = 'pass';\n"
                      "  };\n"
                      "}\n",
                      "fail\nexcellent\npass\npass\n"},
        // Once the block is entered, the open variable is not lengthened.
        ConditionCase{"ABlockAfterConditions",
                      "$ENTRY Go { = <Print <Describe 3 15 20>> <Print <Describe 1 2>>; }\n"
                      "Describe {\n"
                      "  e.1 s.x e.2, <Compare s.x 10> : '>', <Div s.x 2> : {\n"
                      "    s.q 0 = 'first big is even: ' <Digits s.x>;\n"
                      "    s.q 1 = 'first big is odd: ' <Digits s.x>;\n"
                      "  };\n"
                      "  e.1 = 'no big';\n"
                      "}\n",
                      "first big is odd: 15\nno big\n"},
        ConditionCase{"AnOpenVariableInsideABlocksSentence",
                      "$ENTRY Go { = <Print <Pick (1 9 3)>> <Print <Pick (1 2)>>; }\n"
                      "Pick { (e.s), e.s : { e.1 s.x e.2, <Big s.x> : True = <Digits s.x>; e._ = 'none'; }; }\n" + kBig,
                      "9\nnone\n"},
        // What a failed condition did to the bury store stays: Seen
        // stores every number looked at.
        ConditionCase{"SideEffectsOfAFailedConditionStay",
                      "$ENTRY Go {\n"
                      "  = <Push 'log' '=' 'start'> <Print <Find 1 7 3 9>>\n"
                      "    <Print <Take 'log'>> <Print <Take 'log'>> <Print <Take 'log'>>;\n"
                      "}\n"
                      "Find { e.1 s.x e.2, <Seen s.x> : True = <Digits s.x>; e.1 = 'none'; }\n"
                      "Seen { s.x = <Push 'log' '=' <Digits s.x>> <Big s.x>; }\n" + kBig,
                      "7\n7\n1\nstart\n"},
        ConditionCase{"ASentenceWithConditionsBetweenOrdinaryOnes",
                      "$ENTRY Go { = <Print <K 'a'>> <Print <K 1>> <Print <K 7>> <Print <K 3>> <Print <K ()>>; }\n"
                      "K {\n"
                      "  'a' = 'letter a';\n"
                      "  s.n, <Big s.n> : True = 'big';\n"
                      "  s.n, s.n : 1 = 'one';\n"
                      "  s.x, <Big 7> : True = 'symbol';\n"
                      "  e._ = 'other';\n"
                      "}\n" + kBig,
                      "letter a\none\nbig\nsymbol\nother\n"},
        // The library's functions named only in a condition are linked.
        ConditionCase{"TheLibraryIsLinkedForConditions",
                      "$ENTRY Go { = <Print <Long 'abcd'>> <Print <Long 'ab'>>; }\n"
                      "Long { e.s, <Length e.s> : s.n, <Compare s.n 3> : '>' = 'long'; e.s = 'short'; }\n",
                      "long\nshort\n"},
        // 3000 calls wait for their condition's sentence to give a value:
        // no limit of steps or elements of its own.
        ConditionCase{"DeepRecursionThroughConditions",
                      "$ENTRY Go { = <Print <Digits <Depth 3000>>>; }\n"
                      "Depth { s.n, <Compare s.n 0> : '>' = <Add 1 <Depth <Sub s.n 1>>>; s.n = 0; }\n",
                      "3000\n"},
        ConditionCase{"ManyVariablesPassedAlong",
                      "$ENTRY Go { = <Print <Many 'abcdefghij' ('pq') 'xyz'>>; }\n"
                      "Many {\n"
                      "  s.a s.b s.c s.d s.e s.f s.g s.h s.i s.j (e.p) e.1 s.y e.2, <Compare s.y 'y'> : '='\n"
                      "    = s.j s.i s.h s.g s.f s.e s.d s.c s.b s.a '|' e.1 '|' e.2 '|' e.p;\n"
                      "}\n",
                      "jihgfedcba|x|z|pq\n"}),
    [](const ::testing::TestParamInfo<ConditionCase>& testCase) { return std::string(testCase.param.name); });

// The last sentence's condition fails: the call stops the run as a call
// that no sentence takes, the call of F with its argument as it was (the
// final report shows the view field).
TEST(Conditions, TheLastSentenceFailingStopsTheRunAsRecognitionImpossible) {
  for (const char* source : {"$ENTRY Go { = <F 2>; }\nF { s.x, <Compare s.x 5> : '>' = 'big'; }\n",
                             "$ENTRY Go { = <F 2>; }\nF { s.x, s.x : { 1 = 'one'; }; }\n"}) {
    const RunOutcome r = compileAndRun(source);
    EXPECT_EQ(r.completionCode, 1) << source;
    EXPECT_NE(r.protocol.find(" cc=1\n"), std::string::npos) << r.protocol;
    EXPECT_NE(r.protocol.find("K /F/ /2/ .\n"), std::string::npos) << r.protocol;
  }
}

// A condition costs what the same logic written with a function of one's
// own costs: one step for the call that takes the condition's value, and
// the next way of an open variable is found in that step.
TEST(Conditions, CostNoMoreStepsThanTheSameLogicWrittenByHand) {
  const std::string args = "1 2 3 4 5 6 7 8 9 2 1 12";
  const std::string withCondition =
      "$ENTRY Go { = <Print <Digits <First " + args + ">>>; }\n"
      "First { e.1 s.x e.2, <Compare s.x 10> : '>' = s.x; e.1 = 0; }\n";
  const std::string byHand =
      "$ENTRY Go { = <Print <Digits <First " + args + ">>>; }\n"
      "First { e.1 = <Scan () e.1>; }\n"
      "Scan { (e.1) s.x e.2 = <Test (e.1) s.x (e.2) <Compare s.x 10>>; (e.1) = 0; }\n"
      "Test { (e.1) s.x (e.2) '>' = s.x; (e.1) s.x (e.2) e._ = <Scan (e.1 s.x) e.2>; }\n";
  const RunOutcome a = compileAndRun(withCondition);
  const RunOutcome b = compileAndRun(byHand);
  EXPECT_EQ(a.protocol, "12\n");
  EXPECT_EQ(b.protocol, "12\n");
  EXPECT_LT(a.stepCount, b.stepCount);

  // A failed condition goes on with the next sentence in the same step.
  const std::string go = "$ENTRY Go { = <S 5> <S -5> <S 0>; }\n";
  const RunOutcome c = compileAndRun(go + "S { s.n, <Compare s.n 0> : '>' = 1; s.n, <Compare s.n 0> : '<' = 2; s.n = 3; }\n");
  const RunOutcome d = compileAndRun(go +
                                     "S { s.n = <S1 s.n <Compare s.n 0>>; }\n"
                                     "S1 { s.n '>' = 1; s.n e._ = <S2 s.n <Compare s.n 0>>; }\n"
                                     "S2 { s.n '<' = 2; s.n e._ = 3; }\n");
  EXPECT_EQ(c.completionCode, 0);
  EXPECT_EQ(c.stepCount, d.stepCount);
}

// A function without conditions compiles as it did: the image of a
// program is the same with a sentence with conditions added elsewhere,
// up to that function.
TEST(Conditions, LeaveFunctionsWithoutThemAsTheyWere) {
  const std::string plain = "$ENTRY Go { = <F 'ab'>; }\nF { s.x e.1 = e.1 s.x; = ; }\n";
  const CompiledProgram a = compileOrFail(plain);
  const CompiledProgram b = compileOrFail(plain + "G { s.x, s.x : 1 = ; }\n");
  ASSERT_FALSE(a.image.empty());
  ASSERT_GE(b.image.size(), a.image.size());
  EXPECT_EQ(std::vector<uint8_t>(b.image.begin(), b.image.begin() + static_cast<long>(a.image.size())), a.image);
}

// Random patterns of expression variables and characters, with a
// condition whose pattern has an open variable of its own and a second one
// that ties it to the sentence's first variable, against the ways of
// matching enumerated here in the language's order: the first variable
// shortest, then the second, and so on, and a condition's ways after the
// pattern's.
struct Piece {
  int var = -1;  // the index of e.N, or -1 for the character
  char c = 0;
};

// Calls found(lengths) for each way the pieces match the text, in order;
// stops when it returns true.
bool eachWay(const std::vector<Piece>& pattern, const std::string& text, size_t at, size_t k,
             std::vector<std::string>& values, const std::function<bool()>& found) {
  if (k == pattern.size()) return at == text.size() && found();
  if (pattern[k].var < 0) {
    return at < text.size() && text[at] == pattern[k].c && eachWay(pattern, text, at + 1, k + 1, values, found);
  }
  for (size_t n = 0; at + n <= text.size(); ++n) {
    values[static_cast<size_t>(pattern[k].var)] = text.substr(at, n);
    if (eachWay(pattern, text, at + n, k + 1, values, found)) return true;
  }
  return false;
}

TEST(Conditions, GoBackThroughOpenVariablesInTheLanguagesOrder) {
  unsigned seed = 12345;
  const auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int held = 0;  // the cases where a way was found
  for (int round = 0; round < 200; ++round) {
    std::vector<Piece> pattern;
    int vars = 0;
    const size_t length = 2 + next(4);
    for (size_t k = 0; k < length; ++k) {
      if (next(2) == 0 || (k + 1 == length && vars == 0)) {
        pattern.push_back({vars++, 0});
      } else {
        pattern.push_back({-1, next(2) ? 'a' : 'b'});
      }
    }
    std::string text;
    for (size_t k = next(8); k > 0; --k) text += next(2) ? 'a' : 'b';
    const unsigned target = next(4);
    // P, e.N ... e.0 : e.p 'b' e.q, <Count e.0 e.p> : target e._ = ...
    std::string source = "$ENTRY Go { = <Print <F '" + text + "'>>; }\nF {\n  ";
    std::string backwards;
    for (const Piece& p : pattern) source += p.var < 0 ? std::string("'") + p.c + "' " : "e." + std::to_string(p.var) + " ";
    for (int v = vars; v-- > 0;) backwards += "e." + std::to_string(v) + " ";
    source += ", " + backwards + ": e.p 'b' e.q, <Count e.0 e.p> : " + std::to_string(target) + " e._\n    = ";
    for (int v = 0; v < vars; ++v) source += "e." + std::to_string(v) + " '/' ";
    source += "'|' e.p;\n  e._ = 'none';\n}\n";

    std::vector<std::string> values(static_cast<size_t>(vars));
    std::string expected = "none";
    eachWay(pattern, text, 0, 0, values, [&] {
      std::string joined;
      for (size_t v = values.size(); v-- > 0;) joined += values[v];
      for (size_t n = 0; n < joined.size(); ++n) {
        if (joined[n] != 'b' || values[0].size() + n != target) continue;
        expected.clear();
        for (const std::string& v : values) expected += v + "/";
        expected += "|" + joined.substr(0, n);
        return true;
      }
      return false;
    });
    const RunOutcome r = compileAndRun(source);
    EXPECT_EQ(r.protocol, expected + "\n") << source;
    held += expected != "none";
  }
  // Both ends are tried often: a way found, and none.
  EXPECT_GT(held, 30);
  EXPECT_LT(held, 170);
}

// The source map records each function made for a sentence's conditions
// or block under the name of the function the sentence is in, at the
// sentence's line; no name of the compiler's own shows anywhere.
TEST(Conditions, AreMappedUnderTheirFunctionAndSentence) {
  const CompiledProgram p = compileOrFail(
      "$ENTRY Go { = <Print <Sign 5>>; }\n"
      "Sign {\n"
      "  s.n, <Compare s.n 0> : '<' = 'minus';\n"
      "  s.n, <Compare s.n 0> : { '=' = 'zero'; };\n"
      "}\n");
  EXPECT_EQ(p.sourceMap.find('#'), std::string::npos) << p.sourceMap;
  std::vector<std::string> places;  // name and line of every function
  size_t at = 0;
  while ((at = p.sourceMap.find("\nfunction\t", at)) != std::string::npos) {
    const size_t end = p.sourceMap.find('\n', at + 1);
    std::vector<std::string> fields;
    size_t from = at + 1;
    for (size_t tab; (tab = p.sourceMap.find('\t', from)) < end; from = tab + 1) {
      fields.push_back(p.sourceMap.substr(from, tab - from));
    }
    places.push_back(fields[1] + ":" + fields[5]);
    at = end;
  }
  // Go, Sign, the block of the second sentence, the first sentence's
  // condition, the function without sentences that a call falls to when
  // no sentence is left (at Sign's name), and the two built-ins.
  EXPECT_EQ(places, (std::vector<std::string>{"Go:1", "Sign:2", "Sign:4", "Sign:3", "Sign:2", "Compare:3", "Print:1"}));
}

std::vector<std::string> warningsOf(const std::string& source, const char* extra = "-Wextra") {
  WarningFlags flags;
  flags.take(extra);
  const CompiledProgram p = compileSource(source, "test.ref", flags.options());
  std::vector<std::string> out;
  for (const CompileError& e : p.errors) out.push_back(e.text());
  for (const CompileError& w : p.warnings) out.push_back(w.text());
  return out;
}

TEST(Conditions, WarningsUnderstandThem) {
  // A sentence after one whose pattern covers it but has a condition is
  // used; a variable used only in a condition, or in a block, is used;
  // a function called only in a condition is used.
  EXPECT_EQ(warningsOf("$ENTRY Go { = <F 1> <G 2>; }\n"
                       "F { s.x, <H s.x> : True = 'yes'; s._x = 'no'; }\n"
                       "G { s.x e.y, e.y : { e.z = s.x e.z; }; }\n"
                       "H { s.n, <Compare s.n 0> : '>' = True; s._n = False; }\n"),
            std::vector<std::string>{});
  // What is wrong is still said: a sentence after an ordinary one that
  // covers it, a variable of a condition's pattern used nowhere.
  EXPECT_EQ(warningsOf("$ENTRY Go { = <F 1>; }\n"
                       "F { s._x = 'any'; s.x, s.x : s.y = 'never'; }\n"),
            (std::vector<std::string>{
                "test.ref:2:19: warning: sentence 2 of F is never used: sentence 1 matches every argument it matches "
                "[-Wunreachable-sentence]",
                "test.ref:2:30: warning: variable s.y is never used; name it s._y if that is meant [-Wunused-variable]"}));
}

// A block's sentences are checked as a function's are. A pattern that
// names a variable bound before the block matches only that value, so it
// covers nothing; nested blocks are checked too.
TEST(ConditionWarnings, UnreachableSentencesOfABlock) {
  EXPECT_EQ(warningsOf("$ENTRY Go { = <F 'ab'>; }\n"
                       "F { e.x, e.x : { e._a = 1; 'a' e._b = 2; }; }\n"),
            std::vector<std::string>{
                "test.ref:2:28: warning: sentence 2 of the block in F is never used: sentence 1 matches every value it "
                "matches [-Wunreachable-sentence]"});
  EXPECT_EQ(warningsOf("$ENTRY Go { = <F 'ab'>; }\n"
                       "F { s.x e.y, e.y : { s.x e._r = 1; s._z e._r = 2; }; }\n"),
            std::vector<std::string>{});
  EXPECT_EQ(warningsOf("$ENTRY Go { = <F 'ab'>; }\n"
                       "F { e.x, e.x : { s.y e._r, s.y : { s._1 = 1; s._2 = 2; }; e._s = 3; }; }\n"),
            std::vector<std::string>{
                "test.ref:2:46: warning: sentence 2 of the block in F is never used: sentence 1 matches every value it "
                "matches [-Wunreachable-sentence]"});
}

// Blocks nest by recursion in the compiler: past 100 deep it stops with
// one error instead of running out of stack (5000 deep used to crash).
TEST(ConditionErrors, BlocksNestedTooDeepStopTheCompilation) {
  const auto nested = [](int n) {
    std::string f = "F { e.x";
    for (int i = 0; i < n; ++i) f += ", e.x : { e.x";
    f += " = 1";
    for (int i = 0; i < n; ++i) f += "; }";
    return "$ENTRY Go { = <F 1>; }\n" + f + "; }\n";
  };
  EXPECT_EQ(warningsOf(nested(100)), std::vector<std::string>{});
  // The 101st '{' is at column 8 + 100 * 13 + 8.
  for (const int n : {101, 5000}) {
    EXPECT_EQ(warningsOf(nested(n)),
              std::vector<std::string>{"test.ref:2:1316: error: blocks nested more than 100 deep; compilation stopped"})
        << n;
  }
}

}  // namespace
}  // namespace refrun::test
