// Whole programs: every NAME.lst in tests/programs and in examples is
// assembled and run, and its protocol must equal NAME.expected byte for
// byte; and, unless it runs out of free memory or names its store, again in
// a larger store.
//
// The .expected files are UTF-8; their Cyrillic letters stand for code page
// 866 bytes. Optional files NAME.input and NAME.input2 are the input files.
// Lines of the listing that begin with ";!" set up the run and say how it
// must end (see run_directives.h).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "run_directives.h"
#include "test_support.h"

namespace refrun::test {
namespace {

// The listings of a folder, as paths without the ".lst".
std::vector<std::string> listingsIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".lst") {
        names.push_back(folder + "/" + name.substr(0, name.size() - 4));
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Program : public ::testing::TestWithParam<std::string> {};

TEST_P(Program, ProtocolMatches) {
  const std::string base = GetParam();
  const std::string listing = readFile(base + ".lst");
  ASSERT_FALSE(listing.empty());
  RunOptions options;
  options.input = readFile(base + ".input");
  options.input2 = readFile(base + ".input2");
  const RunDirectives d = readDirectives(listing);
  ASSERT_EQ(d.unknown, "") << "unknown directive";
  options.trace = d.trace;
  options.traceFrom = d.traceFrom;
  options.links = d.links;
  RunOutcome r = runListing(listing, options);
  EXPECT_EQ(r.protocol, cp866(readFile(base + ".expected")));
  EXPECT_EQ(r.completionCode, d.completionCode);
  if (d.stderrText.empty()) {
    EXPECT_EQ(r.diagnostics, "");
  } else {
    EXPECT_NE(r.diagnostics.find(d.stderrText), std::string::npos) << r.diagnostics;
  }
  // A larger store changes nothing but when free memory runs out: the free
  // list starts the same, only longer.
  if (d.links == kOrdinaryLinks && d.completionCode != 2) {
    options.links = 3 * kOrdinaryLinks;
    RunOutcome larger = runListing(listing, options);
    EXPECT_EQ(larger.protocol, r.protocol) << "in a store of " << options.links << " links";
    EXPECT_EQ(larger.diagnostics, r.diagnostics);
  }
}

std::string testName(const ::testing::TestParamInfo<std::string>& param) {
  std::string n = param.param.substr(param.param.rfind('/') + 1);
  for (char& c : n) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Listings, Program, ::testing::ValuesIn(listingsIn(REFRUN_TEST_PROGRAMS)),
                         testName);
INSTANTIATE_TEST_SUITE_P(Examples, Program, ::testing::ValuesIn(listingsIn(REFRUN_EXAMPLES)),
                         testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Program);

}  // namespace
}  // namespace refrun::test
