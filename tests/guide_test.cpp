// docs/guide.md shows listings and protocols of the examples. Each block
// that the guide marks with <!-- from examples/NAME --> must appear, line
// for line, in that file, whose program and protocol the example tests
// check; so the guide cannot drift from what refrun does.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace refrun::test {
namespace {

const std::string kRoot = std::string(REFRUN_EXAMPLES) + "/..";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Guide, EveryShownBlockIsPartOfItsExample) {
  const std::vector<std::string> guide = linesOf(readFile(kRoot + "/docs/guide.md"));
  ASSERT_FALSE(guide.empty());
  const std::string marker = "<!-- from ";
  int blocks = 0;
  for (size_t i = 0; i < guide.size(); ++i) {
    if (guide[i].rfind(marker, 0) != 0) continue;
    const std::string source = guide[i].substr(marker.size(), guide[i].find(" -->") - marker.size());
    ASSERT_LT(i + 1, guide.size());
    ASSERT_EQ(guide[i + 1], "```") << "no code block after the marker for " << source;
    std::vector<std::string> block;
    size_t j = i + 2;
    for (; j < guide.size() && guide[j] != "```"; ++j) block.push_back(guide[j]);
    ASSERT_LT(j, guide.size()) << "unclosed block from " << source;
    ASSERT_FALSE(block.empty()) << source;
    const std::vector<std::string> file = linesOf(readFile(kRoot + "/" + source));
    ASSERT_FALSE(file.empty()) << source << " is missing";
    EXPECT_NE(std::search(file.begin(), file.end(), block.begin(), block.end()), file.end())
        << "the block at line " << i + 2 << " of docs/guide.md is not in " << source;
    ++blocks;
  }
  EXPECT_GT(blocks, 0);
}

}  // namespace
}  // namespace refrun::test
