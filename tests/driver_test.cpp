// The refrun process as a host program sees it: parameters, files, exit
// status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace refrun::test {
namespace {

// 30 01 47 79 02 68 69 5A: function G builds 'h' 'i'.
const std::string kEightBytes("\x30\x01\x47\x79\x02\x68\x69\x5A", 8);

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeTempDir(); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Runs refrun with the parameters; returns its exit status. Standard error
  // goes to `err`.
  int run(const std::vector<std::string>& params) {
    std::string cmd = std::string("cd '") + dir + "' && '" + REFRUN_BINARY + "'";
    for (const auto& p : params) cmd += " '" + p + "'";
    cmd += " 2>'" + path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    err = readFile(path("stderr"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir;
  std::string err;
};

TEST_F(DriverTest, WholeRunWithAllSixParameters) {
  writeFile(path("prog"), kEightBytes);
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  EXPECT_EQ(run({"prog", "in", "prot", "in2", "res", "1"}), 0);
  EXPECT_EQ(readFile(path("prot")),
            cp866("\nS:1\nI: K /G/ .\nO: 'h' 'i'\n\nS:1 cc=0\nПЗ: 'h' 'i'\nКОП:\n"));
  EXPECT_EQ(readFile(path("res")), std::string(104, '\0'));
  EXPECT_EQ(err, "");
}

TEST_F(DriverTest, WithOnlyTheImageNothingIsWritten) {
  writeFile(path("prog"), kEightBytes);
  EXPECT_EQ(run({"prog"}), 0);
  EXPECT_FALSE(exists(path("prot")));
  EXPECT_FALSE(exists(path("res")));
}

TEST_F(DriverTest, NoParameterEndsAtOnce) { EXPECT_EQ(run({}), 0); }

TEST_F(DriverTest, RefusedImagesCreateNoProtocol) {
  struct Case {
    const char* name;
    std::string contents;
  };
  std::string tooLong = kEightBytes + std::string(32501 - kEightBytes.size(), '\0');
  const Case cases[] = {
      {"first byte '2'", std::string("2\x01G\x5A", 4)},
      {"empty file", ""},
      {"32501 bytes", tooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("prog"), c.contents);
    EXPECT_EQ(run({"prog", "in", "prot", "in2", "res", "1"}), 0);
    EXPECT_FALSE(exists(path("prot")));
    EXPECT_FALSE(exists(path("res")));
    EXPECT_NE(err, "");
  }
  EXPECT_EQ(run({"missing-image", "in", "prot"}), 0);
  EXPECT_FALSE(exists(path("prot")));
  EXPECT_NE(err.find("missing-image"), std::string::npos);
}

TEST_F(DriverTest, ProgramOf32500BytesIsAccepted) {
  writeFile(path("prog"), kEightBytes + std::string(32500 - kEightBytes.size(), '\0'));
  writeFile(path("in"), "");
  EXPECT_EQ(run({"prog", "in", "prot"}), 0);
  EXPECT_TRUE(exists(path("prot")));
  EXPECT_EQ(readFile(path("prot")), "");  // a normal end without tracing writes nothing
}

TEST_F(DriverTest, TraceParameterIsReadAsALeadingNumber) {
  writeFile(path("prog"), kEightBytes);
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  const std::string traced =
      cp866("\nS:1\nI: K /G/ .\nO: 'h' 'i'\n\nS:1 cc=0\nПЗ: 'h' 'i'\nКОП:\n");
  const std::string untraced = cp866("\nS:1 cc=0\nПЗ: 'h' 'i'\nКОП:\n");
  const std::pair<const char*, std::string> cases[] = {
      {"0", traced}, {"-7", traced}, {"abc", traced}, {"", traced},
      {" 1", traced}, {"1x", traced}, {"2", untraced}, {"99999999999", untraced},
  };
  for (const auto& [param, expected] : cases) {
    SCOPED_TRACE(param);
    EXPECT_EQ(run({"prog", "in", "prot", "in2", "res", param}), 0);
    EXPECT_EQ(readFile(path("prot")), expected);
  }
}

TEST_F(DriverTest, UnopenableInputOrProtocolStopsBeforeTheRun) {
  writeFile(path("prog"), kEightBytes);
  EXPECT_EQ(run({"prog", "no-such-input", "prot"}), 0);
  EXPECT_FALSE(exists(path("prot")));
  EXPECT_NE(err.find("no-such-input"), std::string::npos);

  writeFile(path("in"), "");
  EXPECT_EQ(run({"prog", "in", "no-dir/prot"}), 0);
  EXPECT_NE(err.find("no-dir/prot"), std::string::npos);

  EXPECT_EQ(run({"prog", "in", "prot", "no-such-input-2", "res"}), 0);
  EXPECT_NE(err.find("no-such-input-2"), std::string::npos);
  EXPECT_FALSE(exists(path("res")));
}

TEST_F(DriverTest, UnopenableResultFileIsReportedAsAFailedWrite) {
  writeFile(path("prog"), kEightBytes);
  writeFile(path("in"), "");
  writeFile(path("in2"), "");
  EXPECT_EQ(run({"prog", "in", "prot", "in2", "no-dir/res"}), 0);
  EXPECT_EQ(readFile(path("prot")), cp866("\nошибка вывода"));
  EXPECT_NE(err.find("no-dir/res"), std::string::npos);
}

// A program whose final view field begins with the given symbol, after
// depositing 'A' 'B' 'C' 'D' at the start of the ResultArea.
std::string resultProgram(const std::string& first) {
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
    EXPECT_TRUE(exists(path("res")));
    EXPECT_EQ(readFile(path("res")), expected);
    EXPECT_EQ(readFile(path("prot")), "");
  }
}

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
  ASSERT_EQ(res.size(), 32760u - prog.size() - 2000u);
  EXPECT_EQ(res.substr(0, 5), std::string("ABCD\0", 5));
  EXPECT_EQ(readFile(path("prot")), cp866("\nошибка вывода"));
  EXPECT_NE(err, "");
}

}  // namespace
}  // namespace refrun::test
