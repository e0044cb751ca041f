// The matching instructions, one call at a time: Go calls F on an argument
// and F runs the matching instructions under test, then ends its step. What
// matching recorded is read from the machine after the run.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace refrun::test {
namespace {

// Listing lines that build an argument written the way the protocol prints
// it: 'c' (any one byte, \xHH escapes allowed), ( ), /N/ for a number, /F/
// and /Go/ for the two labels. Two forms the printer has no way to show:
// c:N is a character whose info is N, and %T a link with tag T and info 0.
std::string argumentLines(std::string_view arg) {
  std::istringstream words{std::string(arg)};
  std::string lines;
  for (std::string w; words >> w;) {
    std::string line;
    if (w == "(") {
      line = "OpenParen";
    } else if (w == ")") {
      line = "CloseParen";
    } else if (w.size() >= 3 && w.front() == '\'' && w.back() == '\'') {
      line = "BuildChars \"" + w.substr(1, w.size() - 2) + "\"";
    } else if (w == "/F/" || w == "/Go/") {
      line = "BuildSymbol TagLabel @" + w.substr(1, w.size() - 2);
    } else if (w.size() >= 3 && w.front() == '/' && w.back() == '/') {
      line = "BuildSymbol TagNumber " + w.substr(1, w.size() - 2);
    } else if (w.rfind("c:", 0) == 0) {
      line = "BuildSymbol TagChar " + w.substr(2);
    } else if (w.front() == '%') {
      line = "BuildSymbol " + w.substr(1) + " 0";
    } else {
      ADD_FAILURE() << "cannot build argument word " << w;
    }
    lines += "        " + line + "\n";
  }
  return lines;
}

// The program: Go builds K /F/ arg . and F is the body, whose lines are
// separated by '|', followed by EndStep.
std::string program(std::string_view arg, std::string_view body) {
  std::string text = "Go:     SkipName \"Go\"\n        OpenLabelledCall @F\n";
  text += argumentLines(arg);
  text += "        CloseCall\n        EndStep\nF:      SkipName \"F\"\n";
  std::string line;
  for (char c : std::string(body) + "|EndStep|") {
    if (c == '|') {
      text += "        " + line + "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  return text;
}

RunOutcome runF(std::string_view arg, std::string_view body, bool trace = true) {
  RunOptions options;
  options.trace = trace;
  options.traceFrom = 2;
  return runListing(program(arg, body), options);
}

// Names for the links of F's call: K and . for its brackets, F for its
// label, 1, 2, ... for the links of the argument from left to right; 0 is
// written for the element value 0. The call's links stay chained in order
// when the step ends, so they can be walked after the run.
std::map<LinkNo, std::string> callNames(const Machine& m) {
  std::map<LinkNo, std::string> names;
  const LinkNo open = m.elements[1];
  const LinkNo close = m.elements[2];
  names[open] = "K";
  names[close] = ".";
  LinkNo x = m.store[open].next;
  for (int i = 0; x != close && i < 1000; ++i, x = m.store[x].next) {
    names[x] = i == 0 ? "F" : std::to_string(i);
  }
  return names;
}

// What F's step left: "fail" after a mismatch, "abort: ..." after a safety
// stop, otherwise the elements from 3 on, a bar and the hole's two
// boundaries, e.g. "1 2 | 2 ." for elements 3 and 4 holding the first two
// links of the argument and the hole running from the second to the end.
std::string outcome(const RunOutcome& r) {
  if (r.completionCode == 1 && r.diagnostics.empty()) return "fail";
  if (!r.diagnostics.empty()) return "abort: " + r.diagnostics;
  if (r.completionCode != 0) return "cc " + std::to_string(r.completionCode);
  const Machine& m = *r.machine;
  const auto names = callNames(m);
  auto name = [&](LinkNo x) {
    if (x == 0) return std::string("0");
    const auto it = names.find(x);
    return it != names.end() ? it->second : "#" + std::to_string(x);
  };
  std::string s;
  for (int e = 3; e < m.elementNext; ++e) s += name(m.elements[e]) + " ";
  return s + "| " + name(m.holeLeft) + " " + name(m.holeRight);
}

struct Case {
  std::string arg;
  std::string body;
  std::string expect;
};

void runTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("argument [" + c.arg + "], body [" + c.body + "]");
    EXPECT_EQ(outcome(runF(c.arg, c.body)), c.expect);
  }
}

// --- Symbols, strings, brackets, holes --------------------------------------

TEST(Matching, Symbols) {
  runTable({
      {"'a' 'b'", "MatchSymbolLeft TagChar 'a'", "1 | 1 ."},
      {"'b' 'a'", "MatchSymbolLeft TagChar 'a'", "fail"},
      {"'a' 'b'", "MatchSymbolRight TagChar 'b'", "2 | F 2"},
      {"'b' 'a'", "MatchSymbolRight TagChar 'b'", "fail"},
      {"", "MatchSymbolLeft TagChar 'a'", "fail"},
      {"", "MatchSymbolRight TagChar 'a'", "fail"},
      // Tag and value must both agree.
      {"/65/", "MatchSymbolLeft TagChar 65", "fail"},
      {"/65/", "MatchSymbolLeft TagNumber 65", "1 | 1 ."},
      {"'A'", "MatchSymbolRight TagNumber 65", "fail"},
      {"/-2/", "MatchSymbolRight TagNumber -2", "1 | F 1"},
      {"/F/", "MatchSymbolLeft TagLabel @F", "1 | 1 ."},
      {"/Go/", "MatchSymbolLeft TagLabel @F", "fail"},
      // A character byte from the code is sign-extended: 0xC8 is -56.
      {"'\\xC8'", "MatchSymbolLeft TagChar '\\xC8'", "1 | 1 ."},
      {"c:200", "MatchSymbolLeft TagChar '\\xC8'", "fail"},
  });
}

TEST(Matching, Strings) {
  runTable({
      // Both ends record the string's first link, then its last.
      {"'a' 'b' 'c'", "MatchCharsLeft \"ab\"", "1 2 | 2 ."},
      {"'a' 'b' 'c'", "MatchCharsRight \"bc\"", "2 3 | F 2"},
      {"'a' 'b' 'c'", "MatchCharsLeft \"abc\"|MatchEmpty", "1 3 | 3 ."},
      {"'b' 'a'", "MatchCharsLeft \"ab\"", "fail"},
      {"'b' 'a'", "MatchCharsRight \"ab\"", "fail"},
      {"'a' 'c'", "MatchCharsLeft \"ab\"", "fail"},
      {"'a'", "MatchCharsLeft \"ab\"", "fail"},
      {"'b'", "MatchCharsRight \"ab\"", "fail"},
      {"", "MatchCharsLeft \"a\"", "fail"},
      {"", "MatchCharsRight \"a\"", "fail"},
      {"'a' /98/", "MatchCharsLeft \"ab\"", "fail"},
      {"/97/ 'b'", "MatchCharsRight \"ab\"", "fail"},
      {"'\\xC8'", "MatchCharsLeft \"\\xC8\"", "1 1 | 1 ."},
      {"c:200", "MatchCharsLeft \"\\xC8\"", "fail"},
      // An empty string takes nothing; it records the link where it would
      // begin and the one where it would end.
      {"'a'", "MatchCharsLeft \"\"", "1 F | F ."},
      {"'a'", "MatchCharsRight \"\"", ". 1 | F ."},
      {"", "MatchCharsLeft \"\"", ". F | F ."},
  });
}

TEST(Matching, EmptyAndBrackets) {
  runTable({
      {"", "MatchEmpty", "| F ."},
      {"'a'", "MatchEmpty", "fail"},
      {"( )", "MatchEmpty", "fail"},
      // EnterBracketsLeft: the hole becomes the inside.
      {"( 'a' 'b' ) 'c'", "EnterBracketsLeft", "1 4 | 1 4"},
      {"( ) 'c'", "EnterBracketsLeft|MatchEmpty", "1 2 | 1 2"},
      {"'a' ( )", "EnterBracketsLeft", "fail"},
      {"", "EnterBracketsLeft", "fail"},
      {"%5", "EnterBracketsLeft", "fail"},
      // SkipBracketsRight: the hole becomes what lies left of the term.
      {"'a' ( 'b' )", "SkipBracketsRight", "2 4 | F 2"},
      {"( 'b' ) 'a'", "SkipBracketsRight", "fail"},
      {"", "SkipBracketsRight", "fail"},
      {"'a' %7", "SkipBracketsRight", "fail"},
      // SkipBracketsLeft: the term, its inside as an expression pair, and
      // the hole right of the term.
      {"( 'a' 'b' ) 'c'", "SkipBracketsLeft", "1 4 2 3 | 4 ."},
      {"( 'a' ) 'c'", "SkipBracketsLeft", "1 3 2 2 | 3 ."},
      {"( ) 'c'", "SkipBracketsLeft", "1 2 0 1 | 2 ."},
      {"'a' ( )", "SkipBracketsLeft", "fail"},
      {"", "SkipBracketsLeft", "fail"},
      {"%5", "SkipBracketsLeft", "fail"},
  });
}

TEST(Matching, SetHole) {
  runTable({
      // Back to what lies right of a term that was entered.
      {"( 'a' ) 'b' 'c'", "EnterBracketsLeft|SetHole 4 2|MatchCharsLeft \"bc\"|MatchEmpty",
       "1 3 4 5 | 5 ."},
      // Into the inside of a term that was skipped.
      {"'a' ( 'b' 'c' )", "SkipBracketsRight|SetHole 3 4|MatchEmpty", "fail"},
      {"'a' ( 'b' 'c' )", "SkipBracketsRight|SetHole 3 4|MatchCharsLeft \"bc\"|MatchEmpty",
       "2 5 3 4 | 4 5"},
      // b names the 0 of an empty pair: the hole ends at the link after the
      // pair's second element.
      {"( ) 'x'", "SkipBracketsLeft|SetHole 6 5|MatchEmpty", "1 2 0 1 | 1 2"},
      {"'a' 'b'", "MatchSymbolVarLeft|MatchSymbolVarLeft|MatchRest|SetHole 3 5", "1 2 0 2 | 1 ."},
  });
}

// --- Variables ---------------------------------------------------------------

TEST(Matching, SymbolAndTermVariables) {
  runTable({
      {"'a' 'b'", "MatchSymbolVarLeft", "1 | 1 ."},
      {"'a' 'b'", "MatchSymbolVarRight", "2 | F 2"},
      {"", "MatchSymbolVarLeft", "fail"},
      {"", "MatchSymbolVarRight", "fail"},
      {"( 'a' )", "MatchSymbolVarLeft", "fail"},
      {"( 'a' )", "MatchSymbolVarRight", "fail"},
      {"%5", "MatchSymbolVarLeft", "fail"},
      {"/F/ /7/", "MatchSymbolVarLeft|MatchSymbolVarLeft", "1 2 | 2 ."},
      // A term: a symbol recorded twice, or a bracketed term taken whole.
      {"( 'a' ) 'b'", "MatchTermVarLeft", "1 3 | 3 ."},
      {"'a' ( 'b' )", "MatchTermVarLeft", "1 1 | 1 ."},
      {"'a' ( 'b' )", "MatchTermVarRight", "2 4 | F 2"},
      {"( 'a' ) 'b'", "MatchTermVarRight", "4 4 | F 4"},
      {"", "MatchTermVarLeft", "fail"},
      {"", "MatchTermVarRight", "fail"},
      {"%5", "MatchTermVarLeft", "fail"},
      {"%3", "MatchTermVarLeft", "fail"},
      {"%5", "MatchTermVarRight", "fail"},
      {"%7", "MatchTermVarRight", "fail"},
      {"%1", "MatchTermVarRight", "fail"},
  });
}

TEST(Matching, RepeatedSymbols) {
  runTable({
      {"'x' 'x'", "MatchSymbolVarLeft|MatchSameSymbolLeft 3", "1 2 | 2 ."},
      {"'x' 'y'", "MatchSymbolVarLeft|MatchSameSymbolLeft 3", "fail"},
      {"'x'", "MatchSymbolVarLeft|MatchSameSymbolLeft 3", "fail"},
      {"'x' 'y' 'x'", "MatchSymbolVarLeft|MatchSameSymbolRight 3", "1 3 | 1 3"},
      {"'x' 'x' 'y'", "MatchSymbolVarLeft|MatchSameSymbolRight 3", "fail"},
      // Tag and info both: a number whose info is the code of 'x' differs.
      {"'x' /120/", "MatchSymbolVarLeft|MatchSameSymbolLeft 3", "fail"},
      {"/120/ 'x'", "MatchSymbolVarLeft|MatchSameSymbolRight 3", "fail"},
      {"/5/ /5/", "MatchSymbolVarLeft|MatchSameSymbolLeft 3", "1 2 | 2 ."},
      {"/F/ /F/", "MatchSymbolVarRight|MatchSameSymbolRight 3", "2 1 | F 1"},
      {"/F/ /Go/", "MatchSymbolVarLeft|MatchSameSymbolLeft 3", "fail"},
  });
}

TEST(Matching, Rest) {
  runTable({
      {"'a' 'b'", "MatchRest", "1 2 | F ."},
      {"", "MatchRest", "0 F | F ."},
      // An empty rest records 0 and the link just before the empty place.
      {"'a'", "MatchSymbolVarLeft|MatchRest", "1 0 1 | 1 ."},
      {"( 'a' )", "EnterBracketsLeft|MatchSymbolVarLeft|MatchRest", "1 3 2 0 2 | 2 3"},
      {"'a'", "MatchRestNonEmpty", "1 1 | F ."},
      {"( 'a' ) 'b'", "MatchRestNonEmpty", "1 4 | F ."},
      {"", "MatchRestNonEmpty", "fail"},
  });
}

TEST(Matching, RepeatedExpressions) {
  // The inside of the leading term becomes elements 5 and 6, and the hole
  // is what follows the term.
  const std::string inside = "EnterBracketsLeft|MatchRest|SetHole 4 2|";
  runTable({
      // Brackets agree by tag alone; their infos name different partners.
      {"( 'a' ) ( 'a' )", "MatchTermVarLeft|MatchSameExpressionLeft 4", "1 3 4 6 | 6 ."},
      {"( 'a' ) ( 'b' )", "MatchTermVarLeft|MatchSameExpressionLeft 4", "fail"},
      {"( 'a' ) ( ( ) )", "MatchTermVarLeft|MatchSameExpressionLeft 4", "fail"},
      {"( 'a' ) ( 'a' 'b' )", "MatchTermVarLeft|MatchSameExpressionLeft 4", "fail"},
      {"( 'a' ) 'a'", "MatchTermVarLeft|MatchSameExpressionLeft 4", "fail"},
      {"( 'a' ) ( 'a' )", "MatchTermVarLeft|MatchSameExpressionRight 4", "1 3 4 6 | 3 4"},
      {"( 'a' ( ) ) 'x' ( 'a' ( ) )", "MatchTermVarLeft|MatchSameExpressionRight 4",
       "1 5 7 11 | 5 7"},
  });
  runTable({
      {"( 'a' 'b' ) 'a' 'b' 'c'", inside + "MatchSameExpressionLeft 6", "1 4 2 3 5 6 | 6 ."},
      {"( 'a' 'b' 'c' ) 'a' 'b'", inside + "MatchSameExpressionLeft 6", "fail"},
      {"( 'x' ) /120/", inside + "MatchSameExpressionLeft 6", "fail"},
      {"( /5/ ) /6/", inside + "MatchSameExpressionLeft 6", "fail"},
      {"( /5/ ) /5/", inside + "MatchSameExpressionLeft 6", "1 3 2 2 4 4 | 4 ."},
      {"( 'a' 'b' 'c' ) 'x' 'a' 'b' 'c'", inside + "MatchSameExpressionRight 6",
       "1 5 2 4 7 9 | 5 7"},
      {"( 'a' 'b' ) 'a' 'c'", inside + "MatchSameExpressionRight 6", "fail"},
      {"( 'a' 'b' ) 'b'", inside + "MatchSameExpressionRight 6", "fail"},
      // An empty earlier expression matches without taking anything.
      // The left form records the link before the empty place ...
      {"( ) 'z'", inside + "MatchSameExpressionLeft 6", "1 2 0 1 0 2 | 2 ."},
      // ... and so does the right form: the link before the hole's end.
      {"( ) 'z'", inside + "MatchSameExpressionRight 6", "1 2 0 1 0 3 | 2 ."},
      // A SetHole that ends at that empty pair then bounds the hole right.
      {"( ) 'p' 'q'",
       inside + "MatchSameExpressionRight 6|SetHole 4 7|MatchCharsLeft \"pq\"|MatchEmpty",
       "1 2 0 1 0 4 3 4 | 4 ."},
  });
}

// --- Open variables and alternatives ----------------------------------------

TEST(Matching, OpenVariablesGrowOneTermAtATime) {
  runTable({
      // The shortest binding that lets the rest match wins; a bracketed
      // term is one step.
      {"( 'a' ) 'b'", "OpenVarEmpty|LengthenOpenVar|MatchTermVarLeft|MatchTermVarLeft|MatchEmpty",
       "0 F 1 3 4 4 | 4 ."},
      {"( 'a' ) 'b'", "OpenVarEmpty|LengthenOpenVar|MatchTermVarLeft|MatchEmpty", "1 3 4 4 | 4 ."},
      {"( 'a' ) 'b'", "OpenVarEmpty|LengthenOpenVar|MatchEmpty", "1 4 | 4 ."},
      {"( 'a' ) 'b'", "OpenVarEmpty|LengthenOpenVar|MatchCharsLeft \"a\"", "fail"},
      {"( 'a' ) 'b'", "OpenVarFirstTerm|LengthenOpenVar|MatchTermVarLeft|MatchEmpty",
       "1 3 4 4 | 4 ."},
      {"( 'a' ) 'b'",
       "OpenVarFirstTerm|LengthenOpenVar|MatchTermVarLeft|MatchTermVarLeft|MatchEmpty", "fail"},
      {"", "OpenVarEmpty|LengthenOpenVar|MatchEmpty", "0 F | F ."},
      {"", "OpenVarFirstTerm|LengthenOpenVar|MatchEmpty", "fail"},
      // Everything after the variable is matched again after each growth.
      {"'a' 'x' 'b' 'x' 'c'",
       "OpenVarEmpty|LengthenOpenVar|MatchCharsLeft \"x\"|MatchSymbolVarLeft|MatchEmpty",
       "1 3 4 4 5 | 5 ."},
  });
}

TEST(Matching, BacktrackingAcrossOpenVariablesAndAlternatives) {
  runTable({
      // e1 'x' e2 '-' e2: e2 grows to the end for e1 empty, its entry is
      // then gone, and e1 grows past the first 'x'.
      {"'x' 'a' 'x' 'b' '-' 'b'",
       "OpenVarEmpty|LengthenOpenVar|MatchCharsLeft \"x\"|OpenVarEmpty|LengthenOpenVar|"
       "MatchCharsLeft \"-\"|MatchSameExpressionLeft 8|MatchEmpty",
       "1 2 3 3 4 4 5 5 6 6 | 6 ."},
      {"'x' 'y' 'q'",
       "OpenVarEmpty|LengthenOpenVar|MatchCharsLeft \"x\"|OpenVarEmpty|LengthenOpenVar|"
       "MatchCharsLeft \"y\"|MatchEmpty",
       "fail"},
      // An alternative resumes with the hole and elementNext of its push.
      {"'a' 'b' 'x'",
       "MatchSymbolVarLeft|PushAlternative @alt|MatchCharsLeft \"bc\"|EndStep|alt: MatchRest",
       "1 2 3 | 1 ."},
      {"'a' 'b'",
       "PushAlternative @alt|OpenVarEmpty|LengthenOpenVar|MatchCharsLeft \"c\"|EndStep|"
       "alt: MatchRest|MatchRest",
       "1 2 1 2 | F ."},
      // Behind an empty hole, the variable cannot grow: matching goes on
      // with the entry below it.
      {"",
       "PushAlternative @alt|OpenVarEmpty|LengthenOpenVar|MatchSymbolVarLeft|EndStep|"
       "alt: MatchRest|MatchRest",
       "0 F 0 F | F ."},
      // OpenVarFirstTerm on an empty hole pushes nothing.
      {"", "PushAlternative @alt|OpenVarFirstTerm|LengthenOpenVar|EndStep|alt: MatchRest|MatchRest",
       "0 F 0 F | F ."},
  });
}

// --- Restricted variables -----------------------------------------------------

// A restriction check: RestrictBegin with "MODE KIND ELEMENT", one
// RestrictClass per list, RestrictVerdict.
std::string check(const std::string& begin, std::initializer_list<std::string> lists) {
  std::string s = "RestrictBegin " + begin + "|";
  for (const std::string& list : lists) s += "RestrictClass \"" + list + "\"|";
  return s + "RestrictVerdict";
}

TEST(Matching, RestrictedRanges) {
  const std::string symbol = "MatchSymbolVarLeft|";
  const std::string term = "MatchTermVarLeft|";
  const std::string rest = "MatchRest|";
  runTable({
      // t: a symbol or a term.
      {"'a'", symbol + check("1 t 3", {"ab"}), "1 | 1 ."},
      {"'c'", symbol + check("1 t 3", {"ab"}), "fail"},
      {"'c'", symbol + check("2 t 3", {"ab"}), "1 | 1 ."},
      {"'b'", symbol + check("2 t 3", {"ab"}), "fail"},
      {"/5/", symbol + check("1 t 3", {"a"}), "fail"},
      {"/F/", symbol + check("1 t 3", {"a"}), "fail"},
      {"/5/", symbol + check("2 t 3", {"a"}), "1 | 1 ."},
      // A bracket violates mode 1; mode 2 does not look inside brackets.
      {"( 'a' )", term + check("1 t 4", {"a"}), "fail"},
      {"( 'a' )", term + check("2 t 4", {"a"}), "1 3 | 3 ."},
      {"( 'a' ) 'b'", rest + check("2 z 4", {"a"}), "1 4 | F ."},
      {"( 'a' ) 'b'", rest + check("2 z 4", {"b"}), "fail"},
      // z: a whole expression; nothing to check when it is empty.
      {"'a' 'b' 'a'", rest + check("1 z 4", {"ab"}), "1 3 | F ."},
      {"'a' 'c' 'a'", rest + check("1 z 4", {"ab"}), "fail"},
      {"'a' /5/", rest + check("1 z 4", {"ab"}), "fail"},
      {"'a' /5/", rest + check("2 z 4", {"b"}), "1 2 | F ."},
      {"", rest + check("1 z 4", {""}), "0 F | F ."},
      // Empty lists: mode 1 refuses every character, mode 2 none.
      {"'a'", rest + check("1 z 4", {""}), "fail"},
      {"'a'", rest + check("2 z 4", {""}), "1 1 | F ."},
      // Several lists: mode 1 wants each character in every list, mode 2 in
      // none of them.
      {"'b'", rest + check("1 z 4", {"ab", "bc"}), "1 1 | F ."},
      {"'a'", rest + check("1 z 4", {"ab", "bc"}), "fail"},
      {"'a'", rest + check("2 z 4", {"b", "a"}), "fail"},
      // List bytes are sign-extended like the characters of the code.
      {"'\\xC8'", rest + check("1 z 4", {"\\xC8"}), "1 1 | F ."},
      {"c:200", rest + check("1 z 4", {"\\xC8"}), "fail"},
      // A mode other than 1 or 2 finds nothing.
      {"'a' /5/", rest + check("3 z 4", {""}), "1 2 | F ."},
  });
}

TEST(Matching, RestrictedOpenVariables) {
  const std::string open = "OpenVarEmpty|LengthenOpenVar|";
  const std::string alt = "|EndStep|alt: MatchRest|MatchRest";
  runTable({
      // u: each growth checks only the term just added; an empty variable
      // checks nothing.
      {"", open + check("1 u 4", {""}) + "|MatchEmpty", "0 F | F ."},
      {"'a' 'a' 'c'", open + check("1 u 4", {"a"}) + "|MatchCharsLeft \"c\"", "1 2 3 3 | 3 ."},
      {"( 'a' ) 'b'", open + check("2 u 4", {"a"}) + "|MatchCharsLeft \"b\"", "1 3 4 4 | 4 ."},
      {"( 'a' ) 'b'", open + check("1 u 4", {"a"}) + "|MatchCharsLeft \"b\"", "fail"},
      // A violation discards the variable: a longer binding would hold the
      // same term, even though the term added next would pass.
      {"'a' 'x' 'b' 'c'", open + check("1 u 4", {"ab"}) + "|MatchCharsLeft \"c\"", "fail"},
      // ... and matching resumes with the variable to its left.
      {"'x' 'b' 'x' 'a' 'y'",
       open + "MatchCharsLeft \"x\"|" + open + check("1 u 8", {"a"}) +
           "|MatchCharsLeft \"y\"|MatchEmpty",
       "1 2 3 3 4 4 5 5 | 5 ."},
      // t and z fail plainly: the open variable on top is lengthened, not
      // dropped in favour of the alternative below it.
      {"'b' 'a'",
       "PushAlternative @alt|" + open + "MatchSymbolVarLeft|" + check("1 t 5", {"a"}) +
           "|MatchEmpty" + alt,
       "1 1 2 | 2 ."},
      {"'a' 'b'", "PushAlternative @alt|" + open + "MatchRest|" + check("2 z 6", {"a"}) + alt,
       "1 1 2 2 | 1 ."},
  });
}

TEST(Matching, RestrictionStateCarriesOverSteps) {
  // The restriction registers start at 0 and are not reset by a step: a
  // verdict without a check of its own repeats the last one.
  const RunOutcome r = runListing(R"(
Go:     SkipName "Go"
        RestrictVerdict                 ; nothing checked yet: passes
        OpenLabelledCall @Check
        BuildChars "a"
        CloseCall
        OpenLabelledCall @Verdict
        CloseCall
        EndStep
Check:  SkipName "Check"
        MatchSymbolVarLeft
        RestrictBegin 1 t 3
        RestrictClass "b"               ; 'a' is not listed
        EndStep
Verdict: SkipName "Verdict"
        PushAlternative @no
        RestrictVerdict
        BuildChars "yes"
        EndStep
no:     BuildChars "no"
        EndStep
)");
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.stepCount, 3);
  const Machine& m = *r.machine;
  std::string view;
  for (LinkNo x = m.store[ViewFieldHead].next; x != ViewFieldHead; x = m.store[x].next) {
    view += static_cast<char>(m.store[x].info);
  }
  EXPECT_EQ(view, "no");
}

// --- Safety stops -------------------------------------------------------------

std::string repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line + "|";
  return s;
}

// The printed form of an argument written for argumentLines, with a blank
// after each link.
std::string printed(std::string_view arg) {
  std::istringstream words{std::string(arg)};
  std::string text;
  for (std::string w; words >> w;) {
    if (w == "%1") w = "(";
    if (w == "%3") w = ")";
    if (w == "%5") w = "K";
    if (w == "%7") w = ".";
    text += w + " ";
  }
  return text;
}

// A safety stop ends the run at once as an abnormal stop: cc 1, the normal
// report with the closing block for the whole call, and one line on
// standard error naming the step and the reason.
void expectSafetyStop(std::string_view arg, const std::string& body, std::string_view reason) {
  SCOPED_TRACE(std::string("argument [") + std::string(arg) + "], body [" + body + "]");
  const RunOutcome r = runF(arg, body, false);
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_EQ(r.stepCount, 1);
  const std::string call = "K /F/ " + printed(arg) + ".";
  EXPECT_EQ(r.protocol, cp866("\nS:1 cc=1\nПЗ: " + call + "\nКОП:\n\nS:2\nI: " + call + "\n"));
  EXPECT_EQ(r.diagnostics.rfind("refrun: step 2: ", 0), 0u) << r.diagnostics;
  EXPECT_NE(r.diagnostics.find(reason), std::string::npos) << r.diagnostics;
  EXPECT_EQ(r.diagnostics.find('\n'), r.diagnostics.size() - 1) << r.diagnostics;
}

TEST(MatchingSafety, ElementsNotRecordedInTheStep) {
  const char* const reason = "was not recorded in this step";
  expectSafetyStop("'a'", "SetHole 3 2", "element 3 was not recorded in this step");
  expectSafetyStop("'a'", "SetHole 2 -1", "element -1 was not recorded");
  expectSafetyStop("'a'", "MatchSymbolVarLeft|SetHole 3 4", reason);
  expectSafetyStop("'a' 'a'", "MatchSameSymbolLeft 3", reason);
  expectSafetyStop("'a' 'a'", "MatchSymbolVarLeft|MatchSameSymbolRight 4", reason);
  expectSafetyStop("'a'", "MatchSameExpressionLeft 3", reason);
  expectSafetyStop("'a'", "MatchRest|MatchSameExpressionRight 5", reason);
  expectSafetyStop("'a'", "MatchSymbolVarLeft|" + check("1 t 4", {"a"}), reason);
  expectSafetyStop("'a'", "MatchRest|" + check("1 z 5", {"a"}), reason);
}

TEST(MatchingSafety, AtMost99Elements) {
  // 48 MatchRest fill elements 3 to 98; one more element fills the table.
  const std::string full = repeat("MatchRest", 48);
  {
    const RunOutcome r = runF("'a'", full + "MatchSymbolVarLeft");
    ASSERT_EQ(r.completionCode, 0);
    EXPECT_EQ(r.machine->elementNext, 100);
    EXPECT_EQ(r.machine->elements[99], r.machine->elements[3]);
  }
  {
    const RunOutcome r =
        runF("'x' ( 'a' )", repeat("MatchRest", 46) + "MatchSymbolVarLeft|SkipBracketsLeft");
    ASSERT_EQ(r.completionCode, 0);
    EXPECT_EQ(r.machine->elementNext, 100);
  }
  const char* const reason = "more than 99 elements in one step";
  expectSafetyStop("( 'a' )", repeat("MatchRest", 47) + "SkipBracketsLeft", reason);
  // Every recording instruction checks, whether it records one element or
  // two, where it would otherwise succeed.
  const std::vector<std::pair<std::string, std::string>> oneMore = {
      {"'a' 'a'", "MatchSymbolVarLeft|MatchSymbolLeft TagChar 'a'"},
      {"'a' 'a'", "MatchSymbolVarLeft|MatchSymbolRight TagChar 'a'"},
      {"'a' 'a'", "MatchSymbolVarLeft|MatchSymbolVarLeft"},
      {"'a' 'a'", "MatchSymbolVarLeft|MatchSymbolVarRight"},
      {"'a' 'a'", "MatchSymbolVarLeft|MatchSameSymbolLeft 3"},
      {"'a' 'a'", "MatchSymbolVarLeft|MatchSameSymbolRight 3"},
      {"'a'", "MatchCharsLeft \"a\""},
      {"'a'", "MatchCharsRight \"a\""},
      {"( )", "EnterBracketsLeft"},
      {"( )", "SkipBracketsRight"},
      {"'a'", "MatchTermVarLeft"},
      {"'a'", "MatchTermVarRight"},
      {"'a'", "MatchRest"},
      {"'a'", "MatchRestNonEmpty"},
      {"'a'", "MatchSameExpressionLeft 4"},
      {"'a'", "MatchSameExpressionRight 4"},
      {"'a'", "OpenVarEmpty|LengthenOpenVar"},
      {"'a'", "OpenVarFirstTerm|LengthenOpenVar"},
  };
  for (const auto& [arg, body] : oneMore) expectSafetyStop(arg, full + body, reason);
}

TEST(MatchingSafety, AtMost32BacktrackEntries) {
  // The set-up's entry and 31 alternatives fill the stack.
  auto alternatives = [](int n) { return repeat("PushAlternative @end", n); };
  const std::string tail = "|EndStep|end: BuildChars \"end\"";
  EXPECT_EQ(outcome(runF("'a'", alternatives(31) + "MatchRest" + tail)), "1 1 | F .");
  EXPECT_EQ(
      outcome(runF("'a' 'b'",
                   alternatives(30) + "OpenVarEmpty|LengthenOpenVar|MatchCharsLeft \"b\"" + tail)),
      "1 1 2 2 | 2 .");
  const char* const reason = "more than 32 backtrack entries in one step";
  expectSafetyStop("'a'", alternatives(32) + "MatchRest" + tail, reason);
  expectSafetyStop("'a'", alternatives(31) + "OpenVarEmpty|LengthenOpenVar" + tail, reason);
  expectSafetyStop("'a'", alternatives(31) + "OpenVarFirstTerm|LengthenOpenVar" + tail, reason);
  // Checked before the entry is written, even where the hole is empty and
  // the instruction would fail.
  expectSafetyStop("", alternatives(31) + "OpenVarFirstTerm|LengthenOpenVar" + tail, reason);
}

TEST(MatchingSafety, UndefinedOperands) {
  expectSafetyStop("'a'", ".byte 0x4D 0xFF", "negative count -1");
  expectSafetyStop("'a'", ".byte 0x6D 0x80", "negative count -128");
  expectSafetyStop("'a'", "MatchSymbolVarLeft|RestrictBegin 1 t 3|.byte 0xE9 0xFF|RestrictVerdict",
                   "negative count -1");
  expectSafetyStop("'a'", "PushAlternative 0", "resumes at itself");
  expectSafetyStop("'a'", "MatchSymbolVarLeft|" + check("1 x 3", {"a"}),
                   "restriction kind byte 0x78 is none of t, u, z");
  expectSafetyStop("'a'", "LengthenOpenVar", "has no open variable to lengthen");
  expectSafetyStop("%5 'a'", "OpenVarEmpty|LengthenOpenVar|MatchCharsLeft \"a\"",
                   "open variable meets bracket link");
  expectSafetyStop("%5 'a'", "OpenVarFirstTerm|LengthenOpenVar",
                   "open variable meets bracket link");
}

TEST(MatchingSafety, HolesThatBoundNoStretchStillEnd) {
  // SetHole 4 3 after taking 'a' and 'b' makes a hole from 'b' round the
  // view field to 'a'; SetHole 2 1 one from the call's end round to its
  // start. Whatever matching does there, the run must end.
  const std::vector<std::string> bodies = {
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|MatchCharsLeft \"ab\"",
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|MatchTermVarLeft|MatchTermVarLeft",
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|MatchTermVarRight|MatchTermVarRight",
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|EnterBracketsLeft|SkipBracketsRight",
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|OpenVarEmpty|LengthenOpenVar|Fail",
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|OpenVarFirstTerm|LengthenOpenVar|Fail",
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|MatchRest|MatchSameExpressionLeft 6",
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|MatchRest|MatchSameExpressionRight 6",
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|MatchRest|"
      "RestrictBegin 2 z 6|RestrictClass \"x\"|RestrictVerdict",
      "MatchSymbolVarLeft|MatchSymbolVarLeft|SetHole 4 3|MatchRest|"
      "RestrictBegin 1 z 6|RestrictClass \"x\"|RestrictVerdict",
      "SetHole 2 1|MatchSymbolVarLeft|MatchSymbolVarLeft|MatchSymbolVarLeft",
      "SetHole 2 1|OpenVarEmpty|LengthenOpenVar|Fail",
      "SetHole 2 1|OpenVarFirstTerm|LengthenOpenVar|Fail",
      "SetHole 2 1|MatchRest|RestrictBegin 2 u 4|RestrictClass \"x\"|RestrictVerdict|Fail",
      // 'b' moved into the replacement: the hole from it runs along the
      // free list and never meets its right end.
      "MatchSymbolVarLeft|MatchRest|MarkTransplant|Transplant 5|SetHole 4 2|"
      "OpenVarEmpty|LengthenOpenVar|Fail",
      "MatchSymbolVarLeft|MatchRest|MarkTransplant|Transplant 5|SetHole 4 2|"
      "MatchRest|MatchSameExpressionLeft 7",
      "MatchSymbolVarLeft|MatchRest|MarkTransplant|Transplant 5|SetHole 4 2|"
      "MatchRest|RestrictBegin 2 z 7|RestrictClass \"x\"|RestrictVerdict",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const RunOutcome r = runF("'a' 'b'", body);
    EXPECT_TRUE(r.completionCode == 0 || r.completionCode == 1) << r.completionCode;
    EXPECT_LE(r.stepCount, 2);
  }
}

}  // namespace
}  // namespace refrun::test
