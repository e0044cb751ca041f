// What refrun shows people of an image and its source map (--explain, the
// profile) when the image or the map is hostile: names made to drive the
// terminal, names megabytes long, maps that are pipes, huge, or full of
// empty entries. Whatever the map is, the run itself is the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/shown_text.h"
#include "driver/source_map.h"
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
  EXPECT_EQ(r.err, "refrun: step 2: no sentence of D\\xC2\\x9B (d\\x1B.ref:4) matches <D\\xC2\\x9B '7'>\n");
  EXPECT_EQ(r.out,
            "function,steps,share,instructions,builtin_calls\n"
            "Go\\x1B[2J,1,100.0,5,0\n"
            "total,1,100.0,5,0\n");
}

TEST_F(Shown, CharactersOfTheCallThatAreNoTextShowAsQuestionMarks) {
  // <D 'é' CSI '\x9B' 'x'>: UTF-8 text stays, the rest does not.
  image("p",
        "Go: SkipName \"Go\"\n OpenLabelledCall @D\n BuildChars \"\\xC3\\xA9\\xC2\\x9B\\x9Bx\"\n CloseCall\n EndStep\n"
        "D: SkipName \"D\"\n MatchEmpty\n EndStep\n");
  const CommandResult r = refrun("--explain p in prot");
  EXPECT_EQ(r.err, "refrun: step 2: no sentence of D matches <D '\xC3\xA9???x'>\n");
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
  EXPECT_EQ(r.err, "refrun: step 2: no sentence of " + shown + " (long.ref:4) matches <" + shown + " '7'>\n");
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

}  // namespace
}  // namespace refrun::test
