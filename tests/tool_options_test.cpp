// The command lines of refcomp, refasm and refdis: --help, -h and --version
// answer on standard output with status 0 and do no work; a command line
// of the wrong form gets the usage line, or what is wrong with it, and a
// pointer to --help on standard error, with status 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace refrun::test {
namespace {


enum class Expect { Help, Version, Usage };

std::string tryHelp(const std::string& tool) { return "Try '" + tool + " --help' for more information.\n"; }

TEST(ToolOptions, HelpVersionAndUsageErrors) {
  struct Tool {
    const char* name;
    std::string binary;
    const char* input;    // a good input in the test's folder
    const char* usage;    // the usage line
  };
  const Tool tools[] = {
      {"refcomp", REFCOMP_BINARY, "p.ref", "usage: refcomp SOURCE [-o IMAGE] [--listing]\n"},
      {"refasm", REFASM_BINARY, "p.lst", "usage: refasm LISTING [-o IMAGE]\n"},
      {"refdis", REFDIS_BINARY, "p.bin", "usage: refdis IMAGE\n"},
  };
  struct Case {
    const char* words;  // INPUT stands for the tool's good input
    Expect expect;
  };
  const Case cases[] = {
      {"--help", Expect::Help},
      {"-h", Expect::Help},
      {"--version", Expect::Version},
      {"INPUT --help", Expect::Help},        // asked for with an input: nothing else is done
      {"--version INPUT", Expect::Version},
      {"--help --version", Expect::Help},
      {"", Expect::Usage},                   // no input
      {"--bogus INPUT", Expect::Usage},      // an unknown option
      {"-x", Expect::Usage},
      {"INPUT INPUT", Expect::Usage},        // two inputs
  };
  for (const Tool& tool : tools) {
    for (const Case& c : cases) {
      const std::string dir = makeTempDir();
      writeFile(dir + "/p.ref", "$ENTRY Go { = <Print 'hi'>; }\n");
      writeFile(dir + "/p.lst", "Go: SkipName \"Go\"\n    EndStep\n");
      writeFile(dir + "/p.bin", "\x3B");
      std::string words = c.words;
      for (size_t at; (at = words.find("INPUT")) != std::string::npos;) words.replace(at, 5, tool.input);
      const CommandResult a = runIn(dir, tool.binary, words);
      const std::string what = std::string(tool.name) + " " + words;
      switch (c.expect) {
        case Expect::Help:
          EXPECT_EQ(a.status, 0) << what;
          EXPECT_EQ(a.out.rfind(tool.usage, 0), 0u) << what << " printed\n" << a.out;
          EXPECT_NE(a.out.find("--version"), std::string::npos) << what;
          EXPECT_EQ(a.err, "") << what;
          break;
        case Expect::Version:
          EXPECT_EQ(a.status, 0) << what;
          EXPECT_EQ(a.out, std::string(tool.name) + " " + REFRUN_VERSION + "\n") << what;
          EXPECT_EQ(a.err, "") << what;
          break;
        case Expect::Usage:
          EXPECT_EQ(a.status, 2) << what;
          EXPECT_EQ(a.out, "") << what;
          EXPECT_EQ(a.err, tool.usage + tryHelp(tool.name)) << what;
          break;
      }
      // Neither answer nor refusal compiles or assembles anything.
      EXPECT_FALSE(fileExists(dir + "/p.img")) << what;
    }
  }
}

TEST(ToolOptions, TheOperandOfMinusOIsNoOption) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/p.lst", "Go: SkipName \"Go\"\n    EndStep\n");
  CommandResult a = runIn(dir, REFASM_BINARY, "p.lst -o --version");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, "");
  EXPECT_TRUE(fileExists(dir + "/--version"));
  a = runIn(dir, REFCOMP_BINARY, "-o -h");
  EXPECT_EQ(a.status, 2);
  EXPECT_EQ(a.err, "usage: refcomp SOURCE [-o IMAGE] [--listing]\n" + tryHelp("refcomp"));
}

// The wrong command lines that say what is wrong instead of the usage line
// point at --help all the same, and write nothing.
TEST(ToolOptions, EveryWrongCommandLinePointsAtTheHelp) {
  struct Case {
    std::string binary;
    const char* tool;
    const char* words;
    const char* first;  // the start of the first line
  } cases[] = {
      {REFCOMP_BINARY, "refcomp", "p.ref -Wbogus", "refcomp: unknown warning option -Wbogus (known: -Wall,"},
      {REFCOMP_BINARY, "refcomp", "p.ref --color=sometimes", "usage: refcomp SOURCE"},
      {REFCOMP_BINARY, "refcomp", "p.ref -o out.map", "refcomp: out.map: the map would be the image itself;"},
      {REFCOMP_BINARY, "refcomp", "p.img", "refcomp: p.img: name the image with -o\n"},
      {REFASM_BINARY, "refasm", "p.img", "refasm: p.img: name the image with -o\n"},
      {REFASM_BINARY, "refasm", "p.lst -o", "usage: refasm LISTING"},
      {REFDIS_BINARY, "refdis", "p.img p.img", "usage: refdis IMAGE\n"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.tool) + " " + c.words;
    const std::string dir = makeTempDir();
    writeFile(dir + "/p.ref", "$ENTRY Go { = <Print 'hi'>; }\n");
    writeFile(dir + "/p.lst", "Go: SkipName \"Go\"\n    EndStep\n");
    writeFile(dir + "/p.img", "$ENTRY Go { = ; }\n");
    const CommandResult a = runIn(dir, c.binary, c.words);
    EXPECT_EQ(a.status, 2) << what;
    EXPECT_EQ(a.out, "") << what;
    EXPECT_EQ(a.err.rfind(c.first, 0), 0u) << what << " said\n" << a.err;
    // Two lines: what is wrong, then the pointer.
    const size_t end = a.err.find('\n');
    EXPECT_EQ(end == std::string::npos ? "" : a.err.substr(end + 1), tryHelp(c.tool)) << what;
    EXPECT_FALSE(fileExists(dir + "/p.map")) << what;
    EXPECT_FALSE(fileExists(dir + "/out.map")) << what;
    EXPECT_EQ(readFile(dir + "/p.img"), "$ENTRY Go { = ; }\n") << what;
  }
}

TEST(ToolOptions, AHelpThatCannotBeWrittenIsAnError) {
  for (const std::string tool : {REFCOMP_BINARY, REFASM_BINARY, REFDIS_BINARY}) {
    const int raw = std::system((tool + " --help >/dev/full 2>/dev/null").c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << tool;
  }
}

}  // namespace
}  // namespace refrun::test
