// The formatter (refcomp --format): the layout of each construct, comments
// and blank lines kept, every example and library file laid out so that it
// compiles to the same image and formats to itself again, and the command
// line's -i and --check.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/format.h"
#include "compiler/tokens.h"
#include "test_support.h"

namespace refrun::test {
namespace {

// Formats source under the file name t.ref and turns every error the formatter reports into a test
// failure, so callers can compare the returned text directly.
std::string formatted(const std::string& source) {
  const FormattedSource f = formatSource(source, "t.ref");
  for (const CompileError& e : f.errors) ADD_FAILURE() << e.text();
  return f.text;
}

// The 40-character strings make a sentence too long for one line, which the cases of the long
// result and the long pattern need in order to force a break.
TEST(Format, LaysOutEachConstruct) {
  const std::string a40(40, 'a');
  const std::string b40(40, 'b');
  struct Case {
    const char* what;
    std::string source;
    std::string expected;
  } cases[] = {
      {"one sentence on the name's line, a trailing comment kept, blank lines kept once",
       "/* head */\n$ENTRY Go {= <F 'a'>;}   // trailing\n\n\n\nF { s.x e.y = s.x\n  <F e.y>   ; = ; }\n",
       "/* head */\n$ENTRY Go { = <F 'a'>; } // trailing\n\nF {\n  s.x e.y = s.x <F e.y>;\n  = ;\n}\n"},
      {"blanks in brackets, calls and restrictions",
       "A{s.x : 'ab' e.1 :!'c' ( e.2 )=< B ( e.2 ) >;}\n",
       "A { s.x:'ab' e.1:!'c' (e.2) = <B (e.2)>; }\n"},
      {"declarations", "$BOX  A ,B ;\n$LABEL X;\n$INCLUDE 'x.ref' , 'y.ref';\n",
       "$BOX A, B;\n$LABEL X;\n$INCLUDE 'x.ref', 'y.ref';\n"},
      {"a long result broken before the call that does not fit",
       "Go { = <Print '" + a40 + "'> <Print '" + b40 + "'> <Print 'cc'>; }\n",
       "Go {\n  = <Print '" + a40 + "'>\n      <Print '" + b40 + "'> <Print 'cc'>;\n}\n"},
      {"a long pattern: the result on the next line",
       "F { (e." + a40 + ") (e." + b40 + ") = <F e." + a40 + ">; = ; }\n",
       "F {\n  (e." + a40 + ") (e." + b40 + ")\n      = <F e." + a40 + ">;\n  = ;\n}\n"},
      {"a // comment inside a sentence ends its line", "F {\n  s.x // the first\n  e.y = e.y;\n}\n",
       "F {\n  s.x // the first\n      e.y = e.y;\n}\n"},
      {"comments on their own lines between sentences", "F {\n  A = B;\n\n\n    // next\n  = ;\n  // last\n}\n",
       "F {\n  A = B;\n\n  // next\n  = ;\n  // last\n}\n"},
      {"the last sentence gets its ';', stray ones go", "F { A = B;; = }\n", "F {\n  A = B;\n  = ;\n}\n"},
      {"a function without sentences", "F {}\n", "F { }\n"},
      {"conditions, a restriction in a condition's pattern, and a block",
       "Sign { s.n,<Compare s.n 0>:'>' = 'positive'; e.x , e.x : s.c :'ab' e.r = s.c; s.n = 'zero' }\n"
       "Grade { s.n,<Compare s.n 50>:{'<'='fail'; // low\n s.c , <Compare s.n 90> : '>' = 'excellent'; s.c = 'pass'}; }\n",
       "Sign {\n  s.n, <Compare s.n 0> : '>' = 'positive';\n  e.x, e.x : s.c:'ab' e.r = s.c;\n  s.n = 'zero';\n}\n"
       "Grade {\n  s.n, <Compare s.n 50> : {\n    '<' = 'fail'; // low\n    s.c, <Compare s.n 90> : '>' = 'excellent';\n"
       "    s.c = 'pass';\n  };\n}\n"},
      {"a block comment over lines kept byte for byte", "/* one\n   two */\nF { = ; }\n",
       "/* one\n   two */\nF { = ; }\n"},
  };
  // Each case is checked twice: the source must lay out to the expected text, and the expected
  // text must lay out to itself, so every expected string is a fixed point of the formatter.
  for (const Case& c : cases) {
    EXPECT_EQ(formatted(c.source), c.expected) << c.what;
    EXPECT_EQ(formatted(c.expected), c.expected) << c.what << " (formatted again)";
  }
  // The conditions and the block compile to the same image laid out.
  const Case& conditions = *std::find_if(std::begin(cases), std::end(cases),
                                         [](const Case& c) { return std::string(c.what).rfind("conditions", 0) == 0; });
  // The conditions case defines Sign and Grade but no entry; appending the same $ENTRY Go that
  // calls both makes each text a whole program, so equal images show the layout changed nothing
  // the compiler sees.
  const std::string entry = "$ENTRY Go { = <Sign 1> <Grade 70>; }\n";
  const CompiledProgram before = compileSource(conditions.source + entry, "c.ref");
  const CompiledProgram after = compileSource(conditions.expected + entry, "c.ref");
  // The streamed message, and with it errors[0], is only evaluated when the assertion fails, that
  // is when compiling reported errors.
  ASSERT_TRUE(before.ok()) << before.errors[0].text();
  ASSERT_TRUE(after.ok()) << after.errors[0].text();
  EXPECT_EQ(after.image, before.image);
}

TEST(Format, ASourceWithSyntaxErrorsIsNotFormatted) {
  const FormattedSource f = formatSource("F { = <G ; }\n", "bad.ref");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.errors[0].file, "bad.ref");
  EXPECT_EQ(f.errors[0].line, 1);
  EXPECT_TRUE(f.text.empty());
  // Names it does not define and files it includes are no concern of the
  // layout.
  EXPECT_TRUE(formatSource("$INCLUDE 'gone.ref';\nF { = <Nowhere>; }\n", "a.ref").ok());
}

// Collects the names ending in .ref, sorted so the order of files does not depend on readdir; a
// folder that cannot be opened gives an empty list, which the caller asserts against.
std::vector<std::string> refFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The size must exceed 4, so a file named only ".ref" is left out.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ref") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The tokens and comments as the lexer reads them, the ';' left out (the
// layout adds the last sentence's and drops empty sentences).
std::vector<std::string> tokensOf(const std::string& source) {
  // Each token is kept as the exact text it covers in source, so two sources compare equal when
  // only whitespace and the ';' the layout adds or drops differ.
  std::vector<std::string> out;
  for (const compiler::SourceToken& t : compiler::tokenize(source)) {
    if (!t.is(';')) out.emplace_back(t.in(source));
  }
  return out;
}

// Every source of the project: the examples (one folder at a time, so that
// their includes are found beside them), the library's files and the
// compiler's diagnostic programs that compile.
TEST(Format, EverySourceKeepsItsTokensImageAndLayout) {
  // All four folders are reached from the parent of the examples folder.
  const std::string root = std::string(REFRUN_EXAMPLES) + "/..";
  const std::string work = makeTempDir();
  int programs = 0;
  for (const std::string folder : {"examples", "examples/multi", "compiler/library", "tests/compiler_diagnostics"}) {
    const std::vector<std::string> names = refFilesIn(root + "/" + folder);
    ASSERT_FALSE(names.empty()) << folder;
    const std::string out = work + "/" + std::to_string(programs) + "-" + std::to_string(names.size());
    // The formatted files go to a folder of their own, under their own names, so that when they
    // are compiled below their includes find the formatted neighbours.
    ASSERT_EQ(std::system(("mkdir -p '" + out + "'").c_str()), 0);
    std::vector<std::string> laidOut;
    for (const std::string& name : names) {
      const std::string source = readFile(root + "/" + folder + "/" + name);
      const FormattedSource f = formatSource(source, name);
      // Only a file of the diagnostic programs may fail to parse; it is recorded in laidOut so the
      // compile pass skips it, while such a failure in any other folder stops the test.
      if (!f.ok()) {
        ASSERT_EQ(folder, std::string("tests/compiler_diagnostics")) << name << ": " << f.errors[0].text();
        laidOut.push_back(name);
        continue;
      }
      // The formatter must keep every token and be stable on its own output before the file is
      // written out for compiling.
      EXPECT_EQ(tokensOf(f.text), tokensOf(source)) << folder << "/" << name;
      EXPECT_EQ(formatted(f.text), f.text) << folder << "/" << name << " formatted twice";
      writeFile(out + "/" + name, f.text);
    }
    // A second pass, run only once every file of the folder has been written, since a program's
    // included files must already be laid out when it is compiled.
    for (const std::string& name : names) {
      if (std::find(laidOut.begin(), laidOut.end(), name) != laidOut.end()) continue;
      const std::string path = root + "/" + folder + "/" + name;
      const CompiledProgram before = compileSource(readFile(path), path, FileSourceReader());
      // Files that do not compile as they stand are skipped, so only those that do count toward
      // programs.
      if (!before.ok()) continue;  // a file of a program in several files, the library, a diagnostic's program
      const CompiledProgram after = compileSource(readFile(out + "/" + name), out + "/" + name, FileSourceReader());
      ASSERT_TRUE(after.ok()) << folder << "/" << name << ": " << after.errors[0].text();
      EXPECT_EQ(after.image, before.image) << folder << "/" << name;
      ++programs;
    }
  }
  // At least 10 programs must have been compiled and compared, so the test cannot pass while
  // skipping nearly every file.
  EXPECT_GE(programs, 10);
}

// The statuses asserted below: 0 when done, 1 for a file that is not formatted under --check or a
// source with errors, 2 for a wrong command line.
TEST(Format, CommandLineChecksAndRewrites) {
  const std::string dir = makeTempDir();
  const std::string messy = "$ENTRY Go {= <Print 'hi'>;}\n";
  const std::string tidy = "$ENTRY Go { = <Print 'hi'>; }\n";
  writeFile(dir + "/p.ref", messy);
  writeFile(dir + "/q.ref", tidy);
  writeFile(dir + "/bad.ref", "F { = <G ; }\n");

  CommandResult r = runIn(dir, REFCOMP_BINARY, "--format p.ref");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, tidy);

  // Only p.ref is named, since q.ref is already tidy, and --check leaves p.ref as it was.
  r = runIn(dir, REFCOMP_BINARY, "--format --check p.ref q.ref");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "refcomp: p.ref is not formatted\n");
  EXPECT_EQ(readFile(dir + "/p.ref"), messy);

  // -i rewrites both files in place; the following --check over both then passes, so the rewrite
  // is exactly the formatted text.
  r = runIn(dir, REFCOMP_BINARY, "--format -i p.ref q.ref");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir + "/p.ref"), tidy);
  EXPECT_EQ(runIn(dir, REFCOMP_BINARY, "--format --check p.ref q.ref").status, 0);

  // A source with errors is left as it is, its errors said.
  r = runIn(dir, REFCOMP_BINARY, "--format -i bad.ref");
  EXPECT_EQ(r.status, 1);
  // Column 7 is the '<' of the call left open.
  EXPECT_NE(r.err.find("bad.ref:1:7: error:"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir + "/bad.ref"), "F { = <G ; }\n");

  // A link stays a link; the file it leads to is laid out.
  writeFile(dir + "/m.ref", messy);
  // After -i through the link, m.ref holds the tidy text and test -L confirms l.ref is still a
  // symbolic link.
  ASSERT_EQ(runIn(dir, "ln", "-s m.ref l.ref").status, 0);
  EXPECT_EQ(runIn(dir, REFCOMP_BINARY, "--format -i l.ref").status, 0);
  EXPECT_EQ(readFile(dir + "/m.ref"), tidy);
  EXPECT_EQ(runIn(dir, "test", "-L l.ref").status, 0);

  // "-" reads the source from standard input and writes the layout to standard output.
  r = runIn(dir, REFCOMP_BINARY, "--format - <p.ref");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, tidy);

  // Each command must end with status 2 and a pointer to --help: -i with --check, two files
  // without -i or --check, no file, -o, and -i on standard input.
  for (const char* wrong : {"--format -i --check p.ref", "--format p.ref q.ref", "--format", "--format -o x p.ref",
                            "--format -i - <p.ref"}) {
    r = runIn(dir, REFCOMP_BINARY, wrong);
    EXPECT_EQ(r.status, 2) << wrong;
    EXPECT_NE(r.err.find("Try 'refcomp --help'"), std::string::npos) << wrong;
  }
}

}  // namespace
}  // namespace refrun::test
