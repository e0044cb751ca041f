// What refrun shows people of an image and its source map (--explain, the
// profile) when the image or the map is hostile: names made to drive the
// terminal, names megabytes long, maps that are pipes, huge, or full of
// empty entries. Whatever the map is, the run itself is the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compiler/compiler.h"
#include "driver/explain.h"
#include "driver/run.h"
#include "driver/shown_text.h"
#include "format/source_map.h"
#include "test_support.h"

namespace refrun::test {
namespace {

// ---- names as they are shown ----

TEST(ShownName, ControlBytesAndBytesThatAreNoTextAreEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"Go", "Go"},
      {"_lib.Count-terms", "_lib.Count-terms"},
      // An operating system command (the window title) and a screen clear.
      {"Go\x1B]0;owned\x07\x1B[2J", "Go\\x1B]0;owned\\x07\\x1B[2J"},
      {std::string("a\0b\n\t\r", 6), "a\\x00b\\x0A\\x09\\x0D"},
      {"del\x7F", "del\\x7F"},
      // The backslash is doubled, so that an escape is never ambiguous.
      {"a\\x1B", "a\\\\x1B"},
      // UTF-8 text stays as it is ...
      {"\xC3\xA9t\xC3\xA9 \xD0\xAF \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xD0\xAF \xF0\x9F\x98\x80"},
      // ... but not the C1 controls in it (CSI), nor the controls that
      // turn the direction of text (RIGHT-TO-LEFT OVERRIDE), nor line and
      // paragraph separators.
      {"a\xC2\x9B" "2J", "a\\xC2\\x9B2J"},
      {"a\xE2\x80\xAE" "b", "a\\xE2\\x80\\xAEb"},
      {"\xE2\x80\xA8", "\\xE2\\x80\\xA8"},
      // Bytes that are no UTF-8: lone, cut short, overlong, surrogates,
      // past U+10FFFF, code page 866.
      {"\x9B[2J", "\\x9B[2J"},
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"x\xE2\x80", "x\\xE2\\x80"},
      {"\xC0\x80", "\\xC0\\x80"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\x8F\x87", "\\x8F\\x87"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.shown;
}

TEST(ShownName, LongNamesKeepTheirFirst30AndLast31Columns) {
  const std::string a64(64, 'a');
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {a64, a64},
      {a64 + "b", std::string(30, 'a') + "..." + std::string(30, 'a') + "b"},
      {"Head" + std::string(4u << 20, 'x') + "Tail",
       "Head" + std::string(26, 'x') + "..." + std::string(27, 'x') + "Tail"},
      // A character is one column and is never cut ...
      {[] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
         s += "...";
         for (int i = 0; i < 31; ++i) s += "\xC3\xA9";
         return s;
       }()},
      // ... nor is an escape, four columns.
      {std::string(20, '\x01'), [] {
         std::string s;
         for (int i = 0; i < 7; ++i) s += "\\x01";
         s += "...";
         for (int i = 0; i < 7; ++i) s += "\\x01";
         return s;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.shown;
}

// ---- a map of many entries ----

// Runs fn in a child process; false when it has not ended after `seconds`
// (the child is then killed) or ended otherwise than with status 0.
bool endsWithin(int seconds, const std::function<void()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    fn();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

TEST(SourceMapReading, LookupsInAMapOfManyEmptyEntriesTakeNoTimeAtAll) {
  // Some 800000 entries that hold no code, all at offset 0, as many as the
  // 16 MiB a map may take can hold, and one function. Looking up every
  // offset of the image four times went through every entry each time
  // (a minute and more); the limit only keeps a relapse from hanging.
  constexpr int32_t kSize = 32000;
  std::string text = "refrun-map\t1\t" + std::to_string(kSize) + "\n";
  while (text.size() < (size_t{16} << 20) - 64) text += "function\tz\t0\t0\tz\t1\t1\n";
  text += "function\tF\t5\t9\tf.ref\t3\t1\n";
  SourceMap map;
  std::string why;
  ASSERT_TRUE(parseSourceMap(text, kSize, map, why)) << why;
  EXPECT_TRUE(endsWithin(30, [&map] {
    for (int pass = 0; pass < 4; ++pass) {
      for (int32_t offset = 0; offset < kSize; ++offset) {
        const MappedFunction* f = map.functionAt(offset);
        if (offset >= 5 && offset < 9) {
          ASSERT_NE(f, nullptr) << offset;
          EXPECT_EQ(f->name, "F");
        } else {
          ASSERT_EQ(f, nullptr) << offset;
        }
      }
    }
  }));
}

// ---- refrun --explain and --profile ----

class Shown : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir();
    writeFile(dir + "/in", "");
  }

  // Writes the listing's image to dir/name; returns its size.
  size_t image(const std::string& name, const std::string& listing) {
    const std::vector<uint8_t> bytes = assembleOrFail(listing);
    writeFile(dir + "/" + name, std::string(bytes.begin(), bytes.end()));
    return bytes.size();
  }

  // refrun with the words in dir, ended after `seconds` (status 124).
  CommandResult refrun(const std::string& words, int seconds = 60) {
    return runIn(dir, "timeout " + std::to_string(seconds) + " " + REFRUN_BINARY, words);
  }

  std::string dir;
};

// <D '7'> matches no sentence of D, whose name header names it to clear
// the screen and set the window's title. Go's code takes the first 12
// bytes, D's the rest.
const char* kHostile =
    "Go: SkipName \"Go\"\n OpenLabelledCall @D\n BuildChars \"7\"\n CloseCall\n EndStep\n"
    "D: SkipName \"Go\\x1B]0;owned\\x07\\x1B[2J\"\n MatchCharsLeft \"0\"\n MatchEmpty\n EndStep\n";
const std::string kHostileShown = "Go\\x1B]0;owned\\x07\\x1B[2J";
// Go calls F twice, F, so named, ends at once: Go takes 6 instructions in
// its one step, F 2 in each of its two. Go's code takes the first 13 bytes.
const char* kHostileTwice =
    "Go: SkipName \"Go\"\n OpenLabelledCall @F\n CloseCall\n OpenLabelledCall @F\n CloseCall\n EndStep\n"
    "F: SkipName \"Go\\x1B]0;owned\\x07\\x1B[2J\"\n EndStep\n";

// The table of the profile of kHostileTwice, F named `name`, as wide as
// `width` characters take.
std::string twiceTable(const std::string& name, size_t width) {
  const auto padded = [width](const std::string& s) { return s + std::string(width - s.size(), ' '); };
  return padded("function") + "        steps   share   instructions built-in calls\n" +
         padded(name) + "            2   66.7%              4              0\n" +
         padded("Go") + "            1   33.3%              6              0\n" +
         padded("total") + "            3  100.0%             10              0\n";
}

TEST_F(Shown, NamesFromTheImageOrTheMapCannotDriveTheTerminal) {
  const size_t size = image("p", kHostile);
  CommandResult r = refrun("--explain p in prot");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "refrun: step 2: no sentence of " + kHostileShown + " matches <" + kHostileShown + " '7'>\n");
  image("twice", kHostileTwice);
  r = refrun("--profile twice in prot");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, twiceTable(kHostileShown, kHostileShown.size()));

  // A map's names and file names are shown the same way.
  writeFile(dir + "/p.map", "refrun-map\t1\t" + std::to_string(size) + "\n" +
                                "function\tGo\x1B[2J\t0\t12\tgo\x07.ref\t1\t1\n" +
                                "function\tD\xC2\x9B\t12\t" + std::to_string(size) + "\td\x1B.ref\t4\t1\n");
  r = refrun("--explain --profile=- --profile-format=csv p in prot");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "refrun: step 2: no sentence of D\\xC2\\x9B (d\\x1B.ref:4) matches <D\\xC2\\x9B '7'>\n"
            "  called from Go\\x1B[2J\n");
  EXPECT_EQ(r.out,
            "function,steps,share,instructions,builtin_calls\n"
            "Go\\x1B[2J,1,100.0,5,0\n"
            "total,1,100.0,5,0\n");

  // So is what a map says a helper of the library says when it stops the
  // run: the call's argument goes in the place of {}.
  writeFile(dir + "/p.map", "refrun-map\t1\t" + std::to_string(size) + "\n" +
                                "function\tGo\t0\t12\tgo.ref\t1\t1\n" +
                                "function\tD\t12\t" + std::to_string(size) + "\t<library>/d.ref\t4\t1\n" +
                                "says\tD\tD: \x1B[2J{} is wrong\x07\n");
  r = refrun("--explain p in prot");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "refrun: step 2: D: \\x1B[2J'7' is wrong\\x07\n  called from Go\n");
}

// The characters of a call are the program's, code page 866 bytes: shown
// in the protocol's encoding, so as the protocol shows them, and every
// control character as an escape of the source notation, in both.
TEST_F(Shown, CharactersOfTheCallAreShownInTheProtocolsEncodingControlsEscaped) {
  struct Case {
    const char* chars;  // BuildChars's operand: the characters of <D ...>
    std::string cp866;  // as shown without --utf8
    std::string utf8;   // and with it
  } cases[] = {
      // Cyrillic letters: Я, я, Ё.
      {"\\x9F\\xEF\\xF0", "\x9F\xEF\xF0", "ЯяЁ"},
      // Controls: line feed, tab, return, BEL, ESC (starting a sequence
      // that would clear the screen), DEL, NUL; the quote and the
      // backslash escaped as the source writes them.
      {"a\\n\\t\\rb\\x07\\x1B[2J\\x7F\\x00'\\\\", "a\\n\\t\\rb\\x07\\x1B[2J\\x7F\\x00\\'\\\\",
       "a\\n\\t\\rb\\x07\\x1B[2J\\x7F\\x00\\'\\\\"},
      // The bytes of U+009B (CSI) in UTF-8 are the letters ┬Ы of code page
      // 866: the first is escaped where they would reach a terminal as
      // they are, a lone byte not; with --utf8 they are those letters.
      {"\\xC2\\x9Bx\\xC2", "\\xC2\x9Bx\xC2", "┬Ыx┬"},
  };
  for (const Case& c : cases) {
    image("p", std::string("Go: SkipName \"Go\"\n OpenLabelledCall @D\n BuildChars \"") + c.chars +
                   "\"\n CloseCall\n EndStep\n"
                   "D: SkipName \"D\"\n MatchEmpty\n EndStep\n");
    CommandResult r = refrun("--explain p in prot");
    EXPECT_EQ(r.err, "refrun: step 2: no sentence of D matches <D '" + c.cp866 + "'>\n") << c.chars;
    r = refrun("--explain --utf8 p in prot");
    EXPECT_EQ(r.err, "refrun: step 2: no sentence of D matches <D '" + c.utf8 + "'>\n") << c.chars;
  }
}

TEST_F(Shown, LongNamesAreShortenedInTheMiddle) {
  // A function named by four mebibytes: the table stays as wide as a name
  // of 64 characters (it was as wide as the name, on every row).
  const std::string name = "Head" + std::string(4u << 20, 'x') + "Tail";
  const std::string shown = "Head" + std::string(26, 'x') + "..." + std::string(27, 'x') + "Tail";
  const auto map = [&name](size_t size, int end) {
    return "refrun-map\t1\t" + std::to_string(size) + "\nfunction\tGo\t0\t" + std::to_string(end) +
           "\tgo.ref\t1\t1\nfunction\t" + name + "\t" + std::to_string(end) + "\t" + std::to_string(size) +
           "\tlong.ref\t4\t1\n";
  };
  writeFile(dir + "/p.map", map(image("p", kHostile), 12));
  CommandResult r = refrun("--explain p in prot");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "refrun: step 2: no sentence of " + shown + " (long.ref:4) matches <" + shown + " '7'>\n" +
                       "  called from Go\n");
  writeFile(dir + "/twice.map", map(image("twice", kHostileTwice), 13));
  r = refrun("--profile twice in prot");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, twiceTable(shown, 64));
}

TEST_F(Shown, MapsThatAreNoRegularFilesOrTooLongAreIgnoredWithOneLine) {
  const std::string size = std::to_string(image("p", kHostile));
  ASSERT_EQ(mkfifo((dir + "/fifo.map").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir + "/p.map").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir + "/dir.map").c_str(), 0755), 0);
  // Over 16 MiB: a map that fits, but for its last line, which places D.
  std::string huge = "refrun-map\t1\t" + size + "\nfunction\tGo\t0\t12\tgo.ref\t1\t1\n";
  huge += std::string((size_t{16} << 20) - huge.size(), '\n');
  huge += "function\tD\t12\t" + size + "\td.ref\t4\t1\n";
  writeFile(dir + "/huge.map", huge);
  const std::string explained = "refrun: step 2: no sentence of " + kHostileShown + " matches <" + kHostileShown + " '7'>\n";
  const std::string prot = [this] {
    runIn(dir, REFRUN_BINARY, "p in plain");
    return readFile(dir + "/plain");
  }();
  struct Case {
    std::string words;
    std::string err;
  } cases[] = {
      // A FIFO without a writer: opening it to read would wait for ever.
      // So it does when it is the image's own map, which --explain reads.
      {"--explain --map=fifo.map p in prot", "refrun: source map fifo.map ignored: it is no regular file\n" + explained},
      {"--explain p in prot", "refrun: source map p.map ignored: it is no regular file\n" + explained},
      {"--explain --map=dir.map p in prot", "refrun: source map dir.map ignored: it is no regular file\n" + explained},
      {"--explain --map=/dev/zero p in prot", "refrun: source map /dev/zero ignored: it is no regular file\n" + explained},
      {"--explain --map=huge.map p in prot",
       "refrun: source map huge.map ignored: it is longer than 16777216 bytes\n" + explained},
  };
  for (const Case& c : cases) {
    const CommandResult r = refrun(c.words, 2);
    EXPECT_EQ(r.status, 0) << c.words;
    EXPECT_EQ(r.err, c.err) << c.words;
    EXPECT_EQ(readFile(dir + "/prot"), prot) << c.words;
  }
}

// ---- explanations in the program's terms ----

// Programs compiled from source with their maps, run by refrun: what
// --explain says of their end, and that without it the line of a stop is
// the engine's own.
class Explained : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeTempDir(); }

  // Compiles source as dir/NAME.ref into NAME.img and NAME.map; returns
  // the compiled program (its files: the source, then the library's).
  CompiledProgram compile(const std::string& name, const std::string& source) {
    CompiledProgram p = compileSource(source, name + ".ref");
    for (const CompileError& e : p.errors) ADD_FAILURE() << e.text();
    writeFile(dir + "/" + name + ".img", std::string(p.image.begin(), p.image.end()));
    writeFile(dir + "/" + name + ".map", p.sourceMap);
    return p;
  }

  CommandResult refrun(const std::string& words) {
    return runIn(dir, "timeout 60 " + std::string(REFRUN_BINARY), words);
  }

  std::string dir;
};

// The line of the library's file where a function is defined, as the map
// names it.
int libraryLine(const CompiledProgram& p, const std::string& file, const std::string& function) {
  for (const SourceText& f : p.files) {
    if (f.name != "<library>/" + file) continue;
    const size_t at = f.text.find("\n" + function + " {");
    if (at == std::string::npos) return 0;
    return static_cast<int>(std::count(f.text.begin(), f.text.begin() + static_cast<long>(at), '\n')) + 2;
  }
  return 0;
}

TEST_F(Explained, EachKindOfEndInTheProgramsTerms) {
  struct Case {
    const char* name;
    const char* source;
    const char* options;
    std::string plain;      // standard error without --explain
    std::string explained;  // and with it
  } cases[] = {
      // Calls waiting for the failing one, innermost first: each with
      // where it was written; five of them, then how many more. Leaf's
      // call is step 17: Go, then Depth and Sub for 7 down to 1, Depth 0.
      {"nested",
       "$ENTRY Go { = <Print <Digits <Depth 7>>>; }\n"
       "Depth {\n"
       "  0 = <Leaf 'x'>;\n"
       "  s.n = <Add 1 <Depth <Sub s.n 1>>>;\n"
       "}\n"
       "Leaf { 'y' = 0; }\n",
       "", "",
       "refrun: step 17: no sentence of Leaf (nested.ref:6) matches <Leaf 'x'>\n"
       "  called from Depth (nested.ref:3)\n"
       "  inside <Add 1 <Leaf 'x'>>, called from Depth (nested.ref:4)\n"
       "  inside <Add 1 <Add 1 <Leaf 'x'>>>, called from Depth (nested.ref:4)\n"
       "  inside <Add 1 <Add 1 <Add 1 <Leaf 'x'>>>>, called from Depth (nested.ref:4)\n"
       "  inside <Add 1 <Add 1 <Add 1 <Add 1 <Leaf 'x'>>>>>, called from Depth (nested.ref:4)\n"
       "  inside <Add 1 <Add 1 <Add 1 <Add 1 <Add 1 <Leaf 'x'>>>>>>, called from Depth (nested.ref:4)\n"
       "  ... and 4 more\n"},
      // A built-in given what it does not take says what it takes, by the
      // name the program called it.
      {"builtin", "$ENTRY Go { = <Print <Digits <Add 1 2 3>>>; }\n", "", "",
       "refrun: step 2: Add takes two numbers: <Add 1 2 3>\n"
       "  called from Go (builtin.ref:1)\n"
       "  inside <Digits <Add 1 2 3>>, called from Go (builtin.ref:1)\n"
       "  inside <Print <Digits <Add 1 2 3>>>, called from Go (builtin.ref:1)\n"},
      {"routine", "$ENTRY Go {\n  = <AddOne 'a' 'b'>;\n}\n", "", "",
       "refrun: step 2: AddOne takes one number: <AddOne 'ab'>\n"
       "  called from Go (routine.ref:2)\n"},
      // A rejection with a reason, in a built-in: the engine's line, and
      // with --explain the function that called it and the line. Div runs
      // at step 9: Go, Mean, Sum three times, Add twice, Zero.
      {"mean",
       "$ENTRY Go { = <Print <Digits <Mean 4 8>>>; }\n"
       "Mean {\n"
       "  e.x = <Div <Sum e.x> <Zero e.x>>;\n"
       "}\n"
       "Sum { = 0; s.n e.x = <Add s.n <Sum e.x>>; }\n"
       "Zero { e.x = 0; }\n",
       "", "refrun: step 9: division by zero\n",
       "refrun: step 9: division by zero in Mean (mean.ref:3)\n"
       "  inside <Digits <Div 12 0>>, called from Go (mean.ref:1)\n"
       "  inside <Print <Digits <Div 12 0>>>, called from Go (mean.ref:1)\n"},
      // A budget names the function whose step was to run: Loop 2, after
      // Go, Loop 0, Inc, Loop 1, Inc.
      {"loop",
       "$ENTRY Go { = <Print <Loop 0>>; }\n"
       "Loop { s.n = <Loop <Inc s.n>>; }\n",
       "--max-steps=5", "refrun: step 6: step budget of 5 used up\n",
       "refrun: step 6: step budget of 5 used up in Loop (loop.ref:2)\n"
       "  called from Loop (loop.ref:2)\n"
       "  inside <Print <Loop 2>>, called from Go (loop.ref:1)\n"},
      // ... and for a built-in about to run, the function that called it.
      {"inc",
       "$ENTRY Go { = <Print <Loop 0>>; }\n"
       "Loop { s.n = <Loop <Inc s.n>>; }\n",
       "--max-steps=4", "refrun: step 5: step budget of 4 used up\n",
       "refrun: step 5: step budget of 4 used up in Loop (inc.ref:2)\n"
       "  inside <Loop <Inc 1>>, called from Loop (inc.ref:2)\n"
       "  inside <Print <Loop <Inc 1>>>, called from Go (inc.ref:1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    compile(c.name, c.source);
    const std::string words = std::string(c.options) + " " + c.name + ".img /dev/null prot";
    CommandResult r = refrun(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.plain);
    const std::string protocol = readFile(dir + "/prot");
    r = refrun("--explain " + words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.explained);
    // The run is the same.
    EXPECT_EQ(readFile(dir + "/prot"), protocol);
  }
}

// A failure inside the library is told in the terms of the library
// function the program called, with the program's line of that call; the
// helper that failed is named with its place in the library's file, which
// is installed with the program.
TEST_F(Explained, AFailureInTheLibraryNamesTheFunctionTheProgramCalled) {
  const CompiledProgram p = compile("number",
                                    "$ENTRY Go {\n"
                                    "  = <Print <Digits <Number '12x'>>>;\n"
                                    "}\n");
  const int line = libraryLine(p, "numbers.ref", "Number-digits");
  ASSERT_GT(line, 0);
  // Number-digits takes 12, then stops at 'x' in step 11: Go, Number,
  // then for each digit Number-digits and three built-ins.
  CommandResult r = refrun("--explain number.img /dev/null /dev/null");
  EXPECT_EQ(r.err,
            "refrun: step 11: Number takes decimal digits, with a '-' or '+' in front or not\n"
            "  in the library: no sentence of Number-digits (<library>/numbers.ref:" + std::to_string(line) +
                ") matches <Number-digits 12 'x'>\n"
                "  called from Go (number.ref:2)\n"
                "  inside <Digits <Number-digits 12 'x'>>, called from Go (number.ref:2)\n"
                "  inside <Print <Digits <Number-digits 12 'x'>>>, called from Go (number.ref:2)\n");
  // A stop in a built-in the library called names the library function.
  compile("quotient", "$ENTRY Go { = <Quotient 7 0>; }\n");
  r = refrun("--explain quotient.img /dev/null /dev/null");
  EXPECT_EQ(r.err,
            "refrun: step 5: division by zero in Quotient, called from Go (quotient.ref:1)\n"
            "  inside <Quotient-of 7 0 7 0 <DivideValues 7 0>>, called from Go (quotient.ref:1) through Quotient\n");
  // The program's own function failing on what the library gives it is
  // the program's failure, called through the library function: step 5,
  // after Go, Map, Digit '1', Map.
  compile("map", "$ENTRY Go { = <Map Digit '1x'>; }\nDigit { s.d:'0123456789' = s.d; }\n");
  r = refrun("--explain map.img /dev/null /dev/null");
  EXPECT_EQ(r.err,
            "refrun: step 5: no sentence of Digit (map.ref:2) matches <Digit 'x'>\n"
            "  called from Go (map.ref:1) through Map\n");
}

// A library function given an argument of the right shape but of the wrong
// kind (a character for a number), or a function that answers what it must
// not, stops the run in a helper that says what was wrong, with the wrong
// value; an argument of the wrong shape says what the function takes. In
// both cases the explanation names the program's line of the call, never
// the library's.
TEST_F(Explained, LibraryFunctionsSayWhatIsWrongWithTheirArgument) {
  struct Case {
    const char* call;
    const char* says;
  } cases[] = {
      {"<Character 'A'>", "Character: 'A' is not a code; Character takes codes, numbers from 0 to 255"},
      {"<Character 72 Go>", "Character: Go is not a code; Character takes codes, numbers from 0 to 255"},
      {"<Character 300>", "Character: 300 is not a code; Character takes codes, numbers from 0 to 255"},
      {"<Character -5>", "Character: -5 is not a code; Character takes codes, numbers from 0 to 255"},
      {"<Code 'ab' 1000>", "Code: 1000 is not a character; Code takes characters"},
      {"<Code Go>", "Code: Go is not a character; Code takes characters"},
      {"<Abs 'x'>", "Abs: 'x' is not a number; Abs takes one number"},
      {"<Quotient Go 1>", "Quotient: Go 1 are not two numbers; Quotient takes two numbers, the second not zero"},
      {"<Remainder 'a' 'b'>",
       "Remainder: 'ab' are not two numbers; Remainder takes two numbers, the second not zero"},
      {"<First 'x' 'abc'>", "First: the count 'x' is not a number; First takes a number, then the terms to take from"},
      {"<Last Go 'abc'>", "Last: the count Go is not a number; Last takes a number, then the terms to take from"},
      {"<Repeat '3' 'ab'>", "Repeat: the count '3' is not a number; Repeat takes a number, then what to repeat"},
      {"<Sort Bool 3 1 2>", "Sort: the ordering function gave True; it must give '<', '=' or '>'"},
      {"<Sort Empty 2 1>", "Sort: the ordering function gave nothing; it must give '<', '=' or '>'"},
      {"<Filter Yes 'ab'>", "Filter: the test gave 'y'; it must give True or False"},
      {"<Reduce Two 0 1 2>", "Reduce: the function gave 0 1; it must give one term"},
      {"<Join (' ') ('a') 'b'>",
       "Join: 'b' is not in brackets; Join takes the separator in brackets, then the texts, each in brackets"},
      {"<Replace () ('x') 'abc'>",
       "Replace: what to replace is empty; Replace takes what to replace (not nothing) and what to put in its "
       "place, each in brackets, then the text"},
      {"<Split>", "Split takes the symbol to split on, then the text: <Split>"},
      {"<Zip 'a'>", "Zip takes two expressions, each in brackets: <Zip 'a'>"},
      {"<Lexicographic ('a')>", "Lexicographic takes two texts, each in brackets: <Lexicographic ('a')>"},
      {"<Contains 'a'>", "Contains takes the part in brackets, then the text: <Contains 'a'>"},
      {"<Index>", "Index takes the part in brackets, then the text: <Index>"},
      {"<IsDigit 'ab'>", "IsDigit takes one term: <IsDigit 'ab'>"},
      {"<IsLetter>", "IsLetter takes one term: <IsLetter>"},
      {"<IsSpace () ()>", "IsSpace takes one term: <IsSpace () ()>"},
      {"<IsNumber 1 2>", "IsNumber takes one term: <IsNumber 1 2>"},
      {"<IsCharacter>", "IsCharacter takes one term: <IsCharacter>"},
      {"<IsName 'ab'>", "IsName takes one term: <IsName 'ab'>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The call stands on line 3, in the middle of the sentence.
    compile("wrong", std::string("$ENTRY Go {\n  = <Print 'x'>\n    <Print ") + c.call +
                         ">;\n}\nBool { t.x t.y = True; }\nEmpty { e.x = ; }\nYes { t.x = 'y'; }\n"
                         "Two { t.x t.y = t.x t.y; }\n");
    const CommandResult r = refrun("--explain wrong.img /dev/null /dev/null");
    EXPECT_EQ(r.status, 0);
    // The step is not what is looked at here: the line after it is, and
    // the line of the call.
    const size_t words = r.err.find(": ", r.err.find("step "));
    ASSERT_EQ(r.err.rfind("refrun: step ", 0), 0u) << r.err;
    ASSERT_NE(words, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(words + 2, r.err.find("\n  inside") - words - 2),
              std::string(c.says) + "\n  called from Go (wrong.ref:3)")
        << r.err;
  }
}

// A store damaged in any way (links pointing anywhere, in circles, tags
// and infos of any value, origins and registers of any value) is explained
// as far as it can be: every walk is bounded, nothing is read outside the
// store or the image, and no control character reaches the text.
TEST(ExplainDamagedStore, NeverLoopsAndWritesNoControl) {
  const CompiledProgram p = compileSource(
      "$ENTRY Go { = <Print <Digits <Depth 6>>> <Print 'Я\x07'>; }\n"
      "Depth { 0 = <Number '1x'>; s.n = <Add 1 <Depth <Sub s.n 1>>>; }\n",
      "damaged.ref");
  ASSERT_TRUE(p.ok());
  SourceMap map;
  std::string why;
  ASSERT_TRUE(parseSourceMap(p.sourceMap, static_cast<int32_t>(p.image.size()), map, why)) << why;
  const std::vector<uint8_t> library = libraryCodeOf(map);
  ASSERT_FALSE(library.empty());
  EXPECT_TRUE(endsWithin(60, [&] {
    auto m = std::make_unique<Machine>();
    std::vector<int32_t> origins(kOrdinaryLinks + kHeadLinks);
    std::mt19937 random(7);
    const auto any = [&random](int64_t low, int64_t high) {
      return static_cast<int32_t>(std::uniform_int_distribution<int64_t>(low, high)(random));
    };
    for (int round = 0; round < 400; ++round) {
      origins.assign(kOrdinaryLinks + kHeadLinks, -1);
      RunSetup setup;
      setup.diagnostics = nullptr;
      setup.writeStopLine = false;
      setup.callOrigin = origins.data();
      setup.libraryCode = library.data();
      setup.links = round % 2 ? 200 : kOrdinaryLinks;
      runProgramImage(*m, p.image, setup);
      ASSERT_EQ(m->completionCode, StoppedAbnormally);
      const int32_t size = m->store.size();
      // What a damaged store can hold: links anywhere, and the numbers
      // around the edges of the store and of 32 bits.
      const auto link = [&] {
        switch (any(0, 3)) {
          case 0: return any(0, size - 1);
          case 1: return any(-3, 3);
          case 2: return size + any(-3, 3);
          default: return any(INT32_MIN, INT32_MAX);
        }
      };
      for (int k = any(1, 40); k > 0; --k) {
        const LinkNo x = any(0, size - 1);
        switch (any(0, 7)) {
          case 0: m->store.next(x) = link(); break;
          case 1: m->store.prev(x) = link(); break;
          case 2: m->store.info(x) = link(); break;
          case 3: m->store.tag(x) = static_cast<uint8_t>(any(0, 255)); break;
          case 4: origins[static_cast<size_t>(x)] = any(0, 1) ? link() : any(-2, static_cast<int32_t>(p.image.size()) + 2); break;
          case 5: m->elements[any(1, 2)] = link(); break;
          case 6: (any(0, 1) ? m->holeLeft : m->holeRight) = link(); break;
          default: m->store.next(x) = x; break;  // a circle of one
        }
      }
      if (any(0, 3) == 0) std::snprintf(m->abortReason, sizeof m->abortReason, "a reason");
      if (any(0, 3) == 0) m->completionCode = MemoryExhausted;
      for (const bool utf8 : {false, true}) {
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        ExplainOptions options;
        options.utf8 = utf8;
        // Bounded walks take a store's length or a few: microseconds. The
        // limit only tells such walks from ones that go round a circle
        // for billions of links.
        const auto start = std::chrono::steady_clock::now();
        explainEnd(*m, any(0, 3) ? &map : nullptr, out, options);
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << round;
        std::fclose(out);
        const std::string said(text, length);
        std::free(text);
        ASSERT_EQ(said.rfind("refrun: ", 0), 0u) << round;
        for (const char c : said) ASSERT_TRUE(c == '\n' || static_cast<uint8_t>(c) >= 0x20) << round << ": " << said;
        ASSERT_EQ(said.find('\x7F'), std::string::npos) << round;
      }
    }
  }));
}

}  // namespace
}  // namespace refrun::test
