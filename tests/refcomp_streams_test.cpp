// refcomp on the standard streams: "-" as the source reads standard input,
// "-o -" writes the image on standard output. What goes with it: no map
// beside standard output, messages that name the source <stdin>, -o needed
// for an image, includes relative to the current folder, no image written
// to a terminal, and no output written over an input, whether a name or a
// standard stream leads to it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "test_support.h"

namespace refrun::test {
namespace {

constexpr const char* kSource = "$ENTRY Go { = <Print 'hi'>; }\n";
constexpr const char* kBad = "$ENTRY Go { = <Nowhere>; }\n";

std::string bytesOf(const std::vector<uint8_t>& image) { return std::string(image.begin(), image.end()); }

// The image and the map of a source compiled under a name.
struct Compiled {
  std::string image;
  std::string map;
  std::string listing;
};
Compiled compiled(const std::string& source, const std::string& name) {
  const CompiledProgram p = compileSource(source, name);
  for (const CompileError& e : p.errors) ADD_FAILURE() << e.text();
  return {bytesOf(p.image), p.sourceMap, p.listing};
}

CommandResult refcomp(const std::string& dir, const std::string& words) {
  return runIn(dir, REFCOMP_BINARY, words);
}

// The files a run may have left in its folder that no case writes.
const char* const kStrays[] = {"-", "-.img", "-.map", "p.img", "p.map", "<stdin>.img"};

TEST(RefcompStreams, SourceFromStandardInputImageToStandardOutput) {
  const Compiled fromStdin = compiled(kSource, "<stdin>");
  const Compiled fromFile = compiled(kSource, "p.ref");
  struct Case {
    const char* words;
    const char* image;  // the file that holds the image afterwards
    const Compiled& expected;
    bool map;  // out.map beside it
  } cases[] = {
      {"- -o out.img <p.ref", "out.img", fromStdin, true},
      {"p.ref -o - >piped", "piped", fromFile, false},
      {"- -o - <p.ref >piped", "piped", fromStdin, false},
      {"- -o - --no-map <p.ref >piped", "piped", fromStdin, false},
      {"- -o out.img --no-map <p.ref", "out.img", fromStdin, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string dir = makeTempDir();
    writeFile(dir + "/p.ref", kSource);
    const CommandResult r = refcomp(dir, c.words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir + "/" + c.image), c.expected.image);
    if (c.map) {
      EXPECT_EQ(readFile(dir + "/out.map"), c.expected.map);
      EXPECT_NE(c.expected.map.find("\t<stdin>\t"), std::string::npos) << c.expected.map;
    } else {
      EXPECT_FALSE(fileExists(dir + "/out.map"));
      EXPECT_FALSE(fileExists(dir + "/piped.map"));
    }
    for (const char* stray : kStrays) EXPECT_FALSE(fileExists(dir + "/" + stray)) << stray;
    EXPECT_EQ(readFile(dir + "/p.ref"), kSource);
  }

  // The listing alone needs no image name.
  const std::string dir = makeTempDir();
  writeFile(dir + "/p.ref", kSource);
  const CommandResult r = refcomp(dir, "- --listing <p.ref");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, fromStdin.listing);
  for (const char* stray : kStrays) EXPECT_FALSE(fileExists(dir + "/" + stray)) << stray;
}

// The source on standard input has no folder of its own: what it includes
// is found from the current folder, and named so in errors and the map.
TEST(RefcompStreams, StandardInputIncludesFromTheCurrentFolder) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  writeFile(dir + "/sub/main.ref", "$INCLUDE 'lib.ref';\n$ENTRY Go { = <Print <Lib>>; }\n");
  writeFile(dir + "/lib.ref", "Lib { = 'top'; }\n");
  writeFile(dir + "/sub/lib.ref", "Lib { = 'sub'; }\n");
  CommandResult r = refcomp(dir, "- -o out.img <sub/main.ref");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string image = readFile(dir + "/out.img");
  EXPECT_EQ(runImage(std::vector<uint8_t>(image.begin(), image.end())).protocol, "top\n");
  EXPECT_NE(readFile(dir + "/out.map").find("\tlib.ref\t1\t1\n"), std::string::npos);
  // By its name, the same file includes its neighbour.
  r = refcomp(dir, "sub/main.ref -o out.img");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string named = readFile(dir + "/out.img");
  EXPECT_EQ(runImage(std::vector<uint8_t>(named.begin(), named.end())).protocol, "sub\n");

  // Standard input is the file it is: a file that includes it back is a
  // cycle through <stdin>, not a second copy of its definitions.
  writeFile(dir + "/a.ref", "$INCLUDE 'b.ref';\n$ENTRY Go { = <B>; }\n");
  writeFile(dir + "/b.ref", "$INCLUDE 'a.ref';\nB { = ; }\n");
  r = refcomp(dir, "- -o out2.img <a.ref");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "b.ref:1:10: error: include cycle: <stdin> includes b.ref, which includes a.ref\n"
                   "    1 | $INCLUDE 'a.ref';\n"
                   "      |          ^\n");
  EXPECT_FALSE(fileExists(dir + "/out2.img"));
}

TEST(RefcompStreams, BadInputAndCommandLinesWriteNothing) {
  const std::string tryHelp = "Try 'refcomp --help' for more information.\n";
  struct Case {
    const char* words;
    int status;
    std::string err;
  } cases[] = {
      // An image next to standard input has no name.
      {"- <p.ref", 2, "refcomp: <stdin>: name the image with -o (-o - for standard output)\n" + tryHelp},
      {"- --no-map <p.ref", 2, "refcomp: <stdin>: name the image with -o (-o - for standard output)\n" + tryHelp},
      // The listing and the image cannot share standard output.
      {"p.ref --listing -o - >piped", 2,
       "refcomp: --listing and -o - would both write standard output\n" + tryHelp},
      {"- <bad.ref -o out.img", 1,
       "<stdin>:1:16: error: undefined name Nowhere\n"
       "    1 | $ENTRY Go { = <Nowhere>; }\n"
       "      |                ^~~~~~~\n"},
      {"- -o - <bad.ref >piped", 1,
       "<stdin>:1:16: error: undefined name Nowhere\n"
       "    1 | $ENTRY Go { = <Nowhere>; }\n"
       "      |                ^~~~~~~\n"},
      {"- -o out.img <&-", 1, "refcomp: cannot read <stdin>: " + std::string(std::strerror(EBADF)) + "\n"},
      {"- -o out.img <folder", 1, "refcomp: cannot read <stdin>: " + std::string(std::strerror(EISDIR)) + "\n"},
      {"- -o out.img </dev/zero", 1, "refcomp: cannot read <stdin>: longer than 4194304 bytes\n"},
      {"p.ref -o - >/dev/full", 1,
       "refcomp: cannot write standard output: " + std::string(std::strerror(ENOSPC)) + "\n"},
      {"p.ref -o - >&-", 1, "refcomp: cannot write standard output: " + std::string(std::strerror(EBADF)) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string dir = makeTempDir();
    writeFile(dir + "/p.ref", kSource);
    writeFile(dir + "/bad.ref", kBad);
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    const CommandResult r = refcomp(dir, c.words);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fileExists(dir + "/out.img"));
    EXPECT_FALSE(fileExists(dir + "/out.map"));
    EXPECT_EQ(readFile(dir + "/piped"), "");
    for (const char* stray : kStrays) EXPECT_FALSE(fileExists(dir + "/" + stray)) << stray;
    EXPECT_EQ(readFile(dir + "/p.ref"), kSource);
  }
}

// No output destroys an input, whether a name or a standard stream leads
// to either: standard input is the file it reads, standard output (opened
// to append, so the shell did not empty it) the file it writes.
TEST(RefcompStreams, NoOutputIsWrittenOverAnInputThroughAStandardStream) {
  struct Case {
    const char* words;
    const char* err;
  } cases[] = {
      {"- -o p.ref <p.ref", "refcomp: p.ref is the source itself; name another image with -o\n"},
      {"- -o linked.img <p.ref", "refcomp: linked.img is the source itself; name another image with -o\n"},
      // The map of out.img would be the file standard input reads.
      {"- -o out.img <out.map", "refcomp: out.map is the source itself; name another image with -o\n"},
      {"p.ref -o - >>p.ref", "refcomp: standard output is the source itself; name another image with -o\n"},
      {"- -o - <p.ref >>linked.img",
       "refcomp: standard output is the source itself; name another image with -o\n"},
      {"main.ref -o - >>lib.ref",
       "refcomp: standard output is the included source itself; name another image with -o\n"},
      {"- -o - <main.ref >>lib.ref",
       "refcomp: standard output is the included source itself; name another image with -o\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string dir = makeTempDir();
    writeFile(dir + "/p.ref", kSource);
    writeFile(dir + "/out.map", kSource);
    writeFile(dir + "/main.ref", "$INCLUDE 'lib.ref';\n$ENTRY Go { = <Lib>; }\n");
    writeFile(dir + "/lib.ref", "Lib { = ; }\n");
    ASSERT_EQ(::link((dir + "/p.ref").c_str(), (dir + "/linked.img").c_str()), 0);
    const CommandResult r = refcomp(dir, c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(dir + "/p.ref"), kSource);
    EXPECT_EQ(readFile(dir + "/out.map"), kSource);
    EXPECT_EQ(readFile(dir + "/lib.ref"), "Lib { = ; }\n");
    EXPECT_FALSE(fileExists(dir + "/out.img"));
  }
  // Standard output appended to another file, or a device, is no input.
  const std::string dir = makeTempDir();
  writeFile(dir + "/p.ref", kSource);
  EXPECT_EQ(refcomp(dir, "- -o - <p.ref >>other").status, 0);
  EXPECT_EQ(readFile(dir + "/other"), compiled(kSource, "<stdin>").image);
  EXPECT_EQ(refcomp(dir, "- -o - <p.ref >/dev/null").status, 0);
}

// Runs refcomp with its standard output on a pseudo-terminal; returns the
// exit status, and what reached the terminal and standard error.
struct TerminalRun {
  int status = -1;
  std::string screen;
  std::string err;
};
TerminalRun onATerminal(const std::string& dir, const std::vector<std::string>& words) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return run;
  }
  const std::string slaveName = ::ptsname(master);
  const std::string errFile = dir + "/.terminal-err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (slave < 0 || err < 0 || in < 0 || ::chdir(dir.c_str()) != 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(slave, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(REFCOMP_BINARY)};
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    ::execv(REFCOMP_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // What the child wrote waits on the master side; nothing blocks once
  // the child is gone.
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char chunk[4096];
  for (ssize_t n; (n = ::read(master, chunk, sizeof chunk)) > 0;) run.screen.append(chunk, static_cast<size_t>(n));
  ::close(master);
  run.err = readFile(errFile);
  return run;
}

TEST(RefcompStreams, AnImageIsNotWrittenToATerminal) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/p.ref", kSource);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"p.ref", "-o", "-"}, {"p.ref", "-o", "/dev/stdout"}}) {
    SCOPED_TRACE(words[2]);
    const TerminalRun run = onATerminal(dir, words);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "refcomp: " + std::string(words[2] == "-" ? "standard output" : "/dev/stdout") +
                           " is a terminal; an image is not written to one (redirect it, or name a file with -o)\n");
    EXPECT_EQ(run.screen, "");
  }
  // The listing is text, and goes to the terminal.
  const TerminalRun run = onATerminal(dir, {"p.ref", "--listing"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.screen.find("SkipName"), std::string::npos);
  EXPECT_FALSE(fileExists(dir + "/p.img"));
}

}  // namespace
}  // namespace refrun::test
