// The compiler's diagnostics as people read them.
//
// tests/compiler_diagnostics/NAME.ref is a small program with one typical
// mistake; NAME.expected is exactly what refcomp prints for it on standard
// error without colours: one error, its source line and caret, and its
// notes. warn-NAME.ref is a program made for the warning NAME (a "//! flags"
// line gives refcomp's warning options), and its .expected holds its
// warnings. Then: the warnings say nothing about the examples and the
// programs of the tests, an earlier sentence is said to take every argument
// of a later one only where it does, the -W options, the colours, and how
// a source line is shown.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "test_support.h"
#include "listing/diagnostic_text.h"

namespace refrun::test {
namespace {

const std::string kFixtures = REFRUN_COMPILER_DIAGNOSTICS;

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  if (DIR* d = opendir(kFixtures.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ref") names.push_back(name.substr(0, name.size() - 4));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The warning options of a fixture's "//! flags" lines.
CompileOptions fixtureOptions(const std::string& source) {
  WarningFlags flags;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("//! flags", 0) != 0) continue;
    std::istringstream words(line.substr(9));
    for (std::string word; words >> word;) EXPECT_TRUE(flags.take(word)) << word;
  }
  return flags.options();
}

// Everything refcomp would print on standard error, without colours.
std::string rendered(const CompiledProgram& p, const std::string& file, const std::string& source) {
  const SourceTextOf textOf = [&](const std::string& name) -> std::optional<std::string_view> {
    if (name == file) return std::string_view(source);
    return std::nullopt;
  };
  std::string out;
  for (const CompileError& e : p.errors) out += renderDiagnostic(e, textOf, false);
  for (const CompileError& e : p.warnings) out += renderDiagnostic(e, textOf, false);
  return out;
}

class DiagnosticFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(DiagnosticFixture, PrintsExactlyItsExpectedText) {
  const std::string name = GetParam();
  const std::string file = name + ".ref";
  const std::string source = readFile(kFixtures + "/" + file);
  ASSERT_FALSE(source.empty());
  const CompiledProgram p = compileSource(source, file, fixtureOptions(source));
  EXPECT_EQ(rendered(p, file, source), readFile(kFixtures + "/" + name + ".expected"));
  if (name.rfind("warn-", 0) == 0) {
    // A program made for one warning compiles, and says that warning.
    EXPECT_TRUE(p.ok());
    EXPECT_FALSE(p.image.empty());
    ASSERT_FALSE(p.warnings.empty());
    for (const CompileError& w : p.warnings) {
      EXPECT_EQ(name.compare(5, w.option.size(), w.option), 0) << w.text();
    }
  } else {
    // One mistake, one error.
    EXPECT_EQ(p.errors.size(), 1u);
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_TRUE(p.image.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DiagnosticFixture, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string s = p.param;
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

TEST(DiagnosticFixtures, HoldTheTypicalMistakesAndEveryWarning) {
  const std::vector<std::string> names = fixtureNames();
  const auto mistakes = std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("warn-", 0) != 0; });
  EXPECT_GE(mistakes, 15);
  for (const WarningInfo& w : kWarnings) {
    const std::string prefix = std::string("warn-") + w.name;
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; }))
        << "no program made for -W" << w.name;
  }
}

// ---- no false warnings ----

std::vector<std::string> refSourcesIn(const std::string& folder) {
  std::vector<std::string> paths;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ref") paths.push_back(folder + "/" + name);
    }
    closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The default warnings have nothing to say of a correct program written
// with care: every example (the one in several files and the library it
// uses included), every program of the benchmarks written in the source
// language.
TEST(Warnings, SayNothingOfTheExamples) {
  std::vector<std::string> sources = refSourcesIn(REFRUN_EXAMPLES);
  for (const std::string& p : refSourcesIn(std::string(REFRUN_EXAMPLES) + "/../bench/programs")) sources.push_back(p);
  sources.push_back(std::string(REFRUN_EXAMPLES) + "/multi/main.ref");
  ASSERT_GE(sources.size(), 9u);
  WarningFlags all;
  ASSERT_TRUE(all.take("-Wextra"));
  ASSERT_TRUE(all.take("-Wno-unused-variable"));
  for (const std::string& path : sources) {
    const CompiledProgram p = compileSource(readFile(path), path, FileSourceReader(), all.options());
    ASSERT_TRUE(p.ok()) << path;
    for (const CompileError& w : p.warnings) ADD_FAILURE() << w.text();
  }
}

// What the library brings into a program is not the program's: a library
// function that holds a sentence after a catch-all, an unused helper or a
// name taken from a built-in says nothing, whatever the warnings asked for.
TEST(Warnings, SayNothingOfTheLibrary) {
  std::string uses = "$ENTRY Go { = <Print";
  for (const std::string& name : libraryNames()) uses += " " + name;
  uses += ">; }\n";
  WarningFlags all;
  ASSERT_TRUE(all.take("-Wextra"));
  const CompiledProgram p = compileSource(uses, "all.ref", all.options());
  ASSERT_TRUE(p.ok()) << p.errors.front().text();
  ASSERT_GT(p.files.size(), 1u);
  for (const CompileError& w : p.warnings) ADD_FAILURE() << w.text();
}

// Where an earlier sentence of a function takes every argument of a later
// one, and where it does not: restrictions and repeated variables make a
// pattern narrower, and a later pattern reaches further than an earlier one
// in many small ways.
TEST(Warnings, UnreachableSentenceOnlyWhereItIsSo) {
  struct Case {
    const char* earlier;
    const char* later;
    bool unreachable;
  };
  const Case cases[] = {
      {"e.x", "s.1 e.2", true},
      {"e.x", "", true},
      {"e.1 e.2", "(e.3) 'a'", true},
      {"s.x e.y", "'a' e.z", true},
      {"s.x e.y", "s.a:'xy' (e.b)", true},
      {"t.x e.y", "(e.a) e.b", true},
      {"v.x", "s.a e.b", true},
      {"v.x", "e.a 'b' e.c", true},
      {"s.x s.x", "s.y s.y", true},
      {"e.1 s.x e.2 s.x e.3", "e.a s.y s.y", true},
      {"s.x:'ab' e.1", "s.y:'ab' e.2", true},
      {"s.x:'abc' e.1", "'b' e.2", true},
      {"e.x:!' '", "e.y:!' \\n'", true},
      {"e.x:!' '", "e.y:'ab'", true},
      {"s.x:'bc' e.1", "s.y:'abc' s.y:'bcd' e.2", true},  // every restriction of s.y holds
      {"t.x:!'a' e.1", "(e.y) e.z", true},
      {"(e.1) e.2", "(e.a 'b') e.c", true},
      {"Red e.1", "Red", true},
      {"7 e.1", "7 8", true},
      {"e.x", "e.1 = e.1; s.z", true},  // a later one after an unreachable one
      // Narrower earlier patterns.
      {"s.x s.x", "s.y s.z", false},
      {"e.x e.x", "e.y", false},
      {"s.x:'ab'", "s.y", false},
      {"s.x:'ab'", "s.y:'abc'", false},
      {"s.x:'ab'", "7", false},
      {"e.x:'ab'", "e.y", false},
      {"e.x:!'a'", "e.y:!'b'", false},
      {"e.x:!'a'", "'a'", false},
      {"s.x:'b' e.1", "s.y:'abc' s.y:'bcd' e.2", false},
      {"t.x:'a' e.1", "(e.y) e.z", false},
      {"s.x e.y", "e.z", false},
      {"s.x e.y", "t.z", false},
      {"s.x", "(e.1)", false},
      {"(e.x)", "t.y", false},
      {"v.x", "", false},
      {"v.x", "e.y", false},
      {"e.1 'a'", "e.1", false},
      {"'a' e.1", "'b' e.1", false},
      {"7", "'7'", false},
      {"Red", "Green", false},
      {"e.1 s.x e.2 s.x e.3", "e.1", false},
      {"(e.1) (e.1)", "(e.2) (e.3)", false},
      {"", "e.x", false},
  };
  for (const Case& c : cases) {
    const std::string source = std::string("$LABEL Red, Green;\n$ENTRY Go { = <F> Red Green; }\nF {\n  ") + c.earlier +
                               " = 1;\n  " + c.later + " = 2;\n}\n";
    const CompiledProgram p = compileSource(source, "u.ref");
    ASSERT_TRUE(p.ok()) << source << p.errors.front().text();
    bool found = false;
    for (const CompileError& w : p.warnings) {
      EXPECT_EQ(w.option, "unreachable-sentence") << w.text();
      if (w.line == 5) found = true;
    }
    EXPECT_EQ(found, c.unreachable) << c.earlier << "  before  " << c.later;
  }
}

// A function whose checks take too long: each check that gives up, and the
// function's checks stopping, is said in a note; the next function is
// checked in full all the same.
TEST(Warnings, UnreachableSentenceChecksCutShortSaySoAndSpareTheNextFunction) {
  // Sentences 1 to 10 try every way of finding four 'a' before a letter
  // that sentences 11 to 55, twenty 'a' and no such letter, do not have.
  std::string source = "$ENTRY Go { = <A> <B>; }\nA {\n";
  for (const char* last : {"b", "d", "f", "g", "h", "i", "j", "k", "l", "m"}) {
    source += "  e.1 'a' e.2 'a' e.3 'a' e.4 'a' e.5 '" + std::string(last) + "' = ;\n";
  }
  for (int n = 1; n <= 45; ++n) source += "  '" + std::string(20, 'a') + "' " + std::to_string(n) + " = ;\n";
  source += "}\nB {\n  e.x = 1;\n  'a' = 2;\n}\n";
  const CompiledProgram p = compileSource(source, "slow.ref");
  ASSERT_TRUE(p.ok()) << p.errors.front().text();
  ASSERT_EQ(p.warnings.size(), 3u);
  // How many pairs, and where it stopped, depend on how the steps fall.
  const auto framed = [](const std::string& text, const std::string& start, const std::string& end) {
    return text.size() >= start.size() + end.size() && text.rfind(start, 0) == 0 &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_TRUE(framed(p.warnings[0].text(), "slow.ref:2:1: note: the check for unreachable sentences of A gave up on ",
                     " pairs of sentences after 5000 steps each, the first: sentence 11 against sentence 1"))
      << p.warnings[0].text();
  EXPECT_TRUE(framed(p.warnings[1].text(), "slow.ref:2:1: note: the check for unreachable sentences of A stopped at sentence ",
                     " after 500000 steps; the sentences from there on were not checked"))
      << p.warnings[1].text();
  EXPECT_EQ(p.warnings[2].text(),
            "slow.ref:61:3: warning: sentence 2 of B is never used: sentence 1 matches every argument it matches "
            "[-Wunreachable-sentence]");

  // The notes are no warnings: -Werror lets them pass.
  const std::string alone = source.substr(0, source.find("B {")) + "B { = ; }\n";
  CompileOptions strict;
  strict.warningsAreErrors = true;
  const CompiledProgram q = compileSource(alone, "slow.ref", strict);
  EXPECT_TRUE(q.ok());
  EXPECT_FALSE(q.image.empty());
  EXPECT_EQ(q.warnings.size(), 2u);
}

TEST(Warnings, OptionsChooseThem) {
  const std::string source =
      "$ENTRY Go { = <Print <F 'a'>>; }\n"
      "F { e.x = 1; 'a' = 2; }\n"
      "G { s.unused = ; }\n";
  const auto names = [&](std::initializer_list<const char*> words) {
    WarningFlags flags;
    for (const char* w : words) EXPECT_TRUE(flags.take(w)) << w;
    const CompiledProgram p = compileSource(source, "w.ref", flags.options());
    std::string s;
    for (const CompileError& e : p.errors) s += "E:" + e.option + " ";
    for (const CompileError& e : p.warnings) s += e.option + " ";
    return s;
  };
  EXPECT_EQ(names({}), "unreachable-sentence unused-function ");
  EXPECT_EQ(names({"-Wall"}), "unreachable-sentence unused-function ");
  EXPECT_EQ(names({"-Wextra"}), "unused-variable unreachable-sentence unused-function unused-variable ");
  EXPECT_EQ(names({"-w"}), "");
  EXPECT_EQ(names({"-Wextra", "-w"}), "");
  EXPECT_EQ(names({"-w", "-Wall", "-Wunused-variable"}), "");
  EXPECT_EQ(names({"-Wno-unused-function"}), "unreachable-sentence ");
  // A warning named on its own stands whatever the order of the groups.
  EXPECT_EQ(names({"-Wno-unused-function", "-Wall"}), "unreachable-sentence ");
  EXPECT_EQ(names({"-Wunused-variable", "-Wno-unreachable-sentence"}), "unused-variable unused-function unused-variable ");
  // -Werror: the warnings are the errors, and there is no image.
  EXPECT_EQ(names({"-Werror"}), "E:unreachable-sentence E:unused-function ");
  EXPECT_EQ(names({"-Werror", "-Wno-error"}), "unreachable-sentence unused-function ");
  WarningFlags flags;
  EXPECT_FALSE(flags.take("-Wbogus"));
  EXPECT_FALSE(flags.take("-Wno-bogus"));
  EXPECT_FALSE(flags.take("--listing"));
  ASSERT_TRUE(flags.take("-Werror"));
  const CompiledProgram p = compileSource(source, "w.ref", flags.options());
  EXPECT_FALSE(p.ok());
  EXPECT_TRUE(p.image.empty());
  EXPECT_TRUE(p.listing.empty());
  EXPECT_TRUE(p.sourceMap.empty());
  EXPECT_EQ(p.errors.front().text(),
            "w.ref:2:14: error: sentence 2 of F is never used: sentence 1 matches every argument it matches "
            "[-Werror=unreachable-sentence]");
}

// A warning changes nothing of what is compiled.
TEST(Warnings, LeaveTheImageAsItIs) {
  const std::string source = "$ENTRY Go { = <Print 'x'>; }\nF { e.x = 1; 'a' = 2; }\n";
  WarningFlags none;
  ASSERT_TRUE(none.take("-w"));
  const CompiledProgram quiet = compileSource(source, "w.ref", none.options());
  const CompiledProgram loud = compileSource(source, "w.ref");
  EXPECT_TRUE(quiet.warnings.empty());
  EXPECT_EQ(loud.warnings.size(), 2u);
  EXPECT_EQ(quiet.image, loud.image);
  EXPECT_EQ(quiet.listing, loud.listing);
  EXPECT_EQ(quiet.sourceMap, loud.sourceMap);
}

// ---- how a diagnostic is shown ----

TEST(DiagnosticText, ShowsTheLineAndACaretUnderTheColumn) {
  using tools::DiagnosticKind;
  const auto show = [](int column, int width, std::string_view line, bool color = false) {
    tools::DiagnosticText d{DiagnosticKind::Error, "f.ref", 3, column, width, "what", ""};
    return tools::renderDiagnostic(d, line, color);
  };
  EXPECT_EQ(show(5, 3, "  a bcd e"), "f.ref:3:5: error: what\n    3 |   a bcd e\n      |     ^~~\n");
  // A tab stays a tab above and below; a letter UTF-8 writes in two bytes
  // is one column.
  EXPECT_EQ(show(4, 1, "\tПр x"), "f.ref:3:4: error: what\n    3 | \tПр x\n      | \t  ^\n");
  // Just after the end of the line.
  EXPECT_EQ(show(4, 1, "abc"), "f.ref:3:4: error: what\n    3 | abc\n      |    ^\n");
  // A width past the end of the line stops there.
  EXPECT_EQ(show(2, 9, "abc"), "f.ref:3:2: error: what\n    3 | abc\n      |  ^~\n");
  // A control character is shown as its escape, which the caret line
  // makes room for; one in the message too, where a NUL would end it.
  EXPECT_EQ(show(1, 1, "\x01x"), "f.ref:3:1: error: what\n    3 | \\x01x\n      | ^~~~\n");
  EXPECT_EQ(show(6, 1, std::string("a\0b\x7F c", 6)),
            "f.ref:3:6: error: what\n    3 | a\\x00b\\x7F c\n      |            ^\n");
  EXPECT_EQ(tools::renderDiagnostic({DiagnosticKind::Error, "f.ref", 1, 1, 1, std::string_view("at \0 and \x1B", 10), ""},
                                    std::nullopt, false),
            "f.ref:1:1: error: at \\x00 and \\x1B\n");
  // A long line is shown around the column.
  const std::string longLine = std::string(200, 'a') + "X" + std::string(4000000, 'b');
  const std::string shown = show(201, 1, longLine);
  EXPECT_EQ(shown, "f.ref:3:201: error: what\n    3 | ..." + std::string(40, 'a') + "X" + std::string(79, 'b') +
                       "...\n      |    " + std::string(40, ' ') + "^\n");
  // Colours: the place bold, the kind red, the caret green.
  EXPECT_EQ(show(1, 1, "x", true),
            "\033[1mf.ref:3:1:\033[m \033[1;31merror:\033[m what\n    3 | x\n      | \033[1;32m^\033[m\n");
  tools::DiagnosticText w{DiagnosticKind::Warning, "f.ref", 1, 1, 1, "odd", "unused-name"};
  EXPECT_EQ(tools::renderDiagnostic(w, std::nullopt, false), "f.ref:1:1: warning: odd [-Wunused-name]\n");
  EXPECT_EQ(tools::lineOfText("a\r\nb\nc", 1), "a");
  EXPECT_EQ(tools::lineOfText("a\r\nb\nc", 3), "c");
  EXPECT_EQ(tools::lineOfText("a\n", 2), "");
  EXPECT_EQ(tools::lineOfText("a\n", 3), std::nullopt);
}

// ---- the command ----

CommandResult refcomp(const std::string& dir, const std::string& words) {
  return runIn(dir, REFCOMP_BINARY, words);
}

TEST(RefcompDiagnostics, PrintsTheFixturesText) {
  const std::string dir = makeTempDir();
  for (const char* name : {"missing-semicolon", "misplaced-closer", "duplicate-definition", "nul-byte"}) {
    writeFile(dir + "/" + name + ".ref", readFile(kFixtures + "/" + name + ".ref"));
    const CommandResult c = refcomp(dir, std::string(name) + ".ref");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, readFile(kFixtures + "/" + name + ".expected"));
    EXPECT_FALSE(fileExists(dir + "/" + name + ".img"));
  }
}

TEST(RefcompDiagnostics, WarningsStopNothingButWithWerror) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/w.ref", "$ENTRY Go { = <Print 'x'>; }\nUnused { = ; }\n");
  const std::string warning = "w.ref:2:1: warning: function Unused is never used: no function reached from the entry Go "
                              "calls it or names it [-Wunused-function]\n"
                              "    2 | Unused { = ; }\n"
                              "      | ^~~~~~\n";
  CommandResult c = refcomp(dir, "w.ref");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, warning);
  EXPECT_TRUE(fileExists(dir + "/w.img"));
  EXPECT_TRUE(fileExists(dir + "/w.map"));
  // With the listing too, on standard output.
  c = refcomp(dir, "w.ref --listing");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, warning);
  EXPECT_NE(c.out.find("Unused:"), std::string::npos);

  ::unlink((dir + "/w.img").c_str());
  ::unlink((dir + "/w.map").c_str());
  c = refcomp(dir, "-Werror w.ref");
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err.rfind("w.ref:2:1: error: function Unused is never used", 0), 0u) << c.err;
  EXPECT_NE(c.err.find("[-Werror=unused-function]\n"), std::string::npos);
  EXPECT_FALSE(fileExists(dir + "/w.img"));
  EXPECT_FALSE(fileExists(dir + "/w.map"));
  c = refcomp(dir, "w.ref -Werror --listing");
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");

  c = refcomp(dir, "-Wno-unused-function -Werror w.ref");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "");
  c = refcomp(dir, "w.ref -w");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "");

  // An unknown warning is a wrong command line.
  c = refcomp(dir, "w.ref -Wunused-functions");
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.err.rfind("refcomp: unknown warning option -Wunused-functions (known: -Wall, -Wextra, -w, -Werror", 0), 0u)
      << c.err;
}

TEST(RefcompDiagnostics, ColoursOnlyWhenAskedOrOnATerminal) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/e.ref", "$ENTRY Go { = <Nowhere>; }\n");
  const std::string plain = "e.ref:1:16: error: undefined name Nowhere\n"
                            "    1 | $ENTRY Go { = <Nowhere>; }\n"
                            "      |                ^~~~~~~\n";
  // Standard error is a file here: no colours unless asked for.
  for (const char* words : {"e.ref", "--no-color e.ref", "--color=never e.ref", "--color=auto e.ref",
                            "--color=always --no-color e.ref"}) {
    const CommandResult c = refcomp(dir, words);
    EXPECT_EQ(c.status, 1) << words;
    EXPECT_EQ(c.err, plain) << words;
  }
  const CommandResult c = refcomp(dir, "--color=always e.ref");
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "\033[1me.ref:1:16:\033[m \033[1;31merror:\033[m undefined name Nowhere\n"
                   "    1 | $ENTRY Go { = <Nowhere>; }\n"
                   "      |                \033[1;32m^~~~~~~\033[m\n");
  EXPECT_EQ(refcomp(dir, "--color=sometimes e.ref").status, 2);
}

}  // namespace
}  // namespace refrun::test
