// The source map refcomp writes beside an image: the exact text for small
// programs, worked out from the instructions' lengths; how it fits the
// image of every example; and the refcomp command: where the map goes, when
// none is written and its write failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "format/instructions.h"
#include "test_support.h"
#include "listing/listing.h"

namespace refrun::test {
namespace {

std::string compiledMap(const std::string& source, const std::string& file) {
  const CompiledProgram p = compileSource(source, file);
  for (const CompileError& e : p.errors) ADD_FAILURE() << e.text();
  return p.sourceMap;
}

// Two functions of two sentences each. Lengths: a name header 2 + the name,
// PushAlternative 2, MatchCharsLeft and BuildChars 2 + the characters,
// OpenLabelledCall 3, CopySymbol and Transplant 2, every other instruction
// here 1.
constexpr const char* kTwoFunctions =
    "$ENTRY Go {\n"
    "  'a' = <Twice 'b'>;\n"
    "  e.x = ;\n"
    "}\n"
    "Twice {\n"
    "  s.c = s.c s.c;\n"
    "  e.y = e.y;\n"
    "}\n";

TEST(SourceMap, NamesWhereEachFunctionAndSentenceStarts) {
  // Go at 0, its header 4 bytes. Sentence 1 at 4: PushAlternative,
  // MatchCharsLeft "a", MatchEmpty, OpenLabelledCall, BuildChars "b",
  // CloseCall, EndStep: 14 bytes. Sentence 2 at 18: EndStep alone (e.x,
  // used nowhere, is not looked at, so no element holds it and the map
  // gives it no variable line). Twice at 19, its header 7 bytes.
  // Sentence 1 at 26: PushAlternative, MatchSymbolVarLeft, MatchEmpty,
  // CopySymbol twice, EndStep: 9 bytes. Sentence 2 at 35: MatchRest,
  // MarkTransplant, Transplant, EndStep: 5 bytes, to the end of the image
  // at 40. The call of Twice opens at 10, where its '<' stands. Each
  // sentence's text follows it, then its variables with the element holding
  // each (elements 0-2 are the call's; an expression's pair ends at 4, a
  // symbol is element 3).
  EXPECT_EQ(compiledMap(kTwoFunctions, "dir/two.ref"),
            "refrun-map\t1\t40\n"
            "function\tGo\t0\t19\tdir/two.ref\t1\t8\n"
            "sentence\tGo\t4\tdir/two.ref\t2\t3\n"
            "sentence-text\tGo\t4\t'a' = <Twice 'b'>\n"
            "call\tTwice\t10\tdir/two.ref\t2\t9\n"
            "sentence\tGo\t18\tdir/two.ref\t3\t3\n"
            "sentence-text\tGo\t18\te.x =\n"
            "function\tTwice\t19\t40\tdir/two.ref\t5\t1\n"
            "sentence\tTwice\t26\tdir/two.ref\t6\t3\n"
            "sentence-text\tTwice\t26\ts.c = s.c s.c\n"
            "variable\ts.c\t26\tdir/two.ref\t6\t3\t3\n"
            "sentence\tTwice\t35\tdir/two.ref\t7\t3\n"
            "sentence-text\tTwice\t35\te.y = e.y\n"
            "variable\te.y\t35\tdir/two.ref\t7\t3\t4\n");
}

TEST(SourceMap, BoxesPlainNamesEmptyFunctionsAndBuiltins) {
  // With a box the entry's name header and the declaration come first:
  // SkipName "Go" 4, DeclareBox 1, then the box B at 5 (header 3,
  // ExchangeBox 3) and Go's own code at 11: header 4, MatchEmpty,
  // OpenLabelledCall F, CloseCall, OpenLabelledCall Add, BuildSymbol 3 and
  // 4 (4 bytes each), CloseCall, EndStep to 33. F at 33: header 3,
  // MatchEmpty, OpenLabelledCall, two BuildSymbol, CloseCall, EndStep to
  // 50. E at 50: header 3, Fail. The plain name L at 54: header 3, Fail.
  // The stub of Add at 58: header 5, CallBuiltin 2, to 65. Add is named
  // first in F, compiled after Go. A file name's tab cannot stand in a
  // field. The calls open at 16 and 20 in Go, 37 in F.
  EXPECT_EQ(compiledMap("F { = <Add 1 2>; }\n"
                        "$BOX B;\n"
                        "$LABEL L;\n"
                        "$ENTRY Go { = <F> <Add 3 4>; }\n"
                        "E { }\n",
                        "a\tb.ref"),
            "refrun-map\t1\t65\n"
            "box\tB\t5\ta?b.ref\t2\t6\n"
            "function\tGo\t11\t33\ta?b.ref\t4\t8\n"
            "sentence\tGo\t15\ta?b.ref\t4\t13\n"
            "sentence-text\tGo\t15\t= <F> <Add 3 4>\n"
            "call\tF\t16\ta?b.ref\t4\t15\n"
            "call\tAdd\t20\ta?b.ref\t4\t19\n"
            "function\tF\t33\t50\ta?b.ref\t1\t1\n"
            "sentence\tF\t36\ta?b.ref\t1\t5\n"
            "sentence-text\tF\t36\t= <Add 1 2>\n"
            "call\tAdd\t37\ta?b.ref\t1\t7\n"
            "function\tE\t50\t54\ta?b.ref\t5\t1\n"
            "label\tL\t54\ta?b.ref\t3\t8\n"
            "function\tAdd\t58\t65\ta?b.ref\t1\t8\n");
}

TEST(SourceMap, NoMapForAProgramWithErrors) {
  EXPECT_EQ(compileSource("$ENTRY Go { = <Nowhere>; }\n").sourceMap, "");
}

TEST(SourceMap, AssemblerGivesTheOffsetOfEveryLineWhenAsked) {
  const std::string listing =
      "; a comment\n"
      "Go:\n"
      "  SkipName \"Go\"\n"
      "\n"
      "  PushAlternative @next\n"
      "next: EndStep\n";
  EXPECT_EQ(assemble(listing, "p.lst", true).lineOffsets, (std::vector<uint32_t>{0, 0, 0, 4, 4, 6}));
  EXPECT_TRUE(assemble(listing, "p.lst").lineOffsets.empty());
  EXPECT_TRUE(assemble("Bogus\n", "p.lst", true).lineOffsets.empty());
}

// ---- the map of every example fits its image ----

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::vector<std::string> exampleSources() {
  std::vector<std::string> names;
  DIR* d = opendir(REFRUN_EXAMPLES);
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ref") == 0) names.push_back(n);
  }
  closedir(d);
  return names;
}

TEST(SourceMap, EveryExamplesFunctionsStartAtTheirNameHeadersAndTileTheirCode) {
  const std::vector<std::string> names = exampleSources();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const CompiledProgram p = compileSource(readFile(std::string(REFRUN_EXAMPLES) + "/" + name), name);
    ASSERT_TRUE(p.ok());
    std::istringstream lines(p.sourceMap);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "refrun-map\t1\t" + std::to_string(p.image.size()));
    std::vector<size_t> unitStarts;  // of functions, boxes and plain names
    std::vector<size_t> ends;
    size_t functionStart = 0;
    size_t functionEnd = 0;
    size_t sentences = 0;
    std::set<std::string> functions;
    std::vector<std::string> described;
    while (std::getline(lines, line)) {
      const std::vector<std::string> f = split(line);
      if (f[0] == "takes") {
        // What a library function the program uses takes.
        ASSERT_EQ(f.size(), 3u) << line;
        EXPECT_FALSE(f[2].empty()) << line;
        described.push_back(f[1]);
        continue;
      }
      if (f[0] == "sentence-text") {
        ASSERT_EQ(f.size(), 4u) << line;
        continue;
      }
      if (f[0] == "variable") {
        // A variable's element lies after the call's three.
        ASSERT_EQ(f.size(), 7u) << line;
        EXPECT_GE(std::stoi(f[6]), 3) << line;
        continue;
      }
      if (f[0] == "says") {
        // What a helper of the library that stops the run says: of a
        // helper, with the place of the wrong value in it or none.
        ASSERT_EQ(f.size(), 3u) << line;
        EXPECT_NE(f[1].find('-'), std::string::npos) << line;
        EXPECT_NE(f[2].find(": "), std::string::npos) << line;
        continue;
      }
      ASSERT_GE(f.size(), 6u) << line;
      // The example's own file, or one of the library's for what it uses of that.
      EXPECT_TRUE(f[f.size() - 3] == name || f[f.size() - 3].rfind("<library>/", 0) == 0) << line;
      const size_t start = std::stoul(f[2]);
      ASSERT_LT(start + 2 + f[1].size(), p.image.size()) << line;
      if (f[0] == "sentence") {
        // The first sentence right after the name header, the others
        // further on inside the function.
        if (sentences++ == 0) {
          EXPECT_EQ(start, functionStart + 2 + f[1].size()) << line;
        } else {
          EXPECT_GT(start, functionStart + 2 + f[1].size()) << line;
        }
        EXPECT_LT(start, functionEnd) << line;
        continue;
      }
      if (f[0] == "call") {
        // The instruction that opens the call, inside a sentence.
        EXPECT_GT(sentences, 0u) << line;
        EXPECT_LT(start, functionEnd) << line;
        EXPECT_TRUE(p.image[start] == instruction(Op::OpenLabelledCall).byte ||
                    p.image[start] == instruction(Op::OpenCall).byte)
            << line;
        continue;
      }
      // A function, a box or a plain name: its name header.
      EXPECT_EQ(p.image[start], instruction(Op::SkipName).byte) << line;
      EXPECT_EQ(std::string(p.image.begin() + static_cast<long>(start) + 2,
                            p.image.begin() + static_cast<long>(start + 2 + f[1].size())),
                f[1])
          << line;
      if (!unitStarts.empty()) {
        EXPECT_GT(start, unitStarts.back()) << line;
      }
      unitStarts.push_back(start);
      if (f[0] == "function") {
        ASSERT_EQ(f.size(), 7u) << line;
        functionStart = start;
        functionEnd = std::stoul(f[3]);
        sentences = 0;
        functions.insert(f[1]);
        ends.push_back(functionEnd);
      } else {
        ASSERT_EQ(f.size(), 6u) << line;
        EXPECT_TRUE(f[0] == "box" || f[0] == "label") << line;
      }
    }
    // Each function ends where the next unit starts, the last at the end.
    unitStarts.push_back(p.image.size());
    for (size_t end : ends) {
      EXPECT_NE(std::find(unitStarts.begin(), unitStarts.end(), end), unitStarts.end()) << end;
    }
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back(), p.image.size());
    for (const std::string& f : described) EXPECT_EQ(functions.count(f), 1u) << f;
  }
}

// ---- the command ----

CommandResult refcomp(const std::string& dir, const std::string& args) {
  return runIn(dir, REFCOMP_BINARY, args);
}

TEST(RefcompMap, GoesBesideTheImageUnlessNotWanted) {
  struct Case {
    const char* args;
    const char* image;  // written, or null
    const char* map;    // written, or null
  } cases[] = {
      {"two.ref", "two.img", "two.map"},
      {"two.ref -o out.img", "out.img", "out.map"},
      {"two.ref -o out", "out", "out.map"},
      {"two.ref -o .hidden", ".hidden", ".hidden.map"},
      {"two.ref -o sub.d/out", "sub.d/out", "sub.d/out.map"},
      {"two.ref -o a.b.img --listing >listing", "a.b.img", "a.b.map"},
      {"--no-map two.ref", "two.img", nullptr},
      {"two.ref -o out.img --no-map", "out.img", nullptr},
      {"two.ref -o --no-map", "--no-map", "--no-map.map"},  // the operand of -o is a name
      {"two.ref --listing >listing", nullptr, nullptr},
      {"two.ref -o x.map --no-map", "x.map", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string dir = makeTempDir();
    writeFile(dir + "/two.ref", kTwoFunctions);
    mkdir((dir + "/sub.d").c_str(), 0755);
    const CommandResult r = refcomp(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const CompiledProgram p = compileSource(kTwoFunctions, "two.ref");
    if (c.image) {
      EXPECT_EQ(readFile(dir + "/" + c.image), std::string(p.image.begin(), p.image.end()));
    }
    if (c.map) {
      EXPECT_EQ(readFile(dir + "/" + c.map), p.sourceMap);
    }
    for (const char* other : {"two.map", "out.map", "x.map.map", "listing.map"}) {
      if (!c.map || std::string(c.map) != other) {
        EXPECT_FALSE(fileExists(dir + "/" + other)) << other;
      }
    }
  }
}

TEST(RefcompMap, ErrorsAndFailedWritesLeaveNoMap) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/two.ref", kTwoFunctions);
  writeFile(dir + "/bad.ref", "$ENTRY Go { = <Nowhere>; }\n");

  CommandResult r = refcomp(dir, "bad.ref");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bad.ref:1:16: error: undefined name Nowhere\n"
                   "    1 | $ENTRY Go { = <Nowhere>; }\n"
                   "      |                ^~~~~~~\n");
  EXPECT_FALSE(fileExists(dir + "/bad.img"));
  EXPECT_FALSE(fileExists(dir + "/bad.map"));

  // A map that cannot be written is an error, and its image goes too.
  mkdir((dir + "/blocked.map").c_str(), 0755);
  r = refcomp(dir, "two.ref -o blocked.img");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "refcomp: cannot write blocked.map: " + std::string(std::strerror(EISDIR)) + "\n");
  EXPECT_FALSE(fileExists(dir + "/blocked.img"));

  // A device takes the image and no map: the image's failure is the one
  // error, and a device that takes it is no error at all.
  r = refcomp(dir, "two.ref -o /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "refcomp: cannot write /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n");
  r = refcomp(dir, "two.ref -o /dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = refcomp(dir, "two.ref -o /dev/stdout >piped");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<uint8_t> image = compileSource(kTwoFunctions).image;
  EXPECT_EQ(readFile(dir + "/piped"), std::string(image.begin(), image.end()));
}

TEST(RefcompMap, AMapThatWouldOverwriteTheSourceOrTheImageIsRefused) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/prog.map", kTwoFunctions);
  // prog.map compiles to prog.img, whose map would be the source.
  CommandResult r = refcomp(dir, "prog.map");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "refcomp: prog.map is the source itself; name another image with -o\n");
  EXPECT_EQ(readFile(dir + "/prog.map"), kTwoFunctions);
  EXPECT_FALSE(fileExists(dir + "/prog.img"));
  r = refcomp(dir, "prog.map --no-map");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir + "/prog.map"), kTwoFunctions);

  // An image named .map would be its own map.
  writeFile(dir + "/two.ref", kTwoFunctions);
  r = refcomp(dir, "two.ref -o out.map");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "refcomp: out.map: the map would be the image itself; name the image otherwise or give --no-map\n"
            "Try 'refcomp --help' for more information.\n");
  EXPECT_FALSE(fileExists(dir + "/out.map"));

  // A map that is the image under another name: a link to the image there
  // (nothing is written, the old image stays), a link to the image still
  // to come (the image just written is taken back), a hard link.
  writeFile(dir + "/old.img", "old image");
  ASSERT_EQ(symlink("old.img", (dir + "/old.map").c_str()), 0);
  ASSERT_EQ(symlink("new.img", (dir + "/new.map").c_str()), 0);
  writeFile(dir + "/hard.img", "hard image");
  ASSERT_EQ(link((dir + "/hard.img").c_str(), (dir + "/hard.map").c_str()), 0);
  for (const std::string name : {"old", "new", "hard"}) {
    r = refcomp(dir, "two.ref -o " + name + ".img");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, "refcomp: " + name + ".map is the image " + name +
                         ".img itself; name another image with -o or give --no-map\n");
  }
  EXPECT_EQ(readFile(dir + "/old.img"), "old image");
  EXPECT_EQ(readFile(dir + "/hard.img"), "hard image");
  EXPECT_FALSE(fileExists(dir + "/new.img"));
  r = refcomp(dir, "two.ref -o old.img --no-map");
  EXPECT_EQ(r.status, 0) << r.err;

  // Nor is a map written over a file the program includes.
  writeFile(dir + "/main.ref", "$INCLUDE 'two.ref';\n");
  ASSERT_EQ(symlink("two.ref", (dir + "/main.map").c_str()), 0);
  r = refcomp(dir, "main.ref");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "refcomp: main.map is the included source itself; name another image with -o\n");
  EXPECT_EQ(readFile(dir + "/two.ref"), kTwoFunctions);
}

}  // namespace
}  // namespace refrun::test
