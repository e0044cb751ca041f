// The debugger's sessions: each tests/debugger/NAME.commands is a file of
// commands for an example, its first line saying which ("# refrun fib",
// "# refal fib"); the debugger's exact output is NAME.expected. The run's
// protocol under the debugger is the plain run's. Also --trace-calls.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "test_support.h"

namespace refrun::test {
namespace {

const std::string kSessions = std::string(REFRUN_TEST_PROGRAMS) + "/../debugger";
// A locale that says nothing of UTF-8: the debugger writes "->" and the
// program's characters as they are.
const std::string kPlainLocale = "env -u LC_ALL -u LC_CTYPE LANG=C ";

std::vector<std::string> sessions() {
  std::vector<std::string> names;
  if (DIR* d = opendir(kSessions.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 9 && name.substr(name.size() - 9) == ".commands") names.push_back(name.substr(0, name.size() - 9));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The example's image and map in dir, as refcomp writes them, and its
// input (empty when it has none).
void compileExample(const std::string& dir, const std::string& example) {
  const std::string source = readFile(std::string(REFRUN_EXAMPLES) + "/" + example + ".ref");
  const CompiledProgram p = compileSource(source, example + ".ref");
  ASSERT_TRUE(p.ok()) << example;
  writeFile(dir + "/" + example + ".img", std::string(p.image.begin(), p.image.end()));
  writeFile(dir + "/" + example + ".map", p.sourceMap);
  writeFile(dir + "/" + example + ".ref", source);
  writeFile(dir + "/in.txt", readFile(std::string(REFRUN_EXAMPLES) + "/" + example + ".input"));
}

class Session : public ::testing::TestWithParam<std::string> {};

TEST_P(Session, WritesWhatItShould) {
  const std::string commands = readFile(kSessions + "/" + GetParam() + ".commands");
  std::istringstream head(commands);
  std::string hash, tool, example;
  head >> hash >> tool >> example;
  ASSERT_EQ(hash, "#");
  const std::string dir = makeTempDir();
  compileExample(dir, example);
  writeFile(dir + "/commands", commands);
  CommandResult r;
  if (tool == "refrun") {
    r = runIn(dir, kPlainLocale + REFRUN_BINARY, "--debug " + example + ".img in.txt protocol.txt <commands");
    const CommandResult plain = runIn(dir, REFRUN_BINARY, example + ".img in.txt plain.txt");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(readFile(dir + "/protocol.txt"), readFile(dir + "/plain.txt"));
  } else {
    ASSERT_EQ(tool, "refal");
    r = runIn(dir, kPlainLocale + REFAL_BINARY, "--debug " + example + ".ref in.txt <commands");
  }
  EXPECT_EQ(r.out, readFile(kSessions + "/" + GetParam() + ".expected"));
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Debugger, Session, ::testing::ValuesIn(sessions()));

// One line on standard error for each step of the functions named; the
// protocol is the plain run's.
TEST(TraceCalls, OneLinePerStepOfTheFunctionsNamed) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/fact.ref",
            "$ENTRY Go { = <Print <Digits <Fact 3>>>; }\n"
            "Fact {\n"
            "  0 = 1;\n"
            "  s.n = <Mul s.n <Fact <Sub s.n 1>>>;\n"
            "}\n");
  ASSERT_EQ(runIn(dir, REFCOMP_BINARY, "fact.ref").status, 0);
  const CommandResult traced = runIn(dir, kPlainLocale + REFRUN_BINARY, "--trace-calls=Fact,Mul fact.img /dev/null out.txt");
  EXPECT_EQ(traced.err,
            "2  Fact (fact.ref:4)  <Fact 3>  ->  <Mul 3 <Fact <Sub 3 1>>>\n"
            "4  Fact (fact.ref:4)  <Fact 2>  ->  <Mul 2 <Fact <Sub 2 1>>>\n"
            "6  Fact (fact.ref:4)  <Fact 1>  ->  <Mul 1 <Fact <Sub 1 1>>>\n"
            "8  Fact (fact.ref:3)  <Fact 0>  ->  1\n"
            "9  Mul  <Mul 1 1>  ->  1\n"
            "10  Mul  <Mul 2 1>  ->  2\n"
            "11  Mul  <Mul 3 2>  ->  6\n");
  EXPECT_EQ(readFile(dir + "/out.txt"), "6\n");
  // Under refal, with the program's protocol on standard output as ever.
  const CommandResult refal = runIn(dir, kPlainLocale + REFAL_BINARY, "--trace-calls=Fact fact.ref");
  EXPECT_EQ(refal.out, "6\n");
  EXPECT_EQ(refal.err.substr(0, refal.err.find('\n')), "2  Fact (fact.ref:4)  <Fact 3>  ->  <Mul 3 <Fact <Sub 3 1>>>");
}

// What the debugger cannot take: the program reading standard input,
// which has its commands, and a profile, which would count the steps made
// again after going back twice. Nothing is run.
TEST(Debugger, RefusesWhatCannotGoWithIt) {
  const std::string dir = makeTempDir();
  compileExample(dir, "fib");
  struct Case {
    std::string command;
    std::string err;
    int status;
  } cases[] = {
      {std::string(REFRUN_BINARY) + " --debug fib.img - out.txt",
       "refrun: --debug reads its commands from standard input; the program cannot read it too\n", 2},
      {std::string(REFRUN_BINARY) + " --debug --profile fib.img in.txt out.txt",
       "refrun: --profile and --debug do not go together\nTry 'refrun --help' for more information.\n", 2},
      {std::string(REFAL_BINARY) + " --debug fib.ref -", "refal: --debug reads its commands from standard input; the program cannot read it too\n", 2},
      {std::string(REFAL_BINARY) + " --debug --profile fib.ref", "refal: --profile and --debug do not go together\n", 2},
  };
  for (const Case& c : cases) {
    const CommandResult r = runIn(dir, c.command, "");
    EXPECT_EQ(r.status, c.status) << c.command;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.command;
    EXPECT_EQ(r.out, "") << c.command;
    EXPECT_FALSE(fileExists(dir + "/out.txt")) << c.command;
  }
}

// The example program of docs/hacking.md runs as it says.
TEST(StepperExample, PrintsTheStepsOfAFunction) {
  const std::string dir = makeTempDir();
  compileExample(dir, "fib");
  const CommandResult r = runIn(dir, STEPPER_EXAMPLE_BINARY, "fib.img fib.map Fib");
  EXPECT_EQ(r.status, 0);
  // Fib is first called in step 6, for F(0); its one sentence is on line 13.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "6  line 13  0  ->  <Loop 0 0 1>");
  EXPECT_NE(r.out.find("\nF(0) = 0\nF(1) = 1\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace refrun::test
