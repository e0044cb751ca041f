// Programs in several files: $INCLUDE, read through a reader in memory
// (and from the disk by refcomp), one namespace for all files, each error
// in the file where it is, the source map naming each function's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "test_support.h"
#include "listing/listing.h"

namespace refrun::test {
namespace {

// Files in memory, by their path; the identity is the reader's own.
class MemoryReader : public SourceReader {
 public:
  explicit MemoryReader(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  bool read(const std::string& path, std::string& text, size_t limit, std::string& reason) const override {
    ++reads[path];
    const auto it = files_.find(path);
    if (it == files_.end()) {
      reason = "No such file or directory";
      return false;
    }
    if (it->second.size() > limit) {
      reason = "longer than " + std::to_string(limit) + " bytes";
      return false;
    }
    text = it->second;
    return true;
  }
  mutable std::map<std::string, int> reads;

 private:
  std::map<std::string, std::string> files_;
};

// Each error, then each of its notes.
std::vector<std::string> texts(const CompiledProgram& p) {
  std::vector<std::string> out;
  for (const CompileError& e : p.errors) {
    out.push_back(e.text());
    for (const CompileError& n : e.notes) out.push_back(n.text());
  }
  return out;
}

TEST(Includes, ThreeFilesMakeOneProgram) {
  // main.ref names lib/count.ref twice, once through lib/words.ref and
  // once as "./lib/../lib/count.ref": it is read once.
  const std::string main =
      "$INCLUDE 'lib/words.ref';\n"
      "$ENTRY Go { = <Print <Words 'to be or not'>> <Print <Counted 'abc'>>; }\n"
      "$INCLUDE './lib/../lib/count.ref';\n";
  MemoryReader reader({
      {"lib/words.ref",
       "$INCLUDE 'count.ref';\n"
       "Words { e.1 ' ' e.2 = <Words e.1> <Words e.2>; e.1 = <Counted e.1>; }\n"},
      {"lib/count.ref",
       "// counted: the text and its length\n"
       "Counted { e.x = e.x ':' <Digits <Length e.x>> ' '; }\n"},
  });
  const CompiledProgram p = compileSource(main, "main.ref", reader);
  ASSERT_TRUE(p.ok()) << texts(p).front();
  EXPECT_EQ(reader.reads["lib/count.ref"], 1);
  EXPECT_EQ(reader.reads["./lib/../lib/count.ref"], 0);
  const RunOutcome r = runImage(p.image);
  EXPECT_EQ(r.protocol, "to:2 be:2 or:2 not:3 \nabc:3 \n");
  // Each function in its own file, in the order the files were read.
  EXPECT_NE(p.sourceMap.find("function\tGo\t0\t"), std::string::npos);
  EXPECT_NE(p.sourceMap.find("\tmain.ref\t2\t8\n"), std::string::npos) << p.sourceMap;
  EXPECT_NE(p.sourceMap.find("\tlib/words.ref\t2\t1\n"), std::string::npos) << p.sourceMap;
  EXPECT_NE(p.sourceMap.find("\tlib/count.ref\t2\t1\n"), std::string::npos) << p.sourceMap;
  ASSERT_GE(p.files.size(), 3u);
  EXPECT_EQ(p.files[0].name, "main.ref");
  EXPECT_EQ(p.files[1].name, "lib/words.ref");
  EXPECT_EQ(p.files[2].name, "lib/count.ref");
  EXPECT_EQ(p.files[2].text.rfind("// counted", 0), 0u);
}

struct IncludeErrorCase {
  const char* name;
  std::map<std::string, std::string> files;  // main.ref is compiled
  std::vector<std::string> errors;
};

class IncludeErrors : public ::testing::TestWithParam<IncludeErrorCase> {};

TEST_P(IncludeErrors, NameTheFileAndPlaceWhereTheyAre) {
  MemoryReader reader(GetParam().files);
  const CompiledProgram p = compileSource(GetParam().files.at("main.ref"), "main.ref", reader);
  EXPECT_TRUE(p.image.empty());
  EXPECT_EQ(texts(p), GetParam().errors);
  for (const CompileError& e : p.errors) EXPECT_EQ(p.files[static_cast<size_t>(e.fileIndex)].name, e.file);
}

std::map<std::string, std::string> chainOf(int n) {
  std::map<std::string, std::string> files{{"main.ref", "$INCLUDE 'f1.ref';\n$ENTRY Go { = ; }\n"}};
  for (int k = 1; k <= n; ++k) {
    files["f" + std::to_string(k) + ".ref"] = "$INCLUDE 'f" + std::to_string(k + 1) + ".ref';\n";
  }
  files["f" + std::to_string(n + 1) + ".ref"] = "";
  return files;
}

INSTANTIATE_TEST_SUITE_P(
    Includes, IncludeErrors,
    ::testing::Values(
        IncludeErrorCase{"MissingFile",
                         {{"main.ref", "$ENTRY Go { = ; }\n$INCLUDE 'there.ref', 'gone.ref';\n"},
                          {"there.ref", "F { = ; }\n"}},
                         {"main.ref:2:23: error: cannot include gone.ref: No such file or directory"}},
        IncludeErrorCase{"Cycle",
                         {{"main.ref", "$INCLUDE 'a.ref';\n$ENTRY Go { = ; }\n"},
                          {"a.ref", "$INCLUDE 'sub/b.ref';\n"},
                          {"sub/b.ref", "\n  $INCLUDE '../a.ref';\n"}},
                         {"sub/b.ref:2:12: error: include cycle: a.ref includes sub/b.ref, which includes sub/../a.ref"}},
        IncludeErrorCase{"ItselfIsACycle",
                         {{"main.ref", "$ENTRY Go { = ; }\n$INCLUDE 'main.ref';\n"}},
                         {"main.ref:2:10: error: include cycle: main.ref includes main.ref"}},
        IncludeErrorCase{"ErrorsInEachFile",
                         {{"main.ref", "$INCLUDE 'other.ref';\n$ENTRY Go { = <F> <Nowhere>; }\n"},
                          {"other.ref", "F { = <G>; }\n\nH {\n  e.1 = e.2;\n}\nGo { = ; }\n"}},
                         {"main.ref:2:20: error: undefined name Nowhere",
                          "other.ref:1:8: error: undefined name G",
                          "other.ref:4:9: error: variable e.2 is not bound by the pattern; did you mean e.1?",
                          "other.ref:6:1: error: Go is already defined",
                          "main.ref:2:8: note: the first definition of Go is here"}},
        IncludeErrorCase{"Syntax",
                         {{"main.ref", "$INCLUDE other;\n$INCLUDE 'a.ref' 'b.ref';\n$ENTRY Go { = ; }\n"}},
                         {"main.ref:1:10: error: expected a file name in quotes in $INCLUDE",
                          "main.ref:2:18: error: expected ',' or ';' in $INCLUDE"}},
        // The system would take the path up to its NUL: a.
        IncludeErrorCase{"NulInName",
                         {{"main.ref", "$ENTRY Go { = ; }\n$INCLUDE 'a\\x00zzz';\n"}, {"a", "F { = ; }\n"}},
                         {"main.ref:2:10: error: cannot include a\\x00zzz: a file name cannot hold a NUL byte"}},
        IncludeErrorCase{"TooDeep",
                         chainOf(40),
                         {"f31.ref:1:10: error: cannot include f32.ref: files include each other more than 32 deep"}},
        IncludeErrorCase{"TooLarge",
                         {{"main.ref", "$INCLUDE 'big.ref';\n$ENTRY Go { = ; }\n//" + std::string(3 << 20, 'x')},
                          {"big.ref", "//" + std::string(2 << 20, 'y')}},
                         {"main.ref:1:10: error: cannot include big.ref: the program's files would hold more "
                          "than 4194304 bytes"}}),
    [](const ::testing::TestParamInfo<IncludeErrorCase>& p) { return std::string(p.param.name); });

// Without a reader nothing is read: the fuzzer and the in-memory tests
// never reach the disk.
TEST(Includes, WithoutAReaderNothingIsRead) {
  const CompiledProgram p = compileSource("$INCLUDE '/etc/passwd';\n$ENTRY Go { = ; }\n", "alone.ref");
  EXPECT_EQ(texts(p), (std::vector<std::string>{
                          "alone.ref:1:10: error: cannot include /etc/passwd: no files can be read here"}));
}

// examples/multi: three files, one of them named twice, and the library.
TEST(Includes, TheExampleInThreeFilesRunsToItsProtocol) {
  const std::string base = std::string(REFRUN_EXAMPLES) + "/multi/main";
  const CompiledProgram p = compileSource(readFile(base + ".ref"), base + ".ref", FileSourceReader());
  ASSERT_TRUE(p.ok()) << texts(p).front();
  size_t own = 0;
  for (const SourceText& f : p.files) own += f.name.rfind(std::string(REFRUN_EXAMPLES) + "/multi/", 0) == 0;
  EXPECT_EQ(own, 3u);
  const RunOutcome r = runImage(p.image, {.input = readFile(base + ".input")});
  EXPECT_EQ(r.protocol, readFile(base + ".expected"));
  EXPECT_EQ(r.completionCode, 0);
  const AssembledImage again = assemble(p.listing, "main");
  EXPECT_EQ(again.bytes, p.image);
}

// refcomp reads included files from the disk, relative to the file that
// includes them; one file under two names is read once.
TEST(Includes, RefcompReadsThemFromTheDisk) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  writeFile(dir + "/main.ref", "$INCLUDE 'sub/a.ref';\n$ENTRY Go { = <Print <A>>; }\n");
  writeFile(dir + "/sub/a.ref", "$INCLUDE 'b.ref', 'link.ref';\nA { = 'a' <B>; }\n");
  writeFile(dir + "/sub/b.ref", "B { = 'b'; }\n");
  ASSERT_EQ(::symlink("b.ref", (dir + "/sub/link.ref").c_str()), 0);
  const std::string cmd = std::string(REFCOMP_BINARY) + " " + dir + "/main.ref 2>" + dir + "/err";
  int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << readFile(dir + "/err");
  const std::string image = readFile(dir + "/main.img");
  EXPECT_EQ(runImage(std::vector<uint8_t>(image.begin(), image.end())).protocol, "ab\n");
  EXPECT_NE(readFile(dir + "/main.map").find("\t" + dir + "/sub/b.ref\t1\t1\n"), std::string::npos);

  // An image is not written over a file the program includes.
  const std::string over = std::string(REFCOMP_BINARY) + " " + dir + "/main.ref -o " + dir + "/sub/link.ref 2>" +
                           dir + "/err";
  raw = std::system(over.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(readFile(dir + "/err"),
            "refcomp: " + dir + "/sub/link.ref is the included source itself; name another image with -o\n");
  EXPECT_EQ(readFile(dir + "/sub/b.ref"), "B { = 'b'; }\n");

  writeFile(dir + "/sub/b.ref", "$INCLUDE '../main.ref';\nB { = 'b'; }\n");
  raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  // The line shown is the included file's own.
  EXPECT_EQ(readFile(dir + "/err"), dir + "/sub/b.ref:1:10: error: include cycle: " + dir + "/main.ref includes " +
                                        dir + "/sub/a.ref, which includes " + dir + "/sub/b.ref, which includes " +
                                        dir + "/sub/../main.ref\n" +
                                        "    1 | $INCLUDE '../main.ref';\n" +
                                        "      |          ^\n");
}

// An included file is a regular file: a FIFO without a writer, or a
// standard input that never ends, is an error at once, not a wait.
TEST(Includes, OnlyRegularFilesAreRead) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(::mkfifo((dir + "/fifo.ref").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir + "/open.fifo").c_str(), 0644), 0);
  writeFile(dir + "/main.ref", "$ENTRY Go { = ; }\n$INCLUDE 'fifo.ref';\n");
  writeFile(dir + "/stdin.ref", "$ENTRY Go { = ; }\n$INCLUDE '/dev/stdin';\n");
  const std::string refcomp = "timeout 2 " + std::string(REFCOMP_BINARY);
  CommandResult r = runIn(dir, refcomp, "main.ref");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "main.ref:2:10: error: cannot include fifo.ref: not a regular file\n"
                   "    2 | $INCLUDE 'fifo.ref';\n"
                   "      |          ^\n");
  // Standard input is a FIFO that refcomp itself holds open for writing.
  r = runIn(dir, refcomp, "stdin.ref 0<>open.fifo");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "stdin.ref:2:10: error: cannot include /dev/stdin: not a regular file\n"
                   "    2 | $INCLUDE '/dev/stdin';\n"
                   "      |          ^\n");
  EXPECT_FALSE(fileExists(dir + "/main.img"));
}

}  // namespace
}  // namespace refrun::test
