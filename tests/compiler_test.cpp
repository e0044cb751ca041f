// The compiler: programs compiled and run by refrun with the protocols
// they must write, sentences longer than PushAlternative reaches, every
// kind of error with its position, the examples in the source language,
// the listing it prints and the refcomp command.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "run_directives.h"
#include "test_support.h"
#include "listing/listing.h"

namespace refrun::test {
namespace {

// Every printable ASCII character but the quote and the backslash, then the
// bytes 0x80 to 0x9F as escapes: 124 different characters.
std::string printableAndHigh() {
  std::string s;
  for (char c = '!'; c <= '~'; ++c) {
    if (c != '\'' && c != '\\') s += c;
  }
  for (int c = 0x80; c < 0xA0; ++c) s += "\\x" + std::string(1, "0123456789ABCDEF"[c / 16]) + "0123456789ABCDEF"[c % 16];
  return s;
}

struct ProgramCase {
  const char* name;
  std::string source;
  std::string protocol;  // UTF-8; Cyrillic letters stand for code page 866 bytes
};

class CompiledPrograms : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(CompiledPrograms, WriteTheirProtocol) {
  const RunOutcome r = compileAndRun(GetParam().source);
  EXPECT_EQ(r.protocol, cp866(GetParam().protocol));
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.diagnostics, "");
}

INSTANTIATE_TEST_SUITE_P(
    Language, CompiledPrograms,
    ::testing::Values(
        ProgramCase{"SentencesAreTriedInOrder",
                    "$ENTRY Go { = <Print <F 'ab'>> <Print <F 'b'>> <Print <F 'x'>>; }\n"
                    "F { 'a' e.1 = 'starts with a'; e.1 'b' = 'ends with b'; e.1 = 'other'; }\n",
                    "starts with a\nends with b\nother\n"},
        ProgramCase{"OpenVariablesAreShortestFromTheLeft",
                    "$ENTRY Go { = <F 'a,b,c'> <G 'xyxy'>; }\n"
                    "F { e.1 ',' e.2 = <Print e.1 '|' e.2>; }\n"
                    "G { e.1 v.2 e.3 v.2 e.4 = <Print e.1 '|' v.2 '|' e.3 '|' e.4>; }\n",
                    "a|b,c\n|x|y|y\n"},
        ProgramCase{"CallsRunInnermostFirstThenLeftToRight",
                    "$ENTRY Go { = <P 'x' <P 'y'>> <P 'z'>; }\n"
                    "P { e.1 = <Print e.1> e.1; }\n",
                    "y\nxy\nz\n"},
        ProgramCase{"MovedThenCopied",
                    "$ENTRY Go { = <Print <Dup 'ab'>> <Print <Swap ('x') 'y'>>; }\n"
                    "Dup { e.x = e.x '-' e.x '-' e.x; }\n"
                    "Swap { (e.1) e.2 = e.2 e.1 e.2; }\n",
                    "ab-ab-ab\nyxy\n"},
        ProgramCase{"BuiltinsByNameAndAlias",
                    "$ENTRY Go { = <Print <Digits <Add 2 3>> ' ' <NumberToDigits <AddValues 2 3>> ' '\n"
                    "  <Compare 3 5> <CompareValues 5 3> ' ' <Digits <Sub 3 5>> ' ' <Digits <Mul 6 7>> ' '\n"
                    "  <Digits <Inc 7>> ' ' <First <Div 7 2>> <First <Count 'abc'>>>; }\n"
                    "First { s.n e.rest = <Digits s.n>; }\n",
                    "5 5 <> -2 42 8 33\n"},
        ProgramCase{"StaticBoxesAreDeclaredOnceAndExchanged",
                    "$BOX B, C;\n"
                    "$ENTRY Go {\n"
                    "  = <B 'x'> <C 'y'> <Go 'again'>;\n"
                    "  'again' = <Print <B> <C>> <BoxAppend B 'p'> <BoxAppend B 'q'> <Print <BoxCopy B>> <Print <B>>;\n"
                    "}\n",
                    "xy\npq\npq\n"},
        ProgramCase{"PlainNamesAndCallsThroughAVariable",
                    "$LABEL Red, Green;\n"
                    "$ENTRY Go { = <Apply Print <Name Red>> <Apply Print <Name Green>> <Apply Write <Name Go>>; }\n"
                    "Apply { s.f e.x = <s.f e.x>; }\n"
                    "Name { Red = 'red'; Green = 'green'; s.x = 'a function'; }\n",
                    "red\ngreen\na function"},
        ProgramCase{"CharactersEscapesAndCodePage866",
                    "$ENTRY Go { = <Print 'tab\\there\\n' '\\x41\\'\\\\\\\"\\r'> <Print 'Привет, мир'>; }\n",
                    "tab\there\nA'\\\"\r\nПривет, мир\n"},
        // Overlong forms, surrogates, code points past U+10FFFF and bytes
        // that start no sequence (0xF8 to 0xFF) are no UTF-8: their bytes
        // are code page 866 text, 'рАз рАА ok' and so on.
        ProgramCase{"BytesThatAreNoUtf8AreTakenAsTheyAre",
                    "$ENTRY Go { = <Print '\xE0\x80\xA7 \xE0\x80\x80 ok'> <Print '\xED\xA0\x80'>\n"
                    "  <Print '\xF0\x80\x80\x80'> <Print '\xF4\x90\x80\x80'> <Print '\xC1\xA1'>\n"
                    "  <Print '\xF8\x80\x80'>; }\n",
                    "рАз рАА ok\nэаА\nЁААА\nЇРАА\n\xC1б\n°АА\n"},
        ProgramCase{"Numbers",
                    "$ENTRY Go { = <Print <Digits -32768> ' ' <Digits 32767>> <Print <N 7> <N -1> <N 8>>; }\n"
                    "N { 7 = 'seven '; -1 = 'minus one '; s.n = 'other'; }\n",
                    "-32768 32767\nseven minus one other\n"},
        ProgramCase{"OwnDefinitionsOfBuiltinNamesWinAndNamesMayHoldDashes",
                    "$ENTRY Go { = <Print <Add 1 2>> <Print <Digits <AddValues 1 2>>> <Print <my-func>>; }\n"
                    "Add { e.x = 'mine'; }\n"
                    "my-func { = 'dashed'; }\n",
                    "mine\n3\ndashed\n"},
        ProgramCase{"RestrictionsAndRepeatedVariables",
                    "$ENTRY Go { = <Print <Digit 'ab12c'>> <Print <Pair 'xabyab'>> <Print <Word 'to be'>>; }\n"
                    "Digit { e.1 s.d:'0123456789' e.2 = s.d; }\n"
                    "Pair { e.1 v.x e.2 v.x = v.x; }\n"
                    "Word { v.w:!' ' e.rest = v.w; }\n",
                    "1\nab\nt\n"},
        ProgramCase{"AnEmptyRepeatAtTheRightEndStillBoundsItsHole",
                    "$ENTRY Go { = <F ('z') ('aqb') 'cxd'> <F ('yz') ('q') 'xy'>; }\n"
                    "F { (e.1 'z') (e.5 'q' e.6) e.2 'x' e.3 e.1 = <Print e.2 '|' e.3 '|' e.5 e.6>; }\n",
                    "c|d|ab\n||\n"},
        ProgramCase{"LongStringsAreSplit",
                    "$ENTRY Go { = <Print <F '" + std::string(250, 'x') + "'>> <Print <F 'x'>>; }\n"
                    "F { '" + std::string(250, 'x') + "' = '" + std::string(250, 'y') + "'; e.1 = 'short'; }\n",
                    std::string(250, 'y') + "\nshort\n"},
        ProgramCase{"LongExclusionListsAreSplit",
                    "$ENTRY Go { = <F ' '> <F '\\x9F'> <F '!'>; }\n"
                    "F { e.1:!'" + printableAndHigh() + "' = <Print 'not listed'>; e.1 = <Print 'listed'>; }\n",
                    "not listed\nlisted\nlisted\n"},
        ProgramCase{"CommentsAnywhere",
                    "/* a comment\n over lines */ $ENTRY Go // the entry\n"
                    "{ = /* inside */ <Print 'ok'>; // after\n}\n",
                    "ok\n"}),
    [](const ::testing::TestParamInfo<ProgramCase>& p) { return std::string(p.param.name); });

// A function without sentences and a plain name reached through a variable
// both stop the run like a call that no sentence matches.
TEST(CompiledPrograms, CallsThatCannotGoOnStopTheRun) {
  RunOutcome r = compileAndRun("$ENTRY Go { = <F>; }\nF { }\n");
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_EQ(r.protocol, cp866("\nS:1 cc=1\nПЗ: K /F/ .\nКОП:\n\nS:2\nI: K /F/ .\n"));
  r = compileAndRun("$LABEL Red;\n$ENTRY Go { = <Apply Red>; }\nApply { s.f = <s.f>; }\n");
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_EQ(r.protocol, cp866("\nS:2 cc=1\nПЗ: K /Red/ .\nКОП:\n\nS:3\nI: K /Red/ .\n"));
  EXPECT_EQ(r.diagnostics, "");
}

// The element and backtrack limits are the step's own: a sentence that
// needs exactly 99 elements or 32 entries compiles and runs without a
// safety stop, one more is an error. The mark of a moved variable counts,
// but when the pattern takes all 99 the variable is copied instead; an
// e-variable that nothing uses, left alone at the end, takes none.
TEST(CompilerLimits, AreExactlyTheStepsOwn) {
  const auto symbols = [](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += "s." + std::to_string(k) + " ";
    return s;
  };
  const auto opens = [](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += "e." + std::to_string(k) + " ";
    return s;
  };
  const std::string arg97 = std::string(97, 'a');
  struct Case {
    std::string sentence;  // of F, called with 97 characters
    std::string error;     // empty: it compiles and runs
  } cases[] = {
      {symbols(97) + "= s.0", ""},
      {symbols(98) + "= s.0", "needs 100 elements"},
      {symbols(95) + "e.r = s.0", ""},
      {symbols(95) + "e.r = e.r", ""},
      {symbols(96) + "e.r = e.r", "needs 100 elements"},
      {symbols(97) + "e._r = s.0", ""},
      {symbols(97) + "e.r = e.r", "needs 101 elements"},
      {opens(31) + "= ; e.x = ", ""},  // 30 open: the step's entry, the alternative and 30 make 32
      {opens(32) + "= ; e.x = ", "needs 33 backtrack entries"},
      {opens(32) + "= ", ""},          // the last sentence pushes no alternative
  };
  for (const Case& c : cases) {
    const std::string source = "$ENTRY Go { = <F '" + arg97 + "'>; }\nF { " + c.sentence + "; }\n";
    const CompiledProgram p = compileSource(source, "limits.ref");
    if (!c.error.empty()) {
      ASSERT_EQ(p.errors.size(), 1u) << c.sentence;
      EXPECT_NE(p.errors[0].message.find(c.error), std::string::npos) << p.errors[0].text();
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.errors.front().text();
    const RunOutcome r = runImage(p.image);
    EXPECT_EQ(r.completionCode, 0) << c.sentence << "\n" << r.diagnostics;
    EXPECT_EQ(r.diagnostics, "");
  }
}

// What each shape of pattern takes: a sentence of as many copies of it as
// fit in the step's 97 free elements compiles and runs right (and a copy
// spoiled at the end falls through to the next sentence), one copy more is
// an error that says how many elements that takes. A character alone is
// one element, a string two, a bracket pair two, and ( e.x ) four (the
// pair of the brackets and that of e.x).
TEST(CompilerElements, EachShapeTakesWhatItRecords) {
  struct Shape {
    const char* name;
    int elements;  // for one copy
    // Copy k of the pattern, of an argument it matches, of one it does
    // not, of the result, and what the result prints.
    std::string (*pattern)(const std::string& k);
    std::string (*match)(char c);
    std::string (*spoilt)(char c);
    std::string (*result)(const std::string& k);
    std::string (*printed)(char c);
  };
  static const Shape shapes[] = {
      {"character next to an s-variable", 2, [](const std::string& k) { return "'x' s." + k + " "; },
       [](char c) { return "'x' '" + std::string(1, c) + "' "; }, [](char c) { return "'y' '" + std::string(1, c) + "' "; },
       [](const std::string& k) { return "s." + k + " "; }, [](char c) { return std::string(1, c); }},
      {"character next to a t-variable", 3, [](const std::string& k) { return "t." + k + " 'x' "; },
       [](char c) { return "'" + std::string(1, c) + "' 'x' "; }, [](char c) { return "'" + std::string(1, c) + "' 'y' "; },
       [](const std::string& k) { return "t." + k + " "; }, [](char c) { return std::string(1, c); }},
      {"character alone in brackets", 3, [](const std::string&) { return std::string("('x') "); },
       [](char) { return std::string("('x') "); }, [](char) { return std::string("('xx') "); },
       [](const std::string&) { return std::string("'.' "); }, [](char) { return std::string("."); }},
      {"string next to a variable", 3, [](const std::string& k) { return "'xy' s." + k + " "; },
       [](char c) { return "'xy" + std::string(1, c) + "' "; }, [](char c) { return "'xz" + std::string(1, c) + "' "; },
       [](const std::string& k) { return "s." + k + " "; }, [](char c) { return std::string(1, c); }},
      {"bracket pair", 3, [](const std::string& k) { return "(s." + k + ") "; },
       [](char c) { return "('" + std::string(1, c) + "') "; }, [](char c) { return "'" + std::string(1, c) + "' "; },
       [](const std::string& k) { return "s." + k + " "; }, [](char c) { return std::string(1, c); }},
      {"nested brackets", 5, [](const std::string& k) { return "((s." + k + ")) "; },
       [](char c) { return "(('" + std::string(1, c) + "')) "; }, [](char c) { return "(('" + std::string(1, c) + "') ()) "; },
       [](const std::string& k) { return "s." + k + " "; }, [](char c) { return std::string(1, c); }},
      {"( e.x ), the inside recorded with the brackets", 4, [](const std::string& k) { return "(e." + k + ") "; },
       [](char c) { return "('" + std::string(2, c) + "') "; }, [](char c) { return "'" + std::string(2, c) + "' "; },
       [](const std::string& k) { return "e." + k + " "; }, [](char c) { return std::string(2, c); }},
      {"repeated s-variable in brackets", 4, [](const std::string& k) { return "(s." + k + ") s." + k + " "; },
       [](char c) { return "('" + std::string(1, c) + "') '" + std::string(1, c) + "' "; },
       [](char c) { return "('" + std::string(1, c) + "') '?' "; }, [](const std::string& k) { return "s." + k + " "; },
       [](char c) { return std::string(1, c); }},
      {"repeated e-variable in brackets", 8, [](const std::string& k) { return "(e." + k + ") (e." + k + ") "; },
       [](char c) { return "('" + std::string(2, c) + "') ('" + std::string(2, c) + "') "; },
       [](char c) { return "('" + std::string(2, c) + "') ('" + std::string(1, c) + "') "; },
       [](const std::string& k) { return "e." + k + " "; }, [](char c) { return std::string(2, c); }},
      {"unused e-variable alone in brackets", 3, [](const std::string& k) { return "(e._" + k + ") s." + k + " "; },
       [](char c) { return "(1 2 3) '" + std::string(1, c) + "' "; }, [](char c) { return "'" + std::string(1, c) + "' "; },
       [](const std::string& k) { return "s." + k + " "; }, [](char c) { return std::string(1, c); }},
  };
  for (const Shape& shape : shapes) {
    const int fit = 97 / shape.elements;
    for (const int copies : {fit, fit + 1}) {
      std::string pattern, match, spoilt, result, printed;
      for (int k = 0; k < copies; ++k) {
        const std::string index = std::to_string(k);
        const char c = static_cast<char>('A' + k % 26);
        pattern += shape.pattern(index);
        match += shape.match(c);
        spoilt += k + 1 < copies ? shape.match(c) : shape.spoilt(c);
        result += shape.result(index);
        printed += shape.printed(c);
      }
      const std::string source = "$ENTRY Go { = <Print <F " + match + ">> <Print <F " + spoilt + ">>; }\nF {\n  " +
                                 pattern + "= " + result + ";\n  e._other = 'no';\n}\n";
      const CompiledProgram p = compileSource(source, "shapes.ref");
      if (copies > fit) {
        ASSERT_EQ(p.errors.size(), 1u) << shape.name;
        EXPECT_EQ(p.errors[0].message.rfind("this sentence needs " + std::to_string(2 + copies * shape.elements) +
                                                " elements, more than the 99 a step has",
                                            0),
                  0u)
            << shape.name << ": " << p.errors[0].message;
        continue;
      }
      ASSERT_TRUE(p.ok()) << shape.name << ": " << p.errors.front().text();
      const RunOutcome r = runImage(p.image);
      EXPECT_EQ(r.completionCode, 0) << shape.name << "\n" << r.diagnostics;
      EXPECT_EQ(r.protocol, printed + "\nno\n") << shape.name << "\n" << source;
    }
  }
}

// Characters alone between variables, as many as a step holds: each takes
// one element, and each variable between two of them one more, so the 97
// free elements hold 49 characters among 48 variables (60 would need 119
// whatever the instructions; they took 146 when a character alone took
// two). Matching takes them from both ends; a character changed at either
// end or in the middle makes the sentence fail.
TEST(CompilerElements, CharactersAloneAmongVariablesFillTheStep) {
  for (const int chars : {49, 50}) {
    std::string pattern, result, printed;
    // The argument the pattern matches, or one with character `bad` a '!'.
    const auto argument = [&](int bad) {
      std::string a;
      for (int k = 0; k < chars; ++k) {
        a += k == bad ? "'!' " : "'" + std::string(1, static_cast<char>('a' + k % 26)) + "' ";
        if (k + 1 < chars) a += std::to_string(k) + " ";
      }
      return a;
    };
    for (int k = 0; k < chars; ++k) {
      pattern += "'" + std::string(1, static_cast<char>('a' + k % 26)) + "' ";
      if (k + 1 == chars) break;
      pattern += "s." + std::to_string(k) + " ";
      result = "<Digits s." + std::to_string(k) + "> " + result;
      printed = std::to_string(k) + printed;
    }
    std::string calls = "<Print <F " + argument(-1) + ">>";
    for (const int bad : {0, chars / 2, chars - 1}) calls += " <Print <F " + argument(bad) + ">>";
    const std::string source =
        "$ENTRY Go { = " + calls + "; }\nF {\n  " + pattern + "= " + result + ";\n  e._other = 'no';\n}\n";
    const CompiledProgram p = compileSource(source, "chars.ref");
    if (chars == 50) {
      ASSERT_EQ(p.errors.size(), 1u);
      EXPECT_EQ(p.errors[0].message.rfind("this sentence needs 101 elements, more than the 99 a step has", 0), 0u)
          << p.errors[0].message;
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.errors.front().text();
    const RunOutcome r = runImage(p.image);
    EXPECT_EQ(r.completionCode, 0) << r.diagnostics;
    EXPECT_EQ(r.protocol, printed + "\nno\nno\nno\n") << source;
  }
}

// A sentence far longer than PushAlternative reaches, which fails at
// different depths, must hand over to the next sentence each time; and one
// that matches must run past its hops on the normal path. The lengths move
// the hops across every kind of instruction, an open variable among them.
TEST(CompilerLongSentences, FailAnywhereAndFallThrough) {
  const std::string prefix = "'" + std::string(300, 'a') + "' ";
  for (int n : {20, 25, 26, 27, 28, 29, 30, 31, 32, 33, 40}) {
    std::string numbers;
    for (int k = 1; k <= n; ++k) numbers += std::to_string(k) + " ";
    std::string almost;
    for (int k = 1; k < n; ++k) almost += std::to_string(k) + " ";
    const std::string source = "$ENTRY Go {\n  = <Print <F " + prefix + numbers + "'xxendyy'>>\n" +
                               "    <Print <F " + prefix + numbers + "'xxyy'>>\n" +
                               "    <Print <F " + prefix + almost + "99 'end'>>\n" +
                               "    <Print <F 'a'>>;\n}\n" +
                               "F {\n  " + prefix + numbers + "e.x 'end' e.y = <Skip " + numbers + "> 'first';\n" +
                               "  " + prefix + numbers + "e.x = 'second';\n" +
                               "  e.x = 'third';\n}\n" +
                               "Skip { e.x = ; }\n";
    const CompiledProgram p = compileOrFail(source);
    ASSERT_TRUE(p.ok());
    EXPECT_NE(p.listing.find("_F.s1.h2"), std::string::npos) << "no chain of hops for n = " << n;
    const RunOutcome r = runImage(p.image);
    EXPECT_EQ(r.protocol, "first\nsecond\nthird\nthird\n") << "n = " << n;
    EXPECT_EQ(r.completionCode, 0);
  }
}

struct ErrorCase {
  const char* name;
  std::string source;
  std::vector<std::string> errors;  // "line:column: " and the start of the message, in order
};

class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CompileErrors, AreAllReportedWithTheirPositionAndNoImage) {
  const CompiledProgram p = compileSource(GetParam().source, "bad.ref");
  EXPECT_TRUE(p.image.empty());
  EXPECT_TRUE(p.listing.empty());
  std::vector<std::string> got;
  for (const CompileError& e : p.errors) {
    EXPECT_EQ(e.file, "bad.ref");
    got.push_back(std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message);
  }
  ASSERT_EQ(got.size(), GetParam().errors.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].rfind(GetParam().errors[i], 0), 0u) << got[i] << "\nexpected: " << GetParam().errors[i];
  }
}

std::string manyVariables(const char* type, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += std::string(type) + "." + std::to_string(k) + " 'x' ";
  return s;
}

// e.0 e.1 ... : all but the last are open variables.
std::string openVariables(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += "e." + std::to_string(k) + " ";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Language, CompileErrors,
    ::testing::Values(
        ErrorCase{"Syntax",
                  "$ENTRY Go { = ; }\n"
                  "F { 'a' 'b'; }\n"
                  "G { (e.1 = ; }\n"
                  "H { e.1 = e.1) ; }\n"
                  "I { = 'x' # ; }\n"
                  "K { = '\\q' ; }\n",
                  {"2:12: expected '=' after the pattern", "3:5: '(' is not closed with ')'", "4:14: ')' without '('",
                   "5:11: unexpected character #", "6:8: unknown escape \\q"}},
        ErrorCase{"UnclosedLiteral", "$ENTRY Go { = 'open ;\n}\n", {"1:15: character literal not closed"}},
        // The comment took the function's '}' with the rest of the source.
        ErrorCase{"UnclosedCommentTakesTheRest", "$ENTRY Go { = ;\n/* never closed\n", {"2:1: comment not closed"}},
        ErrorCase{"UndefinedNames",
                  "$ENTRY Go { Nowhere = <Missing 'x'> Absent; }\n",
                  {"1:13: undefined name Nowhere", "1:24: undefined name Missing", "1:37: undefined name Absent"}},
        ErrorCase{"DuplicateNames",
                  "$BOX Go;\n$ENTRY Go { = ; }\nF { = ; }\n$LABEL F;\nF { = ; }\n",
                  {"2:8: Go is already defined", "4:8: F is already defined", "5:1: F is already defined"}},
        ErrorCase{"Variables",
                  "$ENTRY Go { e.1 = e.2 s.3; }\n"
                  "F { s.x e.x = ; }\n"
                  "G { s.x = e.x; }\n"
                  "H { e.1 = e.1:'a'; }\n",
                  {"1:19: variable e.2 is not bound by the pattern", "1:23: variable s.3 is not bound",
                   "2:9: variable e.x is also used as s.x", "3:11: variable e.x is bound by the pattern as s.x",
                   "4:14: a restriction belongs to a variable of a pattern"}},
        // Each undefined name once in a function, each variable once in a
        // sentence, and no second error for a variable whose types clash.
        ErrorCase{"EachNameAndVariableOnce",
                  "$ENTRY Go { = <Nowhere> <Nowhere>; }\nF { s.x e.x = e.x e.x e.y e.y; }\nG { = <Nowhere>; }\n",
                  {"1:16: undefined name Nowhere", "2:9: variable e.x is also used as s.x",
                   "2:23: variable e.y is not bound", "3:8: undefined name Nowhere"}},
        ErrorCase{"CallsAndNames",
                  "$LABEL Red;\n$ENTRY Go { <F> = ; }\nF { = <Red 'x'>; = <e.f> <>; }\n",
                  {"2:13: a call cannot stand in a pattern", "3:8: Red is a plain name ($LABEL) and cannot be called",
                   "3:21: a call begins with a function name or an s-variable"}},
        ErrorCase{"EntryMissing", "F { = ; }\n", {"1:1: no function is marked $ENTRY"}},
        ErrorCase{"EntryTwice", "$ENTRY F { = ; }\n$ENTRY G { = ; }\n",
                  {"2:1: a second $ENTRY function; a program starts with one"}},
        ErrorCase{"NumbersAndDirectives",
                  "$ENTRY Go { = 32768 -32769 12ab; }\n$EXTERN X;\n",
                  {"1:15: number 32768 does not fit in 16 bits", "1:21: number -32769 does not fit in 16 bits",
                   "1:28: bad number 12ab", "2:1: unknown directive $EXTERN"}},
        ErrorCase{"MoreThan99Elements",
                  "$ENTRY Go { = ; }\nF { " + manyVariables("t", 50) + "= ; }\n",
                  {"2:5: this sentence needs 152 elements, more than the 99 a step has"}},
        // Fits when characters alone take one element each: only the
        // other error is one.
        ErrorCase{"FitsInFewestElementsBesideAnError",
                  "$ENTRY Go { = ; }\nF { " + manyVariables("s", 48) + "= <Undefined>; }\n",
                  {"2:430: undefined name Undefined"}},
        ErrorCase{"MoreThan32BacktrackEntries",
                  "$ENTRY Go { = ; }\nF { " + openVariables(32) + "= ; e.1 = ; }\n",
                  {"2:5: this sentence needs 33 backtrack entries, more than the 32 a step has"}},
        ErrorCase{"LongNamesAndLists",
                  "$ENTRY Go { e.1:'" + printableAndHigh() + "' = ; }\n" + std::string(130, 'L') + " { = ; }\n",
                  {"1:16: a restriction lists at most 120 different characters", "2:1: the name LLLLLLLLLLLLLLLLLLLL"}},
        ErrorCase{"NestedTooDeeply",
                  "$ENTRY Go { = " + std::string(100000, '(') + "; }\n",
                  {"1:1015: brackets and calls nested more than 1000 deep"}},
        ErrorCase{"ProgramTooLarge",
                  "$ENTRY Go { = '" + std::string(33000, 'x') + "'; }\n",
                  {"1:1: the program is 33"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

// An undefined name is offered the names within an edit for every three
// of its letters (at most three), letters in the other case counting
// none; names longer than 64 characters are offered none.
TEST(DidYouMean, OffersTheNamesWithinItsEditsUpToALength) {
  const std::string long64 = "L" + std::string(63, 'x');
  const std::string long65 = "L" + std::string(64, 'x');
  struct Case {
    std::vector<std::string> defined;
    std::string used;
    std::string offered;  // what follows "undefined name USED"
  } cases[] = {
      {{"Qwertyuiop"}, "Qwertyuiopxyz", "; did you mean Qwertyuiop?"},
      {{"Qwertyuiop"}, "Qwertyuiopxyzw", ""},
      {{"Qwertyuiop"}, "qWERTYUIOP", "; did you mean Qwertyuiop?"},
      {{"Qwertyuiop"}, "Qewrtyuipo", "; did you mean Qwertyuiop?"},
      {{"Qwertyuiop"}, "wertyuiopQ", "; did you mean Qwertyuiop?"},
      {{"Qwertyuiop"}, "ertyuiopQw", ""},
      {{"Qwertyuiop"}, "Qwertyuiop-and-more", ""},
      {{"Abcdef", "Abcdeg"}, "Abcdeh", "; did you mean Abcdef or Abcdeg?"},
      {{long64}, long64.substr(0, 63) + "y", "; did you mean " + long64 + "?"},
      {{long65}, long65.substr(0, 64) + "y", ""},
  };
  for (const Case& c : cases) {
    std::string source = "$ENTRY Go { = <" + c.used + ">; }\n";
    for (const std::string& name : c.defined) source += name + " { = ; }\n";
    const CompiledProgram p = compileSource(source, "bad.ref");
    ASSERT_EQ(p.errors.size(), 1u) << c.used;
    EXPECT_EQ(p.errors[0].message, "undefined name " + c.used + c.offered);
  }
}

// ---- the examples ----

std::vector<std::string> sourcesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ref") names.push_back(name.substr(0, name.size() - 4));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The "//!" lines of a source say how it runs, like ";!" in a listing.
RunDirectives sourceDirectives(const std::string& source) {
  std::string lines;
  size_t at = 0;
  while (at < source.size()) {
    size_t end = source.find('\n', at);
    if (end == std::string::npos) end = source.size();
    if (source.compare(at, 3, "//!") == 0) lines += ";!" + source.substr(at + 3, end - at - 3) + "\n";
    at = end + 1;
  }
  return readDirectives(lines);
}

class SourceExample : public ::testing::TestWithParam<std::string> {};

TEST_P(SourceExample, CompilesAndRunsToItsProtocol) {
  const std::string base = std::string(REFRUN_EXAMPLES) + "/" + GetParam();
  const std::string source = readFile(base + ".ref");
  ASSERT_FALSE(source.empty());
  const RunDirectives d = sourceDirectives(source);
  ASSERT_EQ(d.unknown, "");
  const CompiledProgram p = compileSource(source, GetParam() + ".ref");
  ASSERT_TRUE(p.ok()) << p.errors.front().text();
  RunOptions options;
  options.input = readFile(base + ".input");
  options.input2 = readFile(base + ".input2");
  options.trace = d.trace;
  options.traceFrom = d.traceFrom;
  const RunOutcome r = runImage(p.image, options);
  EXPECT_EQ(r.protocol, cp866(readFile(base + ".expected")));
  EXPECT_EQ(r.completionCode, d.completionCode);
  EXPECT_EQ(r.diagnostics, "");
  // The listing shown to users assembles to exactly the image.
  const AssembledImage again = assemble(p.listing, GetParam());
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(again.bytes, p.image);
}

INSTANTIATE_TEST_SUITE_P(Examples, SourceExample, ::testing::ValuesIn(sourcesIn(REFRUN_EXAMPLES)),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(CompilerExamples, CoverEveryRequestedProgram) {
  const std::vector<std::string> names = sourcesIn(REFRUN_EXAMPLES);
  for (const char* name : {"reverse", "nrev", "fib", "palindromes", "wordfreq", "sort", "tokens", "search"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

// ---- the image's layout ----

TEST(CompilerImage, StartsWithTheEntryAndItsBoxDeclarations) {
  // Without boxes the entry's name header is at offset 0.
  CompiledProgram p = compileOrFail("F { = ; }\n$ENTRY Go { = <F>; }\n");
  ASSERT_GE(p.image.size(), 4u);
  EXPECT_EQ(std::string(p.image.begin(), p.image.begin() + 4), std::string("0\x02Go"));
  // With boxes: the entry's name (for the trace), then each declaration,
  // then the entry's own code.
  p = compileOrFail("$BOX A;\n$ENTRY Go { = ; }\n");
  ASSERT_GE(p.image.size(), 14u);
  EXPECT_EQ(std::string(p.image.begin(), p.image.begin() + 9), std::string("0\x02Go" "1" "0\x01" "A2", 9));
  const RunOutcome r = runImage(p.image, {.trace = true});
  EXPECT_EQ(r.protocol, cp866("\nS:1\nI: K /Go/ .\nO:\n\nS:1 cc=0\nПЗ:\nКОП:\n"));
}

// ---- the command ----

// refcomp with the words; every path in them is absolute.
CommandResult run(const std::string& args) { return runIn(makeTempDir(), REFCOMP_BINARY, args); }


TEST(Refcomp, WritesTheImageOrEveryErrorAndNoImage) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/good.ref", "$ENTRY Go { = <Print 'hi'>; }\n");
  writeFile(dir + "/bad.ref", "$ENTRY Go { = <Nowhere>; }\nF { e.1 = e.2; }\n");

  CommandResult c = run(dir + "/good.ref");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "");
  const std::string image = readFile(dir + "/good.img");
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.end()),
            compileSource(readFile(dir + "/good.ref")).image);

  c = run(dir + "/good.ref -o " + dir + "/other.img --listing >" + dir + "/listing");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(readFile(dir + "/other.img"), image);
  const AssembledImage fromListing = assemble(readFile(dir + "/listing"));
  EXPECT_EQ(std::string(fromListing.bytes.begin(), fromListing.bytes.end()), image);

  // The listing alone writes no image.
  writeFile(dir + "/alone.ref", readFile(dir + "/good.ref"));
  c = run(dir + "/alone.ref --listing >" + dir + "/listing2");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(assemble(readFile(dir + "/listing2")).bytes, fromListing.bytes);
  EXPECT_FALSE(fileExists(dir + "/alone.img"));

  c = run(dir + "/bad.ref -o " + dir + "/bad.img");
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, dir + "/bad.ref:1:16: error: undefined name Nowhere\n" +
                       "    1 | $ENTRY Go { = <Nowhere>; }\n" +
                       "      |                ^~~~~~~\n" +
                       dir + "/bad.ref:2:11: error: variable e.2 is not bound by the pattern; did you mean e.1?\n" +
                       "    2 | F { e.1 = e.2; }\n" +
                       "      |           ^~~\n");
  EXPECT_FALSE(fileExists(dir + "/bad.img"));

  EXPECT_EQ(run(dir + "/missing.ref").status, 1);
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run(dir + "/good.ref -x").status, 2);
}

}  // namespace
}  // namespace refrun::test
