// refcomp, refasm and refdis on inputs and outputs that go wrong: inputs
// that are no files or hold nothing, outputs that are the input, outputs
// that cannot be written, inputs far too large for an image and nesting
// deeper than a small stack would take by recursion. Each tool runs as a
// command, through sh, so that its exit status, its standard error and its
// peak memory are those of the real program.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace refrun::test {
namespace {

const std::string kRefcomp = REFCOMP_BINARY;
const std::string kRefasm = REFASM_BINARY;
const std::string kRefdis = REFDIS_BINARY;

struct Outcome {
  int status = -1;      // the exit status; -1 when killed by a signal
  std::string err;      // standard error
  long peakKbytes = 0;  // the largest resident set of the command
};

// Runs a shell command with standard error caught in a file.
Outcome sh(const std::string& command) {
  const std::string dir = makeTempDir();
  const std::string full = command + " 2>" + dir + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Outcome o;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
    ADD_FAILURE() << "cannot run " << command;
    return o;
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.err = readFile(dir + "/err");
  o.peakKbytes = usage.ru_maxrss;
  return o;
}


std::string reason(int error) { return std::strerror(error); }

constexpr const char* kGoodSource = "$ENTRY Go { = <Print 'hi'>; }\n";
constexpr const char* kGoodListing = "Go: SkipName \"Go\"\n    EndStep\n";

// ---- inputs that are no listing, image or source ----

TEST(ToolInputs, DirectoriesAndEmptyListingsAreErrorsAndWriteNothing) {
  const std::string dir = makeTempDir();
  const std::string in = dir + "/in";
  mkdir(in.c_str(), 0755);
  writeFile(dir + "/empty.lst", "");
  writeFile(dir + "/comments.lst", "; only a comment\n\n   \n");
  const std::string isDir = reason(EISDIR);
  struct Case {
    std::string command;
    std::string err;
    std::string output;  // must not exist afterwards
  } cases[] = {
      {kRefdis + " " + in + " >" + dir + "/dis.lst", "refdis: cannot read " + in + ": " + isDir + "\n", ""},
      {kRefasm + " " + in + " -o " + dir + "/dir.img", "refasm: cannot read " + in + ": " + isDir + "\n",
       dir + "/dir.img"},
      {kRefcomp + " " + in + " -o " + dir + "/dir.img", "refcomp: cannot read " + in + ": " + isDir + "\n",
       dir + "/dir.img"},
      {kRefasm + " " + dir + "/empty.lst",
       "refasm: " + dir + "/empty.lst: no instructions, and an image cannot be empty\n", dir + "/empty.img"},
      {kRefasm + " " + dir + "/comments.lst -o " + dir + "/comments.img",
       "refasm: " + dir + "/comments.lst: no instructions, and an image cannot be empty\n", dir + "/comments.img"},
  };
  for (const Case& c : cases) {
    const Outcome o = sh(c.command);
    EXPECT_EQ(o.status, 1) << c.command;
    EXPECT_EQ(o.err, c.err) << c.command;
    if (!c.output.empty()) {
      EXPECT_FALSE(fileExists(c.output)) << c.command;
    }
  }
  EXPECT_EQ(readFile(dir + "/dis.lst"), "");
}

// ---- an output that is an input ----

TEST(ToolOutputs, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/p.ref", kGoodSource);
  writeFile(dir + "/p.lst", kGoodListing);
  // The same file under another name is the same file.
  ASSERT_EQ(link((dir + "/p.ref").c_str(), (dir + "/linked.img").c_str()), 0);
  ASSERT_EQ(link((dir + "/p.lst").c_str(), (dir + "/q.lst").c_str()), 0);
  ASSERT_EQ(link((dir + "/p.lst").c_str(), (dir + "/q.img").c_str()), 0);
  struct Case {
    std::string command;
    std::string err;
  } cases[] = {
      {kRefcomp + " " + dir + "/p.ref -o " + dir + "/p.ref",
       "refcomp: " + dir + "/p.ref is the source itself; name another image with -o\n"},
      {kRefcomp + " " + dir + "/p.ref -o " + dir + "/linked.img --listing >/dev/null",
       "refcomp: " + dir + "/linked.img is the source itself; name another image with -o\n"},
      {kRefasm + " " + dir + "/p.lst -o " + dir + "/p.lst",
       "refasm: " + dir + "/p.lst is the listing itself; name another image with -o\n"},
      // Without -o the listing q.lst would go to q.img, which is p.lst.
      {kRefasm + " " + dir + "/q.lst",
       "refasm: " + dir + "/q.img is the listing itself; name another image with -o\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = sh(c.command);
    EXPECT_EQ(o.status, 1) << c.command;
    EXPECT_EQ(o.err, c.err) << c.command;
  }
  EXPECT_EQ(readFile(dir + "/p.ref"), kGoodSource);
  EXPECT_EQ(readFile(dir + "/p.lst"), kGoodListing);

  // Devices are no regular files: both tools may read and write through them.
  EXPECT_EQ(sh(kRefcomp + " " + dir + "/p.ref -o /dev/null").status, 0);
  EXPECT_EQ(sh(kRefasm + " /dev/stdin -o /dev/null <" + dir + "/p.lst").status, 0);
  EXPECT_EQ(sh(kRefcomp + " /dev/stdin -o /dev/stdout <" + dir + "/p.ref >" + dir + "/piped.img").status, 0);
  EXPECT_NE(readFile(dir + "/piped.img"), "");
}

// ---- outputs that cannot be written ----

TEST(ToolOutputs, AFullDeviceIsAWriteErrorForEveryOutput) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/p.ref", kGoodSource);
  writeFile(dir + "/p.lst", kGoodListing);
  writeFile(dir + "/p.img", "0\x02Go\x15");
  const std::string full = reason(ENOSPC);
  struct Case {
    std::string command;
    std::string err;
  } cases[] = {
      {kRefcomp + " " + dir + "/p.ref --listing >/dev/full", "refcomp: cannot write standard output: " + full + "\n"},
      {kRefcomp + " " + dir + "/p.ref -o /dev/full", "refcomp: cannot write /dev/full: " + full + "\n"},
      {kRefasm + " " + dir + "/p.lst -o /dev/full", "refasm: cannot write /dev/full: " + full + "\n"},
      {kRefdis + " " + dir + "/p.img >/dev/full", "refdis: cannot write standard output: " + full + "\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = sh(c.command);
    EXPECT_EQ(o.status, 1) << c.command;
    EXPECT_EQ(o.err, c.err) << c.command;
  }
  // A listing that is lost takes the image with it.
  const Outcome o = sh(kRefcomp + " " + dir + "/p.ref --listing -o " + dir + "/both.img >/dev/full");
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(fileExists(dir + "/both.img"));
}

// ---- inputs far larger than an image ----

// Peak memory allowed for a tool on an input of a few megabytes; the tools
// used to take hundreds of bytes per input byte. AddressSanitizer keeps
// freed memory in quarantine (up to 256 MB) and pads every block, so its
// builds are allowed more.
#if defined(REFRUN_SANITIZED)
constexpr long kModestKbytes = 400 * 1024;
#else
constexpr long kModestKbytes = 150 * 1024;
#endif

TEST(ToolLimits, ProgramsThatCannotFitStopEarlyInModestMemory) {
  const std::string dir = makeTempDir();
  const std::string literal = "$ENTRY Go { = '" + std::string(4000000, 'x') + "'; }\n";
  writeFile(dir + "/literal.ref", literal);
  Outcome o = sh(kRefcomp + " " + dir + "/literal.ref");
  EXPECT_EQ(o.status, 1);
  // The line of four million characters is shown around the place.
  EXPECT_EQ(o.err, dir + "/literal.ref:1:15: error: the program grows past the 32500 bytes refrun loads here; "
                         "compilation stopped\n"
                         "    1 | $ENTRY Go { = '" + std::string(105, 'x') + "...\n"
                         "      |               ^\n");
  EXPECT_LT(o.peakKbytes, kModestKbytes);
  EXPECT_FALSE(fileExists(dir + "/literal.img"));

  // Brackets that take no room in the image: four million closers in one
  // sentence, and two million lines that open brackets past the deepest
  // nesting (each line may start the next sentence).
  writeFile(dir + "/closers.ref", "$ENTRY Go { = " + std::string(4000000, ')') + "; }\n");
  o = sh(kRefcomp + " " + dir + "/closers.ref");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, dir + "/closers.ref:1:15: error: ')' without '('\n"
                         "    1 | $ENTRY Go { = " + std::string(106, ')') + "...\n"
                         "      |               ^\n");
  EXPECT_LT(o.peakKbytes, kModestKbytes);
  std::string lines = "$ENTRY Go { = ";
  for (int i = 0; i < 2000000; ++i) lines += "(\n";
  writeFile(dir + "/lines.ref", lines + "; }\n");
  o = sh(kRefcomp + " " + dir + "/lines.ref");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, dir + "/lines.ref:1001:1: error: brackets and calls nested more than 1000 deep\n"
                         " 1001 | (\n"
                         "      | ^\n");
  EXPECT_LT(o.peakKbytes, kModestKbytes);

  // More than a source may hold, whatever it holds.
  writeFile(dir + "/huge.ref", kGoodSource + std::string(4u << 20, ' '));
  o = sh(kRefcomp + " " + dir + "/huge.ref");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "refcomp: cannot read " + dir + "/huge.ref: longer than 4194304 bytes\n");

  // One line of a listing with millions of operands: an error, read in
  // memory of the order of the line itself.
  std::string line = "MatchEmpty";
  for (int i = 0; i < 3000000; ++i) line += " 1";
  writeFile(dir + "/wide.lst", line + "\n");
  o = sh(kRefasm + " " + dir + "/wide.lst");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, dir + "/wide.lst:1:1: error: wrong operand count for MatchEmpty: expected 0, got 3000000\n");
  EXPECT_LT(o.peakKbytes, kModestKbytes);

  // Assembling stops at the line that takes the image past its limit:
  // the bad line after it is never read.
  std::string tall;
  for (int i = 0; i < 40000; ++i) tall += "  .byte 1\n";
  writeFile(dir + "/tall.lst", tall + "  Bogus\n");
  o = sh(kRefasm + " " + dir + "/tall.lst");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, dir + "/tall.lst:32501:1: error: image over 32500 bytes (32501 bytes up to this line); the rest of the "
                         "listing is not assembled\n");
}

// Label definitions on one line each cost the same, however far along the
// line they stand: a line of a million of them is read in moments (the limit
// only keeps a relapse from hanging the suite; column counting that started
// from the line's first byte at each label took hours).
TEST(ToolLimits, ALineOfManyLabelsIsReadInOnePass) {
  const std::string dir = makeTempDir();
  constexpr int kLabels = 1000000;
  std::string same;
  std::string distinct;
  for (int i = 0; i < kLabels; ++i) {
    same += "a:";
    distinct += "l" + std::to_string(i) + ":";
  }
  std::string duplicates;
  for (int i = 1; i <= 100; ++i) {
    duplicates += dir + "/same.lst:1:" + std::to_string(2 * i + 1) + ": error: duplicate label 'a' (first defined on line 1)\n";
  }
  duplicates += dir + "/same.lst:1:1: error: more than 100 errors; the rest of the listing is not assembled\n";
  struct Case {
    const char* file;
    std::string text;
    int status;
    std::string err;
  } cases[] = {
      {"same.lst", same + " EndStep\n", 1, duplicates},
      {"distinct.lst", distinct + " EndStep\n", 0, ""},
      // Labels in front of a bad character still count.
      {"bad.lst", distinct + " ?\nEndStep\n", 1,
       dir + "/bad.lst:1:" + std::to_string(distinct.size() + 2) + ": error: unexpected character '?'\n"},
  };
  for (const Case& c : cases) {
    writeFile(dir + "/" + c.file, c.text);
    const Outcome o = sh("exec timeout 30 " + kRefasm + " " + dir + "/" + c.file + " -o " + dir + "/out.img");
    EXPECT_EQ(o.status, c.status) << c.file;
    EXPECT_EQ(o.err, c.err) << c.file;
  }
}

TEST(ToolLimits, ErrorsStopAfterAHundred) {
  const std::string dir = makeTempDir();
  // Characters that start no token, one error for each run of them.
  std::string lines;
  for (int line = 0; line < 5000; ++line) lines += "?\n";
  writeFile(dir + "/bad.ref", lines);
  Outcome o = sh(kRefcomp + " " + dir + "/bad.ref");
  EXPECT_EQ(o.status, 1);
  std::string expected;
  for (int line = 1; line <= 100; ++line) {
    const std::string n = std::to_string(line);
    expected += dir + "/bad.ref:" + n + ":1: error: unexpected character ?\n" + std::string(5 - n.size(), ' ') + n +
                " | ?\n      | ^\n";
  }
  expected += dir + "/bad.ref:101:1: error: more than 100 errors; compilation stopped here\n  101 | ?\n      | ^\n";
  EXPECT_EQ(o.err, expected);

  std::string listing;
  for (int i = 0; i < 5000; ++i) listing += "Bogus\n";
  writeFile(dir + "/bad.lst", listing);
  o = sh(kRefasm + " " + dir + "/bad.lst");
  EXPECT_EQ(o.status, 1);
  expected.clear();
  for (int i = 1; i <= 100; ++i) expected += dir + "/bad.lst:" + std::to_string(i) + ":1: error: unknown mnemonic 'Bogus'\n";
  expected += dir + "/bad.lst:101:1: error: more than 100 errors; the rest of the listing is not assembled\n";
  EXPECT_EQ(o.err, expected);
}

TEST(ToolLimits, RefdisReadsAtMostAMebibyteAndListsItInModestMemory) {
  const std::string dir = makeTempDir();
  const std::string over = dir + "/over.img";
  writeFile(over, std::string((1u << 20) + 1, '\0'));
  // /dev/zero never ends: it is refused once a mebibyte has been read. The
  // address space is bounded, where the sanitizers leave room for that, so
  // that reading it whole fails fast.
#ifdef REFRUN_SANITIZED
  const std::string bounded = "exec ";
#else
  const std::string bounded = "ulimit -v 400000; exec ";
#endif
  for (const std::string& file : {over, std::string("/dev/zero")}) {
    const Outcome o = sh(bounded + kRefdis + " " + file + " >" + dir + "/out");
    EXPECT_EQ(o.status, 1) << file;
    EXPECT_EQ(o.err, "refdis: cannot read " + file + ": longer than 1048576 bytes\n");
    EXPECT_EQ(readFile(dir + "/out"), "");
  }
  // A mebibyte of alternatives that resume at themselves, each followed by
  // a box declaration: a label, a note and a way into the element flow for
  // every three bytes, the most the listing keeps per input byte. Its
  // listing is some fifty times larger than the image, written as it is made.
  std::string worst;
  while (worst.size() + 3 <= (1u << 20)) worst += std::string("L\0" "1", 3);
  writeFile(dir + "/worst.img", worst);
  const Outcome o = sh(kRefdis + " " + dir + "/worst.img >" + dir + "/worst.lst");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "refdis: " + dir + "/worst.img: longer than 32500 bytes; refasm will not assemble the listing\n");
#ifndef REFRUN_SANITIZED
  // (AddressSanitizer holds on to freed memory, which the listing's lines
  // are, a quarter of a gigabyte of it.)
  EXPECT_LT(o.peakKbytes, kModestKbytes);
#endif
  const std::string listing = readFile(dir + "/worst.lst");
  EXPECT_EQ(listing.rfind("; program image of 1048575 bytes\n", 0), 0u);
  EXPECT_NE(listing.find("\nLFFFFC:\n    PushAlternative @LFFFFC              ; FFFFC  resumes at itself: a safety stop\n"
                         "    DeclareBox                           ; FFFFE\n"),
            std::string::npos);
}

#ifndef REFRUN_SANITIZED
TEST(ToolLimits, RunningOutOfMemoryIsAnError) {
  const std::string dir = makeTempDir();
  // A mebibyte of lone bytes cannot be listed in 30 MB of address space.
  writeFile(dir + "/big.img", std::string(1u << 20, '\xFF'));
  const Outcome o = sh("ulimit -v 30000; exec " + kRefdis + " " + dir + "/big.img >/dev/null");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "refdis: " + dir + "/big.img: longer than 32500 bytes; refasm will not assemble the listing\n" +
                       "refdis: out of memory listing " + dir + "/big.img\n");
}
#endif

// ---- nesting on a small stack ----

std::string nested(int depth) {
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    open += i % 2 ? "<F " : "(";
    close.insert(0, i % 2 ? ">" : ")");
  }
  return open + close;
}

TEST(ToolLimits, NestingAtTheLimitNeedsNoLargeStack) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/limit.ref", "$ENTRY Go { = " + nested(1000) + "; }\nF { e.1 = e.1; }\n");
  writeFile(dir + "/over.ref", "$ENTRY Go { = " + nested(1001) + "; }\nF { e.1 = e.1; }\n");
  writeFile(dir + "/pattern.ref", "$ENTRY Go { " + std::string(1000, '(') + std::string(1000, ')') + " = ; }\n");
  // 256 KiB of stack: a compiler that nested by recursion took several
  // hundred bytes for each level.
  const std::string small = "ulimit -s 256; exec " + kRefcomp + " ";
  Outcome o = sh(small + dir + "/limit.ref --listing -o " + dir + "/limit.img >" + dir + "/limit.lst");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(sh("ulimit -s 256; exec " + kRefasm + " " + dir + "/limit.lst -o " + dir + "/again.img").status, 0);
  EXPECT_EQ(readFile(dir + "/again.img"), readFile(dir + "/limit.img"));

  o = sh(small + dir + "/over.ref");
  EXPECT_EQ(o.status, 1);
  // The 1001st opening: after 500 "(" and 500 "<F " from column 15.
  EXPECT_EQ(o.err.rfind(dir + "/over.ref:1:2015: error: brackets and calls nested more than 1000 deep\n", 0), 0u)
      << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 3);

  o = sh(small + dir + "/pattern.ref");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind(dir + "/pattern.ref:1:13: error: this sentence needs ", 0), 0u) << o.err;
}

}  // namespace
}  // namespace refrun::test
