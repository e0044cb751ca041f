// The documentation against what the programs do. docs/guide.md and the
// manual pages show listings, protocols and refdis output of the examples;
// each block marked
//   <!-- from examples/NAME -->      (Markdown)  or  .\" from examples/NAME
//   <!-- refdis examples/NAME.lst --> (Markdown)  or  .\" refdis examples/NAME.lst
// must appear, line for line, in that file (whose program and protocol the
// example tests check) or in refdis's listing of it. The manual pages must
// also name every instruction, every built-in and every diagnostic line the
// sources can write.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/builtin_table.h"
#include "core/instructions.h"
#include "test_support.h"
#include "tools/listing.h"

namespace refrun::test {
namespace {

const std::string kRoot = std::string(REFRUN_EXAMPLES) + "/..";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The text a line of roff stands for, with font changes and escapes undone.
std::string unroff(std::string line) {
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) replaceAll(line, font, "");
  replaceAll(line, "\\&", "");
  replaceAll(line, "\\-", "-");
  replaceAll(line, "\\(aq", "'");
  replaceAll(line, "\\(dq", "\"");
  replaceAll(line, "\\e", "\\");
  return line;
}

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool isManPage(const std::string& path) { return endsWith(path, ".1"); }

// The blocks a document marks, with the line of each marker.
struct Block {
  std::string kind;    // "from" or "refdis"
  std::string source;  // path from the project's root
  size_t line;
  std::vector<std::string> lines;
};

std::vector<Block> markedBlocks(const std::string& path) {
  const bool man = isManPage(path);
  const std::vector<std::string> doc = linesOf(readFile(kRoot + "/" + path));
  EXPECT_FALSE(doc.empty()) << path;
  const std::regex marker(man ? R"(^\.\\" (from|refdis) (\S+)$)" : R"(^<!-- (from|refdis) (\S+) -->$)");
  const std::string open = man ? ".EX" : "```";
  const std::string close = man ? ".EE" : "```";
  std::vector<Block> blocks;
  for (size_t i = 0; i < doc.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(doc[i], m, marker)) continue;
    Block b{m[1], m[2], i + 1, {}};
    size_t j = i + 1;
    EXPECT_TRUE(j < doc.size() && doc[j] == open) << path << ":" << b.line << ": no block after the marker";
    for (++j; j < doc.size() && doc[j] != close; ++j) b.lines.push_back(man ? unroff(doc[j]) : doc[j]);
    EXPECT_LT(j, doc.size()) << path << ":" << b.line << ": the block is not closed";
    EXPECT_FALSE(b.lines.empty()) << path << ":" << b.line;
    blocks.push_back(std::move(b));
  }
  return blocks;
}

TEST(Docs, EveryMarkedBlockIsPartOfItsExample) {
  int count = 0;
  for (const std::string doc : {"docs/guide.md", "docs/listing.md", "docs/man/refrun.1", "docs/man/refasm.1",
                                "docs/man/refdis.1"}) {
    for (const Block& b : markedBlocks(doc)) {
      const std::string text = readFile(kRoot + "/" + b.source);
      ASSERT_FALSE(text.empty()) << doc << ":" << b.line << ": " << b.source << " is missing";
      const std::vector<std::string> whole = linesOf(b.kind == "from" ? text : disassemble(assembleOrFail(text)));
      EXPECT_NE(std::search(whole.begin(), whole.end(), b.lines.begin(), b.lines.end()), whole.end())
          << "the block after " << doc << ":" << b.line << " is not part of " << (b.kind == "from" ? "" : "refdis's listing of ")
          << b.source;
      ++count;
    }
  }
  EXPECT_GE(count, 10);
}

TEST(Docs, ManualPagesNameEveryInstructionAndBuiltin) {
  const std::string refasm = unroff(readFile(kRoot + "/docs/man/refasm.1"));
  for (const auto& ins : kInstructions) {
    EXPECT_TRUE(std::regex_search(refasm, std::regex(std::string("\\b") + ins.name + "\\b"))) << ins.name;
  }
  const std::string refrun = unroff(readFile(kRoot + "/docs/man/refrun.1"));
  for (const auto& b : kBuiltins) {
    const std::string entry = std::to_string(b.number) + " " + b.name;
    EXPECT_NE(refrun.find(entry), std::string::npos) << entry;
  }
}

// A printf format as a pattern: each conversion stands for any text.
std::string formatPattern(const std::string& format) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string escaped = std::regex_replace(format, special, "\\$&");
  return std::regex_replace(escaped, std::regex(R"(%[-+ #0-9]*(?:ll|l)?[dsxXu])"), ".+");
}

TEST(Docs, RefrunPageListsEveryDiagnostic) {
  const std::string page = unroff(readFile(kRoot + "/docs/man/refrun.1"));
  ASSERT_FALSE(page.empty());
  // The texts that abort(), reject() and the driver's say() are given.
  const std::regex call(R"((?:abort|reject|say\(diagnostics,)\(?\s*"((?:[^"\\]|\\.)*)\")");
  std::vector<std::string> files;
  for (const char* folder : {"core", "ops", "builtins", "driver", "memory"}) {
    DIR* d = opendir((kRoot + "/" + folder).c_str());
    ASSERT_NE(d, nullptr) << folder;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (endsWith(name, ".h") || endsWith(name, ".cpp")) {
        files.push_back(std::string(folder) + "/" + name);
      }
    }
    closedir(d);
  }
  int found = 0;
  for (const std::string& file : files) {
    const std::string source = readFile(kRoot + "/" + file);
    ASSERT_FALSE(source.empty()) << file;
    for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
      const std::string format = (*it)[1];
      EXPECT_TRUE(std::regex_search(page, std::regex(formatPattern(format)))) << file << ": \"" << format << "\"";
      ++found;
    }
  }
  EXPECT_GE(found, 40);
}

}  // namespace
}  // namespace refrun::test
