// The refrun process as a host program sees it: parameters, files, exit
// status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace refrun::test {
namespace {

// 30 01 47 79 02 68 69 5A: function G builds 'h' 'i'.
const std::string kEightBytes("\x30\x01\x47\x79\x02\x68\x69\x5A", 8);


// Each test gets a fresh temporary directory from SetUp, so files written by one test never reach
// another. err is overwritten on every run(), so checks on it refer only to the latest run.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeTempDir(); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Runs refrun with the parameters; returns its exit status. Standard error
  // goes to `err`.
  int run(const std::vector<std::string>& params) {
    // Every parameter is wrapped in single quotes, so an empty parameter or one starting with a
    // space still reaches refrun as one argument of exactly that text, as the trace cases need.
    std::string cmd = std::string("cd '") + dir + "' && '" + REFRUN_BINARY + "'";
    for (const auto& p : params) cmd += " '" + p + "'";
    cmd += " 2>'" + path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    err = readFile(path("stderr"));
    // A run that ends by a signal gives -1, which can never match the expected status 0. Refusals
    // are still expected to exit with 0 and report only on standard error.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir;
  std::string err;
};

TEST_F(DriverTest, WholeRunWithAllSixParameters) {
  writeFile(path("prog"), kEightBytes);
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  // The six parameters are program, input, protocol, input 2, result and trace. The result file's
  // 104 NUL bytes come from the final view field: its first symbol is 'h', code 104, taken as the
  // result length over an area nothing was deposited into.
  EXPECT_EQ(run({"prog", "in", "prot", "in2", "res", "1"}), 0);
  EXPECT_EQ(readFile(path("prot")),
            cp866("\nS:1\nI: K /G/ .\nO: 'h' 'i'\n\nS:1 cc=0\nПЗ: 'h' 'i'\nКОП:\n"));
  EXPECT_EQ(readFile(path("res")), std::string(104, '\0'));
  EXPECT_EQ(err, "");
}

TEST_F(DriverTest, WithOnlyTheImageNothingIsWritten) {
  writeFile(path("prog"), kEightBytes);
  EXPECT_EQ(run({"prog"}), 0);
  EXPECT_FALSE(fileExists(path("prot")));
  EXPECT_FALSE(fileExists(path("res")));
}

TEST_F(DriverTest, NoParameterEndsAtOnce) { EXPECT_EQ(run({}), 0); }

TEST_F(DriverTest, RefusedImagesCreateNoProtocol) {
  struct Case {
    const char* name;
    std::string contents;
  };
  // This is 32501 bytes, one past the 32500 that ProgramOf32500BytesIsAccepted shows is still
  // taken.
  std::string tooLong = kEightBytes + std::string(32501 - kEightBytes.size(), '\0');
  const Case cases[] = {
      {"first byte '2'", std::string("2\x01G\x5A", 4)},
      {"empty file", ""},
      {"32501 bytes", tooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("prog"), c.contents);
    // A refused image still exits with 0. Only the nonempty standard error and the absence of the
    // protocol and result files show the refusal.
    EXPECT_EQ(run({"prog", "in", "prot", "in2", "res", "1"}), 0);
    EXPECT_FALSE(fileExists(path("prot")));
    EXPECT_FALSE(fileExists(path("res")));
    EXPECT_NE(err, "");
  }
  // A missing image is refused the same way, and the message names the path as given.
  EXPECT_EQ(run({"missing-image", "in", "prot"}), 0);
  EXPECT_FALSE(fileExists(path("prot")));
  EXPECT_NE(err.find("missing-image"), std::string::npos);
}

TEST_F(DriverTest, ProgramOf32500BytesIsAccepted) {
  writeFile(path("prog"), kEightBytes + std::string(32500 - kEightBytes.size(), '\0'));
  writeFile(path("in"), "");
  // With no trace parameter, a normal end still creates the protocol file.
  EXPECT_EQ(run({"prog", "in", "prot"}), 0);
  EXPECT_TRUE(fileExists(path("prot")));
  EXPECT_EQ(readFile(path("prot")), "");  // a normal end without tracing writes nothing
}

TEST_F(DriverTest, TraceParameterIsReadAsALeadingNumber) {
  writeFile(path("prog"), kEightBytes);
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  const std::string traced =
      cp866("\nS:1\nI: K /G/ .\nO: 'h' 'i'\n\nS:1 cc=0\nПЗ: 'h' 'i'\nКОП:\n");
  // Without tracing, only the closing lines are written: the step count with cc=0, the final view
  // field and the empty line after it.
  const std::string untraced = cp866("\nS:1 cc=0\nПЗ: 'h' 'i'\nКОП:\n");
  const std::pair<const char*, std::string> cases[] = {
      {"0", traced}, {"-7", traced}, {"abc", traced}, {"", traced},
      {" 1", traced}, {"1x", traced}, {"2", untraced}, {"99999999999", untraced},
  };
  // Per this table, a leading number of 1 or below traces, counting a missing number as 0 (as with
  // "abc", "" and "1x" read as 1). The numbers 2 and 99999999999 do not trace.
  for (const auto& [param, expected] : cases) {
    SCOPED_TRACE(param);
    EXPECT_EQ(run({"prog", "in", "prot", "in2", "res", param}), 0);
    EXPECT_EQ(readFile(path("prot")), expected);
  }
}

TEST_F(DriverTest, UnopenableInputOrProtocolStopsBeforeTheRun) {
  writeFile(path("prog"), kEightBytes);
  EXPECT_EQ(run({"prog", "no-such-input", "prot"}), 0);
  EXPECT_FALSE(fileExists(path("prot")));
  EXPECT_NE(err.find("no-such-input"), std::string::npos);

  writeFile(path("in"), "");
  EXPECT_EQ(run({"prog", "in", "no-dir/prot"}), 0);
  EXPECT_NE(err.find("no-dir/prot"), std::string::npos);

  // Input file 2 is opened before the run too. When it is missing, the result file is never
  // created.
  EXPECT_EQ(run({"prog", "in", "prot", "no-such-input-2", "res"}), 0);
  EXPECT_NE(err.find("no-such-input-2"), std::string::npos);
  EXPECT_FALSE(fileExists(path("res")));
}

TEST_F(DriverTest, UnopenableResultFileIsReportedAsAFailedWrite) {
  writeFile(path("prog"), kEightBytes);
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  // The run itself happens here. Only the final write fails, so the protocol ends with the
  // failed-write line and standard error names the path.
  EXPECT_EQ(run({"prog", "in", "prot", "in2", "no-dir/res"}), 0);
  EXPECT_EQ(readFile(path("prot")), cp866("\nошибка вывода"));
  EXPECT_NE(err.find("no-dir/res"), std::string::npos);
}

// A program whose final view field begins with the given symbol, after
// depositing 'A' 'B' 'C' 'D' at the start of the ResultArea.
std::string resultProgram(const std::string& first) {
  // Go calls D, the DepositBytes built-in, with the number 0 and the characters ABCD. The text in
  // first is spliced in as one instruction that builds the first symbol of the final view field,
  // so an empty first leaves the view field empty.
  const std::vector<uint8_t> image = assembleOrFail(R"(
Go:   SkipName "Go"
      OpenLabelledCall @D
      BuildSymbol TagNumber 0
      BuildChars "ABCD"
      CloseCall
)" + first + R"(
      EndStep
D:    CallBuiltin DepositBytes
)");
  return std::string(image.begin(), image.end());
}

TEST_F(DriverTest, ResultFileLengthComesFromTheFirstLinkOfTheViewField) {
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  // The first link gives the length: number 3 writes "ABC". Numbers 0 and -4 write nothing. A
  // character is taken by its code whatever its tag, so code 2 writes "AB".
  const std::pair<std::string, std::string> cases[] = {
      {" BuildSymbol TagNumber 3", "ABC"},
      {" BuildSymbol TagNumber 0", ""},
      {" BuildSymbol TagNumber -4", ""},
      {" BuildChars \"\\x02\"", "AB"},  // any tag: a character 2
      {"", ""},                          // empty view field
  };
  for (const auto& [first, expected] : cases) {
    SCOPED_TRACE(first);
    writeFile(path("prog"), resultProgram(first));
    EXPECT_EQ(run({"prog", "in", "prot", "in2", "res"}), 0);
    // The result file is created even when its length is zero.
    EXPECT_TRUE(fileExists(path("res")));
    EXPECT_EQ(readFile(path("res")), expected);
    EXPECT_EQ(readFile(path("prot")), "");
  }
}

// The number 2 is built before the deposit of "XY". When F fails, the stop is abnormal (cc=1), yet
// the result is still written with length 2, giving "XY".
TEST_F(DriverTest, ResultFileIsWrittenAfterAnAbnormalStopToo) {
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  // The step after the deposit fails: the view field begins with the
  // number 2 that was built before the failing call.
  const std::vector<uint8_t> image = assembleOrFail(R"(
Go:   SkipName "Go"
      BuildSymbol TagNumber 2
      OpenLabelledCall @D
      BuildSymbol TagNumber 0
      BuildChars "XY"
      CloseCall
      OpenLabelledCall @F
      CloseCall
      EndStep
D:    CallBuiltin DepositBytes
F:    Fail
)");
  writeFile(path("prog"), std::string(image.begin(), image.end()));
  EXPECT_EQ(run({"prog", "in", "prot", "in2", "res"}), 0);
  EXPECT_EQ(readFile(path("res")), "XY");
  EXPECT_NE(readFile(path("prot")).find("cc=1"), std::string::npos);
}

TEST_F(DriverTest, ResultLengthBeyondTheResultAreaWritesWhatExistsThenReportsTheError) {
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  const std::string prog = resultProgram(" BuildSymbol TagNumber 32000");
  writeFile(path("prog"), prog);
  EXPECT_EQ(run({"prog", "in", "prot", "in2", "res"}), 0);
  const std::string res = readFile(path("res"));
  // The area runs from its start to 2000 bytes short of 32760 past the image, so the file holds
  // 32760 - image size - 2000 bytes. The zeros after ABCD are the untouched rest of the area.
  ASSERT_EQ(res.size(), 32760u - prog.size() - 2000u);
  EXPECT_EQ(res.substr(0, 5), std::string("ABCD\0", 5));
  EXPECT_EQ(readFile(path("prot")), cp866("\nошибка вывода"));
  EXPECT_NE(err, "");
}

TEST_F(DriverTest, ResultFileOfAProgramWithoutResultArea) {
  // Programs of 30761 bytes and more have no ResultArea; the area's start
  // then lies past the image. The length 104 ('h') writes nothing and
  // reports the failed write.
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  // Both sizes are at least 30761, where 32760 - 30761 - 2000 = -1 leaves no area. The file is
  // still created, but stays empty.
  for (const size_t size : {31273u, 32500u}) {
    SCOPED_TRACE(size);
    writeFile(path("prog"), kEightBytes + std::string(size - kEightBytes.size(), '\0'));
    EXPECT_EQ(run({"prog", "in", "prot", "in2", "res"}), 0);
    EXPECT_TRUE(fileExists(path("res")));
    EXPECT_EQ(readFile(path("res")), "");
    EXPECT_EQ(readFile(path("prot")), cp866("\nошибка вывода"));
    EXPECT_EQ(err, "refrun: result length runs past the end of the result area\n");
  }
}

TEST_F(DriverTest, FailedProtocolWritesAreReportedOnceAndTheRunGoesOn) {
  writeFile(path("prog"), kEightBytes);
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  // Tracing makes many protocol writes to /dev/full. The failure appears once on standard error,
  // and the result file is still written.
  EXPECT_EQ(run({"prog", "in", "/dev/full", "in2", "res", "1"}), 0);
  EXPECT_EQ(err, "refrun: cannot write protocol file: /dev/full: No space left on device\n");
  EXPECT_EQ(readFile(path("res")), std::string(104, '\0'));
}

// Each case names an output that is the same file as an input or another output, directly, through
// "./" or through the symlink. The refusal comes before any file is opened for writing, so every
// file keeps its old contents.
TEST_F(DriverTest, AnOutputThatIsAlsoAnInputIsRefusedBeforeAnythingIsWritten) {
  writeFile(path("in2"), "second input");
  ASSERT_EQ(symlink("in2", path("link-to-in2").c_str()), 0);
  struct Case {
    std::vector<std::string> params;
    std::string message;
  };
  const Case cases[] = {
      {{"prog", "in", "prog"}, "refrun: the protocol file prog is the program file prog; nothing was run\n"},
      {{"prog", "in", "./in"}, "refrun: the protocol file ./in is the input file in; nothing was run\n"},
      {{"prog", "in", "prot", "in2", "link-to-in2"},
       "refrun: the result file link-to-in2 is the input file 2 in2; nothing was run\n"},
      {{"prog", "in", "prot", "in2", "prot"},
       "refrun: the result file prot is the protocol file prot; nothing was run\n"},
      {{"prog", "in", "prot", "in2", "prog"},
       "refrun: the result file prog is the program file prog; nothing was run\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    writeFile(path("prog"), kEightBytes);
    writeFile(path("in"), "input");
    writeFile(path("prot"), "old protocol");
    EXPECT_EQ(run(c.params), 0);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(readFile(path("prog")), kEightBytes);
    EXPECT_EQ(readFile(path("in")), "input");
    EXPECT_EQ(readFile(path("in2")), "second input");
    EXPECT_EQ(readFile(path("prot")), "old protocol");
  }
  // Devices may be named more than once.
  writeFile(path("prog"), kEightBytes);
  // Device files are exempt from the same-file check, so /dev/null can fill every slot.
  EXPECT_EQ(run({"prog", "/dev/null", "/dev/null", "/dev/null", "/dev/null", "1"}), 0);
  EXPECT_EQ(err, "");
}

TEST_F(DriverTest, AFailedReadIsNoEndOfFile) {
  // A directory opens but cannot be read, which gives the "Is a directory" error used throughout
  // this test.
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  // A program image that cannot be read: nothing run, nothing created.
  EXPECT_EQ(run({"dir", "in", "prot"}), 0);
  EXPECT_EQ(err, "refrun: cannot read program file: dir: Is a directory\n");
  EXPECT_FALSE(fileExists(path("prot")));

  // An input that cannot be read stops the run at the read, as a safety
  // stop, for the character reader and both line readers.
  writeFile(path("in"), "");
  const std::pair<std::string, std::vector<std::string>> readers[] = {
      {"ReadChar", {"prog", "dir", "prot"}},
      {"ReadLine", {"prog", "dir", "prot"}},
      {"ReadLine2", {"prog", "in", "prot", "dir"}},
  };
  for (const auto& [reader, params] : readers) {
    SCOPED_TRACE(reader);
    // The program's only call, made in step 2, is the reader under test. Its input is the
    // directory, either as the input file or, for ReadLine2, as input file 2.
    const std::vector<uint8_t> image = assembleOrFail(
        "Go: SkipName \"Go\"\n OpenLabelledCall @R\n CloseCall\n EndStep\nR: CallBuiltin " + reader +
        "\n");
    writeFile(path("prog"), std::string(image.begin(), image.end()));
    EXPECT_EQ(run(params), 0);
    // ReadLine2 reads input file 2 and names it differently in its message. The other two readers
    // read the second parameter.
    const std::string file = reader == "ReadLine2" ? "input file 2" : "the input file";
    EXPECT_EQ(err, "refrun: step 2: cannot read " + file + ": Is a directory\n");
    // Even without a trace parameter, the stop writes a protocol: a closing section with cc=1 and
    // then the failing step 2 with its call.
    EXPECT_EQ(readFile(path("prot")),
              cp866("\nS:1 cc=1\nПЗ: K %2%9% .\nКОП:\n\nS:2\nI: K %2%9% .\n"));
  }
}

}  // namespace
}  // namespace refrun::test
