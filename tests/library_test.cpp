// The standard library: each function through a compiled program and the
// protocol it must write, and the linking of the library into a program:
// only what the program uses reaches its image, and the program's own
// names keep their meaning.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/library.h"
#include "test_support.h"

namespace refrun::test {
namespace {

// Functions the test programs share to show what the library gives:
// Numbers writes numbers in decimal with a blank between them, Show
// writes brackets as '(' and ')'.
const std::string kShow =
    "Numbers { s.n = <Digits s.n>; s.n e.rest = <Digits s.n> ' ' <Numbers e.rest>; = ; }\n"
    "Show { (e.x) e.rest = '(' <Show e.x> ')' <Show e.rest>; s.x e.rest = s.x <Show e.rest>; = ; }\n";

struct LibraryCase {
  const char* name;
  std::string program;   // the entry's sentence and functions of its own; kShow is added
  std::string protocol;  // UTF-8; Cyrillic letters stand for code page 866 bytes
  std::string input = "";
};

class LibraryFunctions : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryFunctions, WriteTheirProtocol) {
  const std::string source = GetParam().program + kShow;
  const CompiledProgram p = compileSource(source, "lib.ref");
  for (const CompileError& e : p.errors) ADD_FAILURE() << e.text() << "\n" << source;
  ASSERT_TRUE(p.ok());
  const RunOutcome r = runImage(p.image, {.input = GetParam().input});
  EXPECT_EQ(r.protocol, cp866(GetParam().protocol));
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.diagnostics, "");
}

INSTANTIATE_TEST_SUITE_P(
    Library, LibraryFunctions,
    ::testing::Values(
        LibraryCase{"Number",
                    "$ENTRY Go { = <Print <Numbers <Number '-42'> <Number '+7'> <Number '0'> <Number '007'>\n"
                    "  <Number '100000'> <Number '-32768'>>>; }\n",
                    "-42 7 0 7 100000 -32768\n"},
        LibraryCase{"AbsMaxMin",
                    "$ENTRY Go { = <Print <Numbers <Abs -5> <Abs 3> <Abs 0> <Max 3 9 2> <Max -4> <Min 3 9 2>\n"
                    "  <Min 5 -1 -1 8>>> <Print <Max 'a' 'c' 'b'> <Min 'q' 'p'>>; }\n",
                    "5 3 0 9 -4 2 -1\ncp\n"},
        LibraryCase{"QuotientAndRemainder",
                    "$ENTRY Go { = <Print <Numbers <Quotient 7 2> <Remainder 7 2> <Quotient -7 2> <Remainder -7 2>\n"
                    "  <Quotient 7 -2> <Remainder 7 -2> <Quotient 6 3> <Remainder 6 3>>>; }\n",
                    "3 1 -3 -1 -3 1 2 0\n"},
        LibraryCase{"CodeAndCharacter",
                    "$ENTRY Go { = <Print <Numbers <Code 'A0 ~\\n\\x00'>>> <Print <Numbers <Code 'АпрЯяё'>>>\n"
                    "  <Print <Character 72 105 33>> <Print <Character 128 175 224 239 240 241>>\n"
                    "  <Print <Code>> <Print <Character <Code 'round trip: ёж'>>>\n"
                    // ReadChar gives the byte 0x9F as 159, which matches no
                    // 'Я' of the program until Character makes it one.
                    "  <Same <Character <Code <ReadChar>>> 'Я'>; }\n"
                    "Same { s.c s.c = <Print 'same'>; s.c s.d = <Print 'differs'>; }\n",
                    "65 48 32 126 10 0\n128 175 224 159 239 241\nHi!\nАпряЁё\n\nround trip: ёж\nsame\n",
                    "\x9f"},
        LibraryCase{"UpperAndLower",
                    "$ENTRY Go { = <Print <Show <Upper 'Hello, мир! ёж (x) ' ('abc' ('d')) 42>>>\n"
                    "  <Print <Show <Lower 'ПРИВЕТ, World Ё Ў' ('XY')>>> <Print <Upper>>\n"
                    "  <Print <Upper 'абвгдежзийклмнопрстуфхцчшщъыьэюяёєїў'>>\n"
                    "  <Print <Lower 'АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁЄЇЎ'>>\n"
                    "  <Print <Upper 'abcdefghijklmnopqrstuvwxyz'> <Lower 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'>>; }\n",
                    "HELLO, МИР! ЁЖ (X) (ABC(D))*\nпривет, world ё ў(xy)\n\n"
                    "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁЄЇЎ\nабвгдежзийклмнопрстуфхцчшщъыьэюяёєїў\n"
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\n"},
        LibraryCase{"LengthFirstLast",
                    "$ENTRY Go { = <Print <Numbers <Length 'ab' ('cd' ('e')) 'f'> <Length> <Length ()>>>\n"
                    "  <Print <Show <First 2 'a' ('bc') 'd'>> '|' <First 0 'ab'> '|' <First -1 'ab'> '|'\n"
                    "    <First 5 'ab'> '|' <First 1>>\n"
                    "  <Print <Show <Last 2 'a' ('bc') 'd'>> '|' <Last 0 'ab'> '|' <Last -3 'ab'> '|'\n"
                    "    <Last 9 'ab'> '|' <Last 1>>; }\n",
                    "4 0 1\na(bc)|||ab|\n(bc)d|||ab|\n"},
        LibraryCase{"MapAndFilter",
                    "$ENTRY Go { = <Print <Show <Map Twice 'ab' ('cd')>> '|' <Map Twice> '|' <Show <Map Upper 'a' ('bc')>>>\n"
                    "  <Map Print 'xy'>\n"
                    "  <Print <Filter Vowel 'education'> '|' <Filter Vowel 'rhythm'> '|' <Filter Vowel>>\n"
                    "  <Print <Numbers <Filter Odd 1 2 3 4 5 -7>>>; }\n"
                    "Twice { s.x = s.x s.x; (e.x) = e.x; }\n"
                    "Vowel { s.c:'aeiou' = True; s.c = False; }\n"
                    "Odd { s.n = <Odd-test <Remainder s.n 2>>; }\n"
                    "Odd-test { 0 = False; s.r = True; }\n",
                    "aabbcd||A(BC)\nx\ny\neuaio||\n1 3 5 -7\n"},
        LibraryCase{"Sort",
                    "$ENTRY Go { = <Print <Sort CompareValues 'insertion'>>\n"
                    "  <Print <Numbers <Sort Compare 31 4 15 9 26 5 3 58 97 9 32 -1>>>\n"
                    "  <Print <Numbers <Sort Descending 2 7 1 8 2 8>>>\n"
                    "  <Print <Show <Sort ByLetter ('b1') ('a1') ('b2') ('a2') ('c1') ('b3') ('a3')>>>\n"
                    "  <Print '[' <Sort Compare> '|' <Sort Compare 'x'> ']'>; }\n"
                    "Descending { s.x s.y = <Compare s.y s.x>; }\n"
                    // Equal letters keep the order of their digits.
                    "ByLetter { (s.x e.1) (s.y e.2) = <Compare s.x s.y>; }\n",
                    "eiinnorst\n-1 3 4 5 9 9 15 26 31 32 58 97\n8 8 7 2 2 1\n(a1)(a2)(a3)(b1)(b2)(b3)(c1)\n[|x]\n"},
        LibraryCase{"Words",
                    "$ENTRY Go { = <Print <Show <Words '  to be\\n or\\tnot\\r\\n'>>> <Print <Show <Words>>>\n"
                    "  <Print <Show <Words ' \\n '>>> <Print <Show <Words 'one'>>> <Print <Show <Words 'мир, ёж' 1 ('x')>>>; }\n",
                    "(to)(be)(or)(not)\n\n\n(one)\n(мир,)(ёж\x01(x))\n"},
        LibraryCase{"SplitJoinTrim",
                    "$ENTRY Go { = <Print <Show <Split ',' 'a,,b'>> '|' <Show <Split ',' ',x,'>> '|' <Show <Split ','>>\n"
                    "    '|' <Show <Split ',' 'abc'>> '|' <Show <Split 0 1 0 2>>>\n"
                    "  <Print <Join (', ') ('a') ('b') ('c')> '|' <Join ('-') ('x')> '|' <Join ('-')> '|' <Join () ('a') ('b')>\n"
                    "    '|' <Join ('-') () ()> '|' <Join (',') <Split ',' ',a,,b,'>>>\n"
                    "  <Print '[' <Trim '  x y \\n\\t'> '][' <Trim> '][' <Trim '   '> '][' <Trim 'ё'> ']'>; }\n",
                    "(a)()(b)|()(x)()|()|(abc)|(\x01)(\x02)\na, b, c|x||ab|-|,a,,b,\n[x y][][][ё]\n"},
        LibraryCase{"Lexicographic",
                    "$ENTRY Go { = <Print <Lexicographic ('abc') ('abd')> <Lexicographic ('ab') ('ab')>\n"
                    "    <Lexicographic ('b') ('ab')> <Lexicographic () ('a')> <Lexicographic ('a') ()> <Lexicographic () ()>\n"
                    "    <Lexicographic ('пр') ('па')> <Lexicographic (1 2) (1 3)> <Lexicographic ('z') ('а')> <Lexicographic ('Я') ('a')>>\n"
                    "  <Print <Show <Sort Lexicographic ('b') ('ab') ('a') () ('abc') ('ab') ('ба') ('бв') ('б')>>>; }\n",
                    "<=><>=><<>\n()(a)(ab)(ab)(abc)(b)(б)(ба)(бв)\n"},
        LibraryCase{"ReplaceContainsIndex",
                    "$ENTRY Go { = <Print <Replace ('ab') ('x') 'abcab'> '|' <Replace ('aa') ('b') 'aaa'> '|'\n"
                    "    <Replace ('x') () 'axbx'> '|' <Replace ('q') ('z') 'abc'> '|' <Replace ('a') ('aa') 'aba'> '|'\n"
                    "    <Replace ('a') ('b')> '|' <Show <Replace (('x')) (('y')) 'a' ('x') ('xx')>>>\n"
                    "  <Print <Map YesNo <Contains ('bc') 'abcd'> <Contains ('x') 'abc'> <Contains () 'a'> <Contains ('a')>\n"
                    "    <Contains ('abc') 'ab'> <Contains ('ab') 'xab'>>>\n"
                    "  <Print <Numbers <Index ('b') 'abcb'> <Index ('abc') 'abc'> <Index () 'x'> <Index ('cb') 'abcb'>> '|'\n"
                    "    <Index ('z') 'abc'> <Index ('ab') 'a'> '|'>; }\n"
                    "YesNo { True = 'y'; False = 'n'; }\n",
                    "xcx|ba|ab|abc|aabaa||a(y)(xx)\nynynny\n1 0 0 2||\n"},
        LibraryCase{"ReverseRepeatZipReduce",
                    "$ENTRY Go { = <Print <Show <Reverse 'ab' ('cd') 'e'>> '|' <Reverse>>\n"
                    "  <Print <Repeat 3 'ab'> '|' <Repeat 0 'x'> '|' <Repeat -2 'x'> '|' <Repeat 2> '|' <Show <Repeat 2 ('a')>>>\n"
                    "  <Print <Show <Zip ('ab') ('xyz')>> '|' <Show <Zip () ('a')>> '|' <Show <Zip (('p') 'q') ('rs')>>>\n"
                    "  <Print <Numbers <Reduce Add 0 1 2 3> <Reduce Max 0 4 9 2> <Reduce Add 5>>>\n"
                    "  <Print <Show <Reduce Onto () 'abc'>>>; }\n"
                    "Onto { (e.x) t.y = (t.y e.x); }\n",
                    "e(cd)ba|\nababab||||(a)(a)\n(ax)(by)||((p)r)(qs)\n6 9 5\n(cba)\n"},
        LibraryCase{"TestsOfCharactersAndSymbols",
                    "$ENTRY Go { = <Print <Map YesNo <Map IsDigit '09a/:' 5 ('1')>>>\n"
                    "  <Print <Map YesNo <Map IsLetter 'aZzAяЯёЁўЎпрПР1_ \\xB0' 65 ('a')>>>\n"
                    "  <Print <Map YesNo <Map IsSpace ' \\t\\n\\rx' 32 ()>>>\n"
                    "  <Print <Map YesNo <Map IsNumber 1 -3 'a' Go () Upper True>>>\n"
                    "  <Print <Map YesNo <Map IsCharacter 1 -3 'a' Go () Upper True>>>\n"
                    "  <Print <Map YesNo <Map IsName 1 -3 'a' Go () Upper True>>>\n"
                    // The byte 0x9F that ReadChar gives is a character,
                    // though no pattern lists it; the 0xB0 that follows it
                    // too.
                    "  <Print <Map YesNo <IsCharacter <ReadChar>> <IsName <ReadChar>>>>\n"
                    // Every code gives its character and back.
                    "  <Print <Check 0 <Code <Character <Upto 0>>>>>; }\n"
                    "YesNo { True = 'y'; False = 'n'; }\n"
                    "Upto { 256 = ; s.n = s.n <Upto <Add s.n 1>>; }\n"
                    "Check { s.n s.n e.rest = <Check <Add s.n 1> e.rest>; 256 = 'all 256'; s.n e.rest = 'differs at ' <Digits s.n>; }\n",
                    "yynnnnn\nyyyyyyyyyyyyyynnnnnn\nyyyynnn\nyynnnnn\nnnynnnn\nnnnynyy\nyn\nall 256\n",
                    "\x9f\xb0"},
        LibraryCase{"ReadLines",
                    "$ENTRY Go { = <Each <ReadLines>> <Each <ReadLines>>; }\n"
                    "Each { (e.line) e.rest = <Print '[' e.line ']'> <Each e.rest>; = <Print 'end'>; }\n",
                    "[one]\n[]\n[three]\nend\nend\n", "one\n\nthree"},
        LibraryCase{"ReadLinesAfterReadLine",
                    "$ENTRY Go { = <Write 'first: ' <ReadLine>> <Each <ReadLines>>; }\n"
                    "Each { (e.line) e.rest = <Print '[' e.line ']'> <Each e.rest>; = ; }\n",
                    "first: a\n[b]\n[c]\n", "a\nb\nc\n"}),
    [](const ::testing::TestParamInfo<LibraryCase>& p) { return std::string(p.param.name); });

// A library function given what it does not take stops the run as a call
// that no sentence matches.
TEST(LibraryFunctions, StopTheRunOnAnArgumentTheyDoNotTake) {
  for (const char* call :
       {"<Number '12a'>", "<Number '-'>", "<Number>", "<Max>", "<Character 256>", "<Character -1>",
        "<Filter Maybe 'a'>", "<Quotient 1>",
        // Arguments of the right shape with a symbol of the wrong kind, or
        // a function that gives the wrong kind of answer.
        "<Character 'A'>", "<Character Go>", "<Character -17>", "<Code 1000>", "<Code -5>", "<Code Go>",
        "<Remainder 'a' 'b'>", "<Abs 'x'>", "<Abs Go>", "<First 'x' 'abc'>", "<Last 'x' 'abc'>",
        "<Repeat '2' 'ab'>", "<Quotient Go 1>", "<Quotient 7 '2'>", "<Sort Bool 2 1>", "<Sort Maybe2 2 1>",
        "<Filter Bool2 'a'>", "<Reduce Two 0 1 2>", "<Join (' ') ('a') 'b'>", "<Join ('') 'a'>",
        "<Replace () ('x') 'abc'>", "<Split>", "<Zip 'a'>", "<Lexicographic ('a')>", "<IsDigit 'ab'>"}) {
    const std::string source = std::string("$ENTRY Go { = <Print 'before'> ") + call +
                               " <Print 'after'>; }\nMaybe { s.x = s.x; }\nMaybe2 { t.x t.y = t.x; }\n"
                               "Bool { t.x t.y = True; }\nBool2 { t.x = True False; }\nTwo { t.x t.y = t.x t.y; }\n";
    const CompiledProgram p = compileSource(source, "stop.ref");
    ASSERT_TRUE(p.ok()) << call << ": " << p.errors.front().text();
    const RunOutcome r = runImage(p.image);
    EXPECT_EQ(r.completionCode, 1) << call;
    EXPECT_EQ(r.protocol.rfind("before\n", 0), 0u) << call;
    EXPECT_EQ(r.protocol.find("after"), std::string::npos) << call;
  }
}

// Show writes a value in the notation of the source: each line is what the
// program's <Print <Show ...>> must print.
TEST(LibraryShow, WritesValuesAsTheSourceWritesThem) {
  struct Case {
    const char* argument;
    const char* text;  // UTF-8; Cyrillic letters stand for code page 866 bytes
  };
  const Case cases[] = {
      {"'abc' 12 (Name 'x')", "'abc' 12 (Name 'x')"},
      {"", ""},
      {"0 -5 32767 -32768", "0 -5 32767 -32768"},
      {"() (()) ('a' (b) ) ()", "() (()) ('a' (b)) ()"},
      {"'it\\'s' '\\\\' 'a\\nb\\t\\r'", "'it\\'s\\\\a\\nb\\t\\r'"},
      {"'\\x00\\x01\\x1F\\x7F ~'", "'\\x00\\x01\\x1F\\x7F ~'"},
      {"'мир' 'Ёё'", "'мирЁё'"},
      {"'a' 1 'b' Name 'c' ('d') 'e'", "'a' 1 'b' Name 'c' ('d') 'e'"},
      // Names of every kind: functions of the program and of the library,
      // a box, built-ins by either name, a plain name of the library.
      {"Go Twice Upper Box Add AddValues True", "Go Twice Upper Box Add AddValues True"},
      // Show of Show's own text quotes it again.
      {"<Show 'a' (1 b)>", "'\\'a\\' (1 b)'"},
  };
  std::string go = "$ENTRY Go {\n  =";
  std::string expected;
  for (const Case& c : cases) {
    go += " <Print <Show " + std::string(c.argument) + ">>\n";
    expected += std::string(c.text) + "\n";
  }
  // A character ReadChar read above 127 is the same character.
  go += " <Print <Show <ReadChar> <ReadChar>>>;\n}\n";
  expected += "'Яz'\n";
  const std::string source = "$LABEL Name, b;\n$BOX Box;\n" + go + "Twice { e.x = e.x e.x; }\n";
  const CompiledProgram p = compileSource(source, "show.ref");
  for (const CompileError& e : p.errors) ADD_FAILURE() << e.text() << "\n" << source;
  ASSERT_TRUE(p.ok());
  const RunOutcome r = runImage(p.image, {.input = "\x9fz"});
  EXPECT_EQ(r.protocol, cp866(expected));
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.diagnostics, "");
}

// The names Show knows are written by the compiler; they are no use of
// the functions they name.
TEST(LibraryShow, NamesNoFunctionAsUsed) {
  const CompiledProgram p =
      compileSource("$ENTRY Go { = <Print <Show Go>>; }\nLost { = <Print <Show Lost Found>>; }\nFound { = ; }\n",
                    "lost.ref");
  ASSERT_TRUE(p.ok()) << p.errors.front().text();
  ASSERT_EQ(p.warnings.size(), 2u);
  EXPECT_EQ(p.warnings[0].text(),
            "lost.ref:2:1: warning: function Lost is never used: no function reached from the entry Go calls it "
            "or names it [-Wunused-function]");
  EXPECT_EQ(p.warnings[1].text(),
            "lost.ref:3:1: warning: function Found is never used: no function reached from the entry Go calls it "
            "or names it [-Wunused-function]");
  EXPECT_EQ(runImage(p.image).protocol, "Go\n");
}

// The names of the functions a source map lists, with their files.
std::vector<std::string> mappedFunctions(const std::string& map) {
  std::vector<std::string> out;
  std::istringstream lines(map);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    if (fields.size() == 7 && fields[0] == "function") out.push_back(fields[1] + " " + fields[4]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LibraryLinking, APartOfTheLibraryBringsOnlyWhatItUses) {
  CompiledProgram p = compileSource("$ENTRY Go { = <Print <Digits <Abs -3>>>; }\n", "abs.ref");
  ASSERT_TRUE(p.ok()) << p.errors.front().text();
  EXPECT_EQ(mappedFunctions(p.sourceMap),
            (std::vector<std::string>{"Abs <library>/numbers.ref", "Abs-not-number <library>/numbers.ref",
                                      "Abs-sign <library>/numbers.ref", "AddValues <library>/numbers.ref",
                                      "CompareValues <library>/numbers.ref", "Digits abs.ref", "Go abs.ref",
                                      "Print abs.ref", "SubtractValues <library>/numbers.ref"}));
  EXPECT_EQ(runImage(p.image).protocol, "3\n");

  // Through a variable: a name written as a symbol counts as a use.
  p = compileSource("$ENTRY Go { = <Print <Map Upper 'ab'>>; }\n", "map.ref");
  ASSERT_TRUE(p.ok()) << p.errors.front().text();
  std::set<std::string> names;
  for (const std::string& f : mappedFunctions(p.sourceMap)) names.insert(f.substr(0, f.find(' ')));
  EXPECT_EQ(names, (std::set<std::string>{"Case-pairs", "Go", "Map", "Print", "Upper", "Upper-each"}));
  EXPECT_EQ(runImage(p.image).protocol, "AB\n");

  // A plain name alone: no function of the library.
  p = compileSource("$ENTRY Go { = True; }\n", "label.ref");
  ASSERT_TRUE(p.ok()) << p.errors.front().text();
  EXPECT_EQ(mappedFunctions(p.sourceMap), (std::vector<std::string>{"Go label.ref"}));
  EXPECT_NE(p.sourceMap.find("label\tTrue\t"), std::string::npos);

  // A program that uses none of it reads none of it.
  p = compileSource("$ENTRY Go { = <Print 'x'>; }\n", "none.ref");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.files.size(), 1u);
  EXPECT_EQ(p.listing.find("library"), std::string::npos);
}

TEST(LibraryLinking, TheProgramsOwnNamesWin) {
  // Its own Length, and a built-in name it took: the library's functions
  // go on using the library's and the built-in's, under other names.
  const std::string source =
      "$ENTRY Go { = <Print <Length 'abc'>> <Print <Digits <Last 2 'abcd'>>> <Print <Sort-merge>>\n"
      "  <Print <CountTerms 'x'>> <Print <Sort Compare 'cab'>>; }\n"
      "Length { e.x = 'mine'; }\n"
      "CountTerms { e.x = 'my count'; }\n"
      "Sort-merge { = 'my merge'; }\n"
      "Digits { e.x = e.x; }\n";
  const CompiledProgram p = compileSource(source, "own.ref");
  ASSERT_TRUE(p.ok()) << p.errors.front().text();
  EXPECT_EQ(runImage(p.image).protocol, "mine\ncd\nmy merge\nmy count\nabc\n");
  const std::vector<std::string> functions = mappedFunctions(p.sourceMap);
  for (const char* f : {"Length own.ref", "CountTerms own.ref", "Sort-merge own.ref", "_lib.CountTerms <library>/terms.ref",
                        "_lib.Sort-merge <library>/terms.ref"}) {
    EXPECT_NE(std::find(functions.begin(), functions.end(), f), functions.end()) << f;
  }
  for (const char* f : {"Length <library>/terms.ref", "_lib.Length <library>/terms.ref"}) {
    EXPECT_EQ(std::find(functions.begin(), functions.end(), f), functions.end()) << f;
  }

  // Names programs often take for their own, new in the library: a box
  // Words and functions Reverse and Split keep the program's meaning next
  // to the library's Join.
  const CompiledProgram words = compileSource(
      "$BOX Words;\n$ENTRY Go { = <Words 'a b'> <Print <Join ('-') <Split <Words>>>> <Print <Reverse 'ab'>>; }\n"
      "Split { e.x = ('one') ('two'); }\nReverse { e.x = 'mine'; }\n",
      "words.ref");
  ASSERT_TRUE(words.ok()) << words.errors.front().text();
  EXPECT_EQ(runImage(words.image).protocol, "one-two\nmine\n");

  // A plain name the program declares is the library's too.
  const CompiledProgram labels = compileSource(
      "$LABEL True, False;\n$ENTRY Go { = <Print <Filter Big 1 5 2 7>> <Print <Is <Big 9>>>; }\n"
      "Big { s.n = <Big-test <Compare s.n 4>>; }\nBig-test { '>' = True; s.o = False; }\n"
      "Is { True = 'yes'; False = 'no'; }\n",
      "labels.ref");
  ASSERT_TRUE(labels.ok()) << labels.errors.front().text();
  EXPECT_EQ(runImage(labels.image).protocol, "\x05\x07\nyes\n");
}

TEST(LibraryLinking, HelpersAndUnknownNamesStayUndefined) {
  const CompiledProgram p = compileSource("$ENTRY Go { = <Sort-merge> <Nowhere> <Number-digits 0 '1'>; }\n", "u.ref");
  ASSERT_EQ(p.errors.size(), 3u);
  EXPECT_EQ(p.errors[0].text(), "u.ref:1:16: error: undefined name Sort-merge");
  EXPECT_EQ(p.errors[1].text(), "u.ref:1:29: error: undefined name Nowhere");
  // The library's helpers are offered to nobody; its names and the built-ins' are.
  EXPECT_EQ(p.errors[2].text(), "u.ref:1:39: error: undefined name Number-digits; did you mean NumberToDigits?");
}

// Every name the library offers compiles in one program, and its page
// describes each of them.
TEST(LibraryLinking, EveryNameCompilesAndIsDocumented) {
  const std::vector<std::string> names = libraryNames();
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Abs", "Character", "Code", "Contains", "False", "Filter", "First", "Index", "IsCharacter",
                       "IsDigit", "IsLetter", "IsName", "IsNumber", "IsSpace", "Join", "Last", "Length",
                       "Lexicographic", "Lower", "Map", "Max", "Min", "Number", "Quotient", "ReadLines", "Reduce",
                       "Remainder", "Repeat", "Replace", "Reverse", "Show", "Sort", "Split", "Trim", "True", "Upper",
                       "Words", "Zip"}));
  std::string all;
  for (const std::string& n : names) all += " " + n;
  const CompiledProgram p = compileSource("$ENTRY Go { =" + all + "; }\n", "all.ref");
  ASSERT_TRUE(p.ok()) << p.errors.front().text();
  const std::string page = readFile(std::string(REFRUN_EXAMPLES) + "/../docs/library.md");
  ASSERT_FALSE(page.empty());
  for (const std::string& n : names) {
    const auto has = [&](const std::string& text) { return page.find(text) != std::string::npos; };
    EXPECT_TRUE(has("### `<" + n + " ") || has("### `<" + n + ">`") || has(", `<" + n + " ") || has("### `" + n + "`") ||
                has(", `" + n + "`"))
        << n << " is not described in docs/library.md";
  }
}

// What each function the library offers takes is written once, on a line
// "// NAME takes ..." of its file: explanations quote it, and a compiled
// program's map carries it for the functions the program uses (under the
// name they have in the program).
TEST(LibraryLinking, EveryFunctionSaysWhatItTakes) {
  const std::map<std::string, std::string> takes = compiler::libraryTakes();
  for (const std::string& name : libraryNames()) {
    if (name == "True" || name == "False") continue;  // plain names
    const auto t = takes.find(name);
    ASSERT_NE(t, takes.end()) << name << " does not say what it takes";
    EXPECT_FALSE(t->second.empty()) << name;
  }
  for (const auto& [name, text] : takes) {
    EXPECT_EQ(name.find('-'), std::string::npos) << "the helper " << name << " is never named to people";
  }
  // A helper that stops the run names the function whose argument was
  // wrong first, the one the program called.
  const std::map<std::string, std::string> says = compiler::librarySays();
  EXPECT_FALSE(says.empty());
  for (const auto& [name, text] : says) {
    const std::string function = name.substr(0, name.find('-'));
    EXPECT_NE(name.find('-'), std::string::npos) << name;
    EXPECT_NE(takes.find(function), takes.end()) << name;
    EXPECT_EQ(text.rfind(function + ": ", 0), 0u) << name << ": " << text;
  }
  const CompiledProgram p =
      compileSource("$ENTRY Go { = <Number '1'> <Max 1 2>; }\nNumber { e.x = 1; }\n", "own.ref");
  ASSERT_TRUE(p.ok());
  // The program's own Number is not the library's: nothing is said of
  // what it takes.
  EXPECT_NE(p.sourceMap.find("\ntakes\tMax\tone or more numbers (or characters)\n"), std::string::npos) << p.sourceMap;
  EXPECT_EQ(p.sourceMap.find("\ntakes\tNumber\t"), std::string::npos) << p.sourceMap;
}

}  // namespace
}  // namespace refrun::test
