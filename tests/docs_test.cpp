// The documentation against what the programs do. docs/guide.md and the
// manual pages show listings, protocols and refdis output of the examples;
// each block marked
//   <!-- from examples/NAME -->      (Markdown)  or  .\" from examples/NAME
//   <!-- refdis examples/NAME.lst --> (Markdown)  or  .\" refdis examples/NAME.lst
//   <!-- refcomp examples/NAME.ref --> (Markdown)
// must appear, line for line, in that file (whose program and protocol the
// example tests check), in refdis's listing of it, or in the listing refcomp
// makes of it. The manual pages must
// also name every instruction, every built-in and every diagnostic line the
// sources can write.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "format/builtin_table.h"
#include "compiler/compiler.h"
#include "format/instructions.h"
#include "test_support.h"
#include "listing/listing.h"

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
  std::string kind;    // "from", "refdis" or "refcomp"
  std::string source;  // path from the project's root
  size_t line;
  std::vector<std::string> lines;
};

// "from PATH" or "refdis PATH" as a marker line of a document holds it.
bool parseMarker(const std::string& line, bool man, std::string& kind, std::string& source) {
  const std::string head = man ? ".\\\" " : "<!-- ";
  const std::string tail = man ? "" : " -->";
  if (line.rfind(head, 0) != 0 || !endsWith(line, tail)) return false;
  std::istringstream words(line.substr(head.size(), line.size() - head.size() - tail.size()));
  std::string rest;
  return (words >> kind >> source) && !(words >> rest) && (kind == "from" || kind == "refdis" || kind == "refcomp");
}

std::vector<Block> markedBlocks(const std::string& path) {
  const bool man = isManPage(path);
  const std::vector<std::string> doc = linesOf(readFile(kRoot + "/" + path));
  EXPECT_FALSE(doc.empty()) << path;
  const std::string open = man ? ".EX" : "```";
  const std::string close = man ? ".EE" : "```";
  std::vector<Block> blocks;
  for (size_t i = 0; i < doc.size(); ++i) {
    Block b{"", "", i + 1, {}};
    if (!parseMarker(doc[i], man, b.kind, b.source)) continue;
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
  for (const std::string doc : {"docs/guide.md", "docs/listing.md", "docs/compiler.md", "docs/hacking.md", "docs/man/refrun.1",
                                "docs/man/refasm.1", "docs/man/refdis.1", "docs/man/refcomp.1"}) {
    for (const Block& b : markedBlocks(doc)) {
      const std::string text = readFile(kRoot + "/" + b.source);
      ASSERT_FALSE(text.empty()) << doc << ":" << b.line << ": " << b.source << " is missing";
      const std::vector<std::string> whole = linesOf(b.kind == "from"     ? text
                                                     : b.kind == "refdis" ? disassemble(assembleOrFail(text))
                                                                          : compileSource(text, b.source).listing);
      EXPECT_NE(std::search(whole.begin(), whole.end(), b.lines.begin(), b.lines.end()), whole.end())
          << "the block after " << doc << ":" << b.line << " is not part of "
          << (b.kind == "from" ? "" : b.kind == "refdis" ? "refdis's listing of " : "refcomp's listing of ") << b.source;
      ++count;
    }
  }
  EXPECT_GE(count, 10);
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text holds the word with no letter, digit or '_' on either side.
bool hasWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !isWordChar(text[at - 1])) && (end == text.size() || !isWordChar(text[end]))) return true;
  }
  return false;
}

TEST(Docs, ManualPagesNameEveryInstructionAndBuiltin) {
  const std::string refasm = unroff(readFile(kRoot + "/docs/man/refasm.1"));
  for (const auto& ins : kInstructions) EXPECT_TRUE(hasWord(refasm, ins.name)) << ins.name;
  const std::string refrun = unroff(readFile(kRoot + "/docs/man/refrun.1"));
  for (const auto& b : kBuiltins) {
    const std::string entry = std::to_string(b.number) + " " + b.name;
    EXPECT_NE(refrun.find(entry), std::string::npos) << entry;
  }
}

// The literal pieces of a printf format, between its conversions.
std::vector<std::string> formatPieces(const std::string& format) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      pieces.back() += format[i];
    } else if (i + 1 < format.size() && format[i + 1] == '%') {
      pieces.back() += '%';
      ++i;
    } else {
      i = format.find_first_of("dsxXu", i);
      pieces.emplace_back();
    }
  }
  return pieces;
}

// A line holds a text the format can write: its pieces in order, each
// conversion standing for at least one character. Taking the first place
// each piece fits is enough to find a match when there is one.
bool lineFits(const std::string& line, const std::vector<std::string>& pieces) {
  size_t at = line.find(pieces[0]);
  if (at == std::string::npos) return false;
  at += pieces[0].size();
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (at >= line.size()) return false;
    at = line.find(pieces[i], at + 1);
    if (at == std::string::npos) return false;
    at += pieces[i].size();
  }
  return true;
}

// The format strings given to abort(), reject() and the driver's say()
// and sayWhy().
std::vector<std::string> diagnosticFormats(const std::string& source) {
  std::vector<std::string> formats;
  for (const std::string call : {"abort(", "reject(", "say(diagnostics,", "sayWhy(diagnostics,"}) {
    for (size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
      size_t i = source.find_first_not_of(" \t\n", at + call.size());
      if (i == std::string::npos || source[i] != '"') continue;
      std::string text;
      for (++i; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] == '\\') ++i;
        text += source[i];
      }
      formats.push_back(text);
    }
  }
  return formats;
}

// Every warning of the compiler, with its option, in compiler.md, in
// refcomp(1) and in refcomp's help.
TEST(Docs, RefcompWarningsAreDescribedEverywhere) {
  const std::string guide = readFile(kRoot + "/docs/compiler.md");
  const std::string page = unroff(readFile(kRoot + "/docs/man/refcomp.1"));
  const std::string help = readFile(kRoot + "/compiler/refcomp.cpp");
  for (const WarningInfo& w : kWarnings) {
    EXPECT_NE(guide.find(std::string("| `") + w.name + "` |"), std::string::npos) << w.name;
    EXPECT_NE(page.find(std::string(".B ") + w.name), std::string::npos) << w.name;
    EXPECT_TRUE(hasWord(help, w.name)) << w.name;
  }
  for (const char* option : {"-Wall", "-Wextra", "-Wno-", "-Werror", "--color=", "--no-color"}) {
    EXPECT_NE(guide.find(option), std::string::npos) << option;
    EXPECT_NE(page.find(option), std::string::npos) << option;
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

TEST(Docs, RefrunPageListsEveryDiagnostic) {
  const std::vector<std::string> page = linesOf(unroff(readFile(kRoot + "/docs/man/refrun.1")));
  ASSERT_FALSE(page.empty());
  std::vector<std::string> files;
  for (const char* folder : {"memory", "core", "builtins", "ops", "engine", "driver"}) {
    DIR* d = opendir((kRoot + "/" + folder).c_str());
    ASSERT_NE(d, nullptr) << folder;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (endsWith(name, ".h") || endsWith(name, ".cpp")) files.push_back(std::string(folder) + "/" + name);
    }
    closedir(d);
  }
  int found = 0;
  for (const std::string& file : files) {
    for (const std::string& format : diagnosticFormats(readFile(kRoot + "/" + file))) {
      const std::vector<std::string> pieces = formatPieces(format);
      EXPECT_TRUE(std::any_of(page.begin(), page.end(), [&](const std::string& line) { return lineFits(line, pieces); }))
          << file << ": \"" << format << "\"";
      ++found;
    }
  }
  EXPECT_GE(found, 40);
}

}  // namespace
}  // namespace refrun::test
