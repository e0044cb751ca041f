// The refal command as a person meets it: a program run from its source,
// the protocol on standard output, the compiler's diagnostics as refcomp
// prints them, input read in the terminal's encoding, the exit status,
// and a session fed through standard input.
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace refrun::test {
namespace {

const std::string kExamples = REFRUN_EXAMPLES;

// refal run in dir, with the locale's variables as given (none is set
// otherwise, so that the encoding is code page 866 unless asked for).
CommandResult refal(const std::string& dir, const std::string& words, const std::string& locale = "") {
  return runIn(dir, "env -u LC_ALL -u LC_CTYPE -u LANG " + locale + " " + REFAL_BINARY, words);
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

// Every example that ends normally untraced prints its .expected protocol,
// read from its .input: in code page 866, and in UTF-8 (where the UTF-8 of
// the .expected file is the protocol itself).
TEST(Refal, RunsTheExamplesFromTheirSource) {
  const std::string dir = makeTempDir();
  int examples = 0;
  for (const std::string name : {"fib", "nrev", "palindromes", "wordfreq", "sort", "tokens", "search", "multi/main"}) {
    const std::string base = kExamples + "/" + name;
    const std::string expected = readFile(base + ".expected");
    ASSERT_FALSE(expected.empty()) << name;
    const std::string input = fileExists(base + ".input") ? " " + base + ".input" : "";
    CommandResult r = refal(dir, base + ".ref" + input);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, cp866(expected)) << name;
    r = refal(dir, "--encoding=utf8 " + base + ".ref" + input);
    EXPECT_EQ(r.out, expected) << name;
    EXPECT_EQ(r.err, "") << name;
    ++examples;
  }
  EXPECT_EQ(examples, 8);
}

// Nothing is written beside the program or in the working folder: no
// image, no map.
TEST(Refal, LeavesNoFileBehind) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/fib.ref", readFile(kExamples + "/fib.ref"));
  const CommandResult r = refal(dir, "fib.ref");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 18), "F(0) = 0\nF(1) = 1\n");
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"fib.ref", ".stdout", ".stderr"}));
}

// Errors and warnings are refcomp's, to the byte; errors run nothing and
// exit with 3, warnings stop nothing.
TEST(Refal, ShowsTheCompilersDiagnosticsAsRefcompDoes) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/broken.ref", "$ENTRY Go { = <Print 'a'>; }\nShow { s.x s.y = (s.x <Print s.y) >; }\n");
  writeFile(dir + "/warned.ref", "$ENTRY Go { = <Print 'ran'>; }\nLost { = ; }\n");
  for (const char* file : {"broken.ref", "warned.ref"}) {
    const CommandResult compiled = runIn(dir, REFCOMP_BINARY, std::string(file) + " -o /dev/null");
    const CommandResult ran = refal(dir, file);
    EXPECT_FALSE(compiled.err.empty()) << file;
    EXPECT_EQ(ran.err, compiled.err) << file;
  }
  const CommandResult broken = refal(dir, "broken.ref");
  EXPECT_EQ(broken.status, 3);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err.rfind("broken.ref:2:23: error: '<' is not closed with '>'\n", 0), 0u) << broken.err;
  const CommandResult warned = refal(dir, "warned.ref");
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.out, "ran\n");
  EXPECT_NE(warned.err.find("warning: function Lost is never used"), std::string::npos) << warned.err;
  // -Werror makes it an error, as for refcomp.
  EXPECT_EQ(refal(dir, "-Werror warned.ref").status, 3);
}

// How a run ended is the exit status (refrun --status's), the report comes
// only when it did not end normally or is asked for, and an abnormal end
// is explained in the program's terms under refal's name.
TEST(Refal, TellsHowTheRunEnded) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/stop.ref",
            "$ENTRY Go { = <Print 'start'> <Digit 'Я'>; }\n"
            "Digit { '0' = 0; }\n");
  writeFile(dir + "/ok.ref", "$ENTRY Go { = <Print 'fine'> 7; }\n");
  CommandResult r = refal(dir, "stop.ref");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, cp866("start\n\nS:2 cc=1\nПЗ: K /Digit/ 'Я' .\nКОП:\n\nS:3\nI: K /Digit/ 'Я' .\n"));
  EXPECT_EQ(r.err, cp866("refal: step 3: no sentence of Digit (stop.ref:2) matches <Digit 'Я'>\n"
                          "  called from Go (stop.ref:1)\n"));
  // In UTF-8 the value quoted on standard error is UTF-8 too.
  r = refal(dir, "--encoding=utf8 stop.ref");
  EXPECT_EQ(r.err,
            "refal: step 3: no sentence of Digit (stop.ref:2) matches <Digit 'Я'>\n"
            "  called from Go (stop.ref:1)\n");

  r = refal(dir, "ok.ref");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fine\n");
  EXPECT_EQ(refal(dir, "--report ok.ref").out, cp866("fine\n\nS:2 cc=0\nПЗ: /7/\nКОП:\n"));
  EXPECT_EQ(refal(dir, "ok.ref --trace=2").out,
            cp866("\nS:2\nI: K /Print/ 'f' 'i' 'n' 'e' .\nfine\nO:\n\nS:2 cc=0\nПЗ: /7/\nКОП:\n"));
  EXPECT_EQ(refal(dir, "--trace ok.ref").out,
            cp866("\nS:1\nI: K /Go/ .\nO: K /Print/ 'f' 'i' 'n' 'e' . /7/\n\nS:2\nI: K /Print/ 'f' 'i' 'n' 'e' .\n"
                  "fine\nO:\n\nS:2 cc=0\nПЗ: /7/\nКОП:\n"));

  // A budget used up (before the call of Print that Go made), free memory
  // running out in a small store, a file that cannot be read.
  r = refal(dir, "--max-steps=1 ok.ref");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "refal: step 2: step budget of 1 used up in Go (ok.ref:1)\n");
  writeFile(dir + "/doubling.ref", "$ENTRY Go { = <D 'a'>; }\nD { e.x = <D e.x e.x>; }\n");
  r = refal(dir, "--store=32760 doubling.ref");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("(all 32760 links in use)"), std::string::npos) << r.err;
  r = refal(dir, "ok.ref missing.txt");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "refal: cannot open input file: missing.txt: No such file or directory\n");
  r = refal(dir, "gone.ref");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "refal: cannot read gone.ref: No such file or directory\n");
}

// An image runs as well, explained through the map beside it.
TEST(Refal, RunsAnImageWithItsMap) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/stop.ref", "$ENTRY Go { = <Digit '7'>; }\nDigit { '0' = 0; }\n");
  ASSERT_EQ(runIn(dir, REFCOMP_BINARY, "stop.ref").status, 0);
  const CommandResult r = refal(dir, "stop.img");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "refal: step 2: no sentence of Digit (stop.ref:2) matches <Digit '7'>\n"
            "  called from Go (stop.ref:1)\n");
}

// Input files and standard input are read in the terminal's encoding: in
// UTF-8, Cyrillic letters become their code page 866 bytes, and a
// character the code page lacks, or bytes that are no UTF-8, stop the run
// with their place named.
TEST(Refal, ReadsInputInTheTerminalsEncoding) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/upper.ref",
            "$ENTRY Go { = <Lines <ReadLine>>; }\n"
            "Lines { = ; e.line = <Write <Upper e.line>> <Lines <ReadLine>>; }\n");
  writeFile(dir + "/ru.txt", "привет, мир\nёж\n");
  writeFile(dir + "/cjk.txt", "one\ntwo 中\nthree\n");
  writeFile(dir + "/bad.txt", "ok\nx\xff\n");
  CommandResult r = refal(dir, "upper.ref ru.txt", "LANG=ru_RU.UTF-8");
  EXPECT_EQ(r.out, "ПРИВЕТ, МИР\nЁЖ\n");
  EXPECT_EQ(r.status, 0);
  r = refal(dir, "--encoding=utf8 upper.ref <ru.txt");
  EXPECT_EQ(r.out, "ПРИВЕТ, МИР\nЁЖ\n");
  r = refal(dir, "--encoding=utf8 upper.ref cjk.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, 4), "ONE\n");  // and nothing of the line with 中
  EXPECT_EQ(r.out.find("TWO"), std::string::npos);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "refal: cjk.txt:2:5: character U+4E2D has no code page 866 form\n");
  r = refal(dir, "--encoding=utf8 upper.ref - <bad.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "refal: standard input:2:2: malformed UTF-8: byte 0xFF starts no character\n");
  // In code page 866 the bytes are taken as they are.
  r = refal(dir, "--encoding=cp866 upper.ref bad.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OK\nX\xff\n");
}

// UTF-8 when the first of LC_ALL, LC_CTYPE and LANG that is set says so.
TEST(Refal, TakesTheEncodingFromTheLocale) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/ya.ref", "$ENTRY Go { = <Print 'Я'>; }\n");
  struct Case {
    const char* locale;
    bool utf8;
  };
  for (const Case& c : {Case{"", false}, Case{"LANG=en_US.UTF-8", true}, Case{"LANG=de_DE.utf8", true},
                        Case{"LC_CTYPE=ru_RU.Utf-8 LANG=C", true}, Case{"LC_ALL=C LANG=en_US.UTF-8", false},
                        Case{"LC_ALL= LC_CTYPE=C.UTF8", true}, Case{"LANG=ru_RU.KOI8-R", false}}) {
    EXPECT_EQ(refal(dir, "ya.ref", c.locale).out, c.utf8 ? "Я\n" : "\x9f\n") << c.locale;
  }
  EXPECT_EQ(refal(dir, "--encoding=cp866 ya.ref", "LANG=C.UTF-8").out, "\x9f\n");
}

TEST(Refal, AnswersItsCommandLine) {
  const std::string dir = makeTempDir();
  CommandResult r = refal(dir, "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: refal [OPTION]... PROGRAM [INPUT [INPUT2]]\n", 0), 0u);
  EXPECT_EQ(r.err, "");
  r = refal(dir, "--version");
  EXPECT_EQ(r.out, std::string("refal ") + REFRUN_VERSION + "\n");
  const char* wrong[][2] = {
      {"--bogus x.ref", "unknown option '--bogus'"},
      {"-x x.ref", "unknown option '-x'"},
      {"--encoding=latin1 x.ref", "option '--encoding' is utf8 or cp866, not 'latin1'"},
      {"--store=32759 x.ref", "option '--store' needs a number of links from 32760 to 16777216, not '32759'"},
      {"--store=16777217 x.ref", "option '--store' needs a number of links from 32760 to 16777216, not '16777217'"},
      {"--max-steps=ten x.ref", "option '--max-steps' needs a whole number of steps, not 'ten'"},
      {"--trace=x x.ref", "option '--trace' needs a step number, not 'x'"},
      {"-Wnonsense x.ref", "unknown warning option '-Wnonsense'"},
      {"x.ref a b c", "too many files: PROGRAM, INPUT and INPUT2 at most"},
      {"-i x.ref y", "a session takes one program at most"},
      {"-i x.img", "a session loads a source, not an image: x.img"},
      {"x.ref --max-seconds", "option '--max-seconds' needs a value"},
  };
  for (const auto& [words, message] : wrong) {
    r = refal(dir, words);
    EXPECT_EQ(r.status, 2) << words;
    EXPECT_EQ(r.out, "") << words;
    EXPECT_EQ(r.err, std::string("refal: ") + message + "\nTry 'refal --help' for more information.\n") << words;
  }
}

// A session fed through standard input: no prompt, each value on a line;
// files loaded, definitions added and replaced, errors shown with the
// lines of the session and the session going on.
TEST(Refal, EvaluatesASessionFromStandardInput) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/session.txt",
            ":load " + kExamples + "/fib.ref\n"
            "<Fib 10>\n"
            "Twice { e.x = e.x e.x; }\n"
            "<Twice 'ab' (1 Go)>\n"
            "$LABEL Name;\n"
            "'abc' 12 (Name 'x\\'s')\n"
            "\n"
            "<Fib 10\n"
            "Pair {\n"
            "  s.x = (s.x) <Missing>;\n"
            "}\n"
            "Twice {\n"
            "  e.x = <Show e.x> e.x;\n"
            "}\n"
            "<Twice 1 <Show Fib>>\n"
            "<Print 'printed'>\n"
            "Fib { s.n = 'mine'; }\n"
            "<Fib 3>\n"
            ":load nope.ref\n"
            "<Fib 10>;\n"
            ":help\n"
            "<Upper 'жук'>\n"
            ":quit\n"
            "<Fib 1>\n");
  const CommandResult r = refal(dir, "--encoding=utf8 <session.txt");
  EXPECT_EQ(r.status, 0);
  const std::string out = r.out;
  const size_t help = out.find("Type an expression");
  ASSERT_NE(help, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, help),
            "55\n"
            "'ab' (1 Go) 'ab' (1 Go)\n"
            "'abc' 12 (Name 'x\\'s')\n"
            "'1 \\'Fib\\'' 1 'Fib'\n"
            "printed\n"
            "'mine'\n"
            "'mine'\n");
  const std::string last = "'ЖУК'\n";
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
  EXPECT_EQ(r.err,
            "<input>:8:1: error: '<' is not closed with '>'\n"
            "    8 | <Fib 10\n"
            "      | ^\n"
            "<input>:10:16: error: undefined name Missing\n"
            "   10 |   s.x = (s.x) <Missing>;\n"
            "      |                ^~~~~~~\n"
            "refal: cannot read nope.ref: No such file or directory\n");
}

// A line of a session that stops the run is explained as what was typed:
// nothing of what the session wraps around it is named.
TEST(Refal, ExplainsALineOfASessionInItsOwnTerms) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/session.txt", "Digit { '0' = 0; }\n<Print <Digit 'Я\\n'>>\n<Add 1 2 3>\n");
  const CommandResult r = refal(dir, "--encoding=utf8 <session.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "refal: step 3: no sentence of Digit (<input>:1) matches <Digit 'Я\\n'>\n"
            "  inside <Print <Digit 'Я\\n'>>\n"
            "refal: step 3: Add takes two numbers: <Add 1 2 3>\n");
}

// A session's program: -i loads it first; a program that reads its input
// reads the lines of the session that follow.
TEST(Refal, LoadsTheProgramOfASession) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/session.txt", "<Fib 5>\n<ReadLine>\nthis line is read\n<Fib 6>\n");
  const CommandResult r = refal(dir, "-i " + kExamples + "/fib.ref <session.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "5\n'this line is read\\n'\n8\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace refrun::test
