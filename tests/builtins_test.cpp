// The bury store, static-box, arithmetic and conversion built-ins.
//
// Two fixtures. Whole runs: Go builds a view field written the way the
// protocol prints it, every built-in under test has a stub named after its
// routine, and two static boxes are declared before Go runs. Direct calls:
// a fresh link store holds one call K /label/ argument . and the dispatcher
// runs one built-in on it, so that any 32-bit value can enter.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/builtins.h"
#include "test_support.h"

namespace refrun::test {
namespace {

enum BuiltinNumber : int {
  kPushEntry = 10,
  kTakeEntry = 11,
  kCopyEntry = 12,
  kAddOne = 21,
  kAddTwo = 22,
  kCountTerms = 25,
  kCompareValues = 30,
  kAddValues = 31,
  kSubtractValues = 32,
  kMultiplyValues = 33,
  kDivideValues = 34,
  kNumberToDigits = 36,
  kBoxCopy = 40,
  kBoxAppend = 41,
};

struct Stub {
  const char* name;
  int number;
};

constexpr Stub kStubs[] = {
    {"PushEntry", kPushEntry},         {"TakeEntry", kTakeEntry},
    {"CopyEntry", kCopyEntry},         {"AddOne", kAddOne},
    {"AddTwo", kAddTwo},               {"CountTerms", kCountTerms},
    {"CompareValues", kCompareValues}, {"AddValues", kAddValues},
    {"SubtractValues", kSubtractValues}, {"MultiplyValues", kMultiplyValues},
    {"DivideValues", kDivideValues},   {"NumberToDigits", kNumberToDigits},
    {"BoxCopy", kBoxCopy},             {"BoxAppend", kBoxAppend},
};

// --- Whole runs ----------------------------------------------------------------

// Listing lines that build a view written in printed form: K and . for a
// call, ( and ) for brackets, 'c' for one character, /N/ for a number and
// /Name/ for a label. Counts the links built.
std::string viewLines(std::string_view view, int& links) {
  std::istringstream words{std::string(view)};
  std::string lines;
  links = 0;
  for (std::string w; words >> w; ++links) {
    std::string line;
    if (w == "K") {
      line = "OpenCall";
    } else if (w == ".") {
      line = "CloseCall";
    } else if (w == "(") {
      line = "OpenParen";
    } else if (w == ")") {
      line = "CloseParen";
    } else if (w.size() == 3 && w.front() == '\'' && w.back() == '\'') {
      line = "BuildChars \"" + w.substr(1, 1) + "\"";
    } else if (w.size() >= 3 && w.front() == '/' && w.back() == '/') {
      const std::string inner = w.substr(1, w.size() - 2);
      if (inner.find_first_not_of("-0123456789") == std::string::npos) {
        line = "BuildSymbol TagNumber " + inner;
      } else {
        line = "BuildSymbol TagLabel @" + inner;
      }
    } else {
      ADD_FAILURE() << "cannot build view word " << w;
    }
    lines += "        " + line + "\n";
  }
  return lines;
}

// Box B has a name header, box U none; NB is a box whose declaration never
// runs (it comes last, so its code is the last 7 bytes of the image). Each
// stub first declares `padding` boxes of its own: every declaration holds
// one free link for good, which lets a test leave a built-in fewer free
// links than the 3 that the previous step's call gives back.
std::string program(std::string_view view, int padding, int& viewLinks) {
  std::string text = R"(
        DeclareBox
B:      SkipName "B"
        ExchangeBox 0
        DeclareBox
U:      ExchangeBox 0
)";
  text += viewLines(view, viewLinks);
  text += "        EndStep\n";
  for (const Stub& s : kStubs) {
    text += std::string(s.name) + ": SkipName \"" + s.name + "\"\n";
    for (int i = 0; i < padding; ++i) text += "        DeclareBox\n        ExchangeBox 0\n";
    text += "        CallBuiltin " + std::to_string(s.number) + "\n";
  }
  text += "NB:     SkipName \"NB\"\n        ExchangeBox 0\n";
  return text;
}

struct ViewRun {
  int padding = 0;
  // With tight set, the store holds just the links that seeding, the two
  // box heads and Go's view take: the step after Go starts with exactly
  // the 3 links of Go's call free.
  bool tight = false;
};

// Untraced: a protocol only when the run stops abnormally.
RunOutcome runView(std::string_view view, const ViewRun& how = {}, bool report = false) {
  int links = 0;
  const std::string listing = program(view, how.padding, links);
  RunOptions options;
  if (report) {
    // Traced from a step the run never reaches: the final report alone.
    options.trace = true;
    options.traceFrom = 1000000;
  }
  if (how.tight) options.links = 3 + 2 + links;
  return runListing(listing, options);
}

RunOutcome runForReport(std::string_view view, const ViewRun& how = {}) {
  return runView(view, how, true);
}

int countCalls(std::string_view view) {
  std::istringstream words{std::string(view)};
  int calls = 0;
  for (std::string w; words >> w;) calls += w == "K";
  return calls;
}

// Link numbers of a circular list, bounded.
std::vector<LinkNo> listOf(const Machine& m, LinkNo head) {
  std::vector<LinkNo> links;
  for (LinkNo x = m.store[head].next; x != head && links.size() <= static_cast<size_t>(m.store.size());
       x = m.store[x].next) {
    links.push_back(x);
  }
  return links;
}

std::vector<LinkNo> boxHeads(const Machine& m) {
  std::vector<LinkNo> heads;
  for (LinkNo h = m.store[BoxChainHead].info; h != 0 && heads.size() <= static_cast<size_t>(m.store.size());
       h = m.store[h].info) {
    heads.push_back(h);
  }
  return heads;
}

// The head of the box declared first (B) and second (U).
LinkNo boxB(const Machine& m) { return boxHeads(m).back(); }

// No link is lost or counted twice: the free list, the view field, the
// bury store and every box with its head hold every ordinary link once.
void expectEveryLinkOnce(const Machine& m) {
  std::vector<int> seen(m.store.size(), 0);
  auto mark = [&](const std::vector<LinkNo>& links) {
    for (LinkNo x : links) {
      ASSERT_TRUE(m.store.valid(x)) << x;
      ++seen[x];
    }
  };
  mark(listOf(m, FreeListHead));
  mark(listOf(m, ViewFieldHead));
  mark(listOf(m, BuryStoreHead));
  for (LinkNo h : boxHeads(m)) {
    mark({h});
    mark(listOf(m, h));
  }
  for (LinkNo x = kHeadLinks; x < m.store.size(); ++x) {
    EXPECT_EQ(seen[x], 1) << "link " << x;
  }
}

// Every structural bracket of the list pairs with a partner in the same
// list that names it back, and the pairs nest.
void expectPaired(const Machine& m, LinkNo head) {
  std::vector<LinkNo> open;
  for (LinkNo x : listOf(m, head)) {
    if (m.store[x].tag == TagOpen) {
      open.push_back(x);
    } else if (m.store[x].tag == TagClose) {
      ASSERT_FALSE(open.empty()) << "unopened bracket " << x;
      EXPECT_EQ(m.store[x].info, open.back());
      EXPECT_EQ(m.store[open.back()].info, x);
      open.pop_back();
    }
  }
  EXPECT_TRUE(open.empty());
}

void expectSoundStore(const Machine& m) {
  expectEveryLinkOnce(m);
  expectPaired(m, ViewFieldHead);
  expectPaired(m, BuryStoreHead);
  for (LinkNo h : boxHeads(m)) expectPaired(m, h);
}

struct ReportCase {
  std::string view;    // what Go builds
  std::string report;  // the "ПЗ:" and "КОП:" lines after a normal end
};

// Each case ends normally after one step per call; its report must match.
void runReports(const std::vector<ReportCase>& cases) {
  for (const ReportCase& c : cases) {
    SCOPED_TRACE("view [" + c.view + "]");
    RunOutcome r = runForReport(c.view);
    const std::string steps = std::to_string(1 + countCalls(c.view));
    EXPECT_EQ(r.protocol, cp866("\nS:" + steps + " cc=0\n" + c.report));
    EXPECT_EQ(r.completionCode, 0);
    EXPECT_EQ(r.diagnostics, "");
    expectSoundStore(*r.machine);
  }
}

// --- Bury store ---------------------------------------------------------------

TEST(BuryStore, PushTakeAndCopy) {
  runReports({
      // The argument, in brackets, becomes the store's first entry.
      {"K /PushEntry/ 'k' '=' 'v' .", "ПЗ:\nКОП: ( 'k' '=' 'v' )\n"},
      {"K /PushEntry/ 'a' '=' 'x' . K /PushEntry/ 'b' '=' 'y' .",
       "ПЗ:\nКОП: ( 'b' '=' 'y' ) ( 'a' '=' 'x' )\n"},
      // The newest entry of a name hides the older one until it is taken.
      {"K /PushEntry/ 'k' '=' /1/ . K /PushEntry/ 'k' '=' /2/ . "
       "K /TakeEntry/ 'k' . K /TakeEntry/ 'k' . K /TakeEntry/ 'k' .",
       "ПЗ: /2/ /1/\nКОП:\n"},
      // A copy leaves the entry; copying again gives the same value.
      {"K /PushEntry/ 'k' '=' 'v' 'w' . K /CopyEntry/ 'k' . K /CopyEntry/ 'k' .",
       "ПЗ: 'v' 'w' 'v' 'w'\nКОП: ( 'k' '=' 'v' 'w' )\n"},
      {"K /PushEntry/ 'k' '=' /1/ . K /PushEntry/ 'k' '=' /2/ . "
       "K /CopyEntry/ 'k' . K /TakeEntry/ 'k' . K /CopyEntry/ 'k' .",
       "ПЗ: /2/ /2/ /1/\nКОП: ( 'k' '=' /1/ )\n"},
      // A value with brackets is moved whole; the take keeps its pairs.
      {"K /PushEntry/ 'k' '=' 'x' ( 'y' ( 'z' ) ) . K /TakeEntry/ 'k' .",
       "ПЗ: 'x' ( 'y' ( 'z' ) )\nКОП:\n"},
      // An empty value: nothing is produced, and a take removes the entry.
      {"K /PushEntry/ 'k' '=' . K /CopyEntry/ 'k' .", "ПЗ:\nКОП: ( 'k' '=' )\n"},
      {"K /PushEntry/ 'k' '=' . K /TakeEntry/ 'k' .", "ПЗ:\nКОП:\n"},
      // Symbols of any kind make a name; labels compare by their offset.
      {"K /PushEntry/ /B/ /7/ '=' 'v' . K /TakeEntry/ /B/ /7/ .", "ПЗ: 'v'\nКОП:\n"},
      // The first '=' after the whole argument is the separator; an '='
      // within the argument is part of the name.
      {"K /PushEntry/ 'a' '=' 'b' '=' 'c' . K /CopyEntry/ 'a' . K /TakeEntry/ 'a' '=' 'b' .",
       "ПЗ: 'b' '=' 'c' 'c'\nКОП:\n"},
  });
}

TEST(BuryStore, NamesThatMatchNothing) {
  runReports({
      // No such name: nothing is produced and the run goes on.
      {"K /TakeEntry/ 'k' . K /CopyEntry/ 'k' .", "ПЗ:\nКОП:\n"},
      {"K /PushEntry/ 'k' '=' 'v' . K /TakeEntry/ 'x' . K /CopyEntry/ 'x' .",
       "ПЗ:\nКОП: ( 'k' '=' 'v' )\n"},
      // Names that differ in length: the argument is neither a prefix of
      // the name nor longer than it.
      {"K /PushEntry/ 'k' 'x' '=' 'v' . K /TakeEntry/ 'k' . K /CopyEntry/ 'k' .",
       "ПЗ:\nКОП: ( 'k' 'x' '=' 'v' )\n"},
      {"K /PushEntry/ 'k' '=' 'v' . K /TakeEntry/ 'k' 'x' . K /CopyEntry/ 'k' '=' 'v' .",
       "ПЗ:\nКОП: ( 'k' '=' 'v' )\n"},
      // The search goes on past entries that do not match.
      {"K /PushEntry/ 'k' 'x' '=' 'a' . K /PushEntry/ 'k' '=' 'b' . K /TakeEntry/ 'k' 'x' .",
       "ПЗ: 'a'\nКОП: ( 'k' '=' 'b' )\n"},
      // Tag and value both count: a number with the code of 'k' is no 'k'.
      {"K /PushEntry/ /107/ '=' 'v' . K /TakeEntry/ 'k' .", "ПЗ:\nКОП: ( /107/ '=' 'v' )\n"},
      // A bracketed name never matches, not even the same brackets.
      {"K /PushEntry/ ( 'a' ) '=' 'v' . K /TakeEntry/ ( 'a' ) . K /CopyEntry/ ( ) .",
       "ПЗ:\nКОП: ( ( 'a' ) '=' 'v' )\n"},
      // An entry without a separator is never found and stays; an older
      // entry with the same start is found past it.
      {"K /PushEntry/ 'a' '=' 'x' . K /PushEntry/ 'a' 'b' . "
       "K /TakeEntry/ 'a' 'b' . K /CopyEntry/ 'a' 'b' . K /TakeEntry/ 'a' .",
       "ПЗ: 'x'\nКОП: ( 'a' 'b' )\n"},
  });
}

TEST(BuryStore, CopiesPairTheirOwnBracketsAndLeaveTheEntryAlone) {
  RunOutcome r = runForReport(
      "K /PushEntry/ 'k' '=' 'x' ( 'y' ( 'z' ) ) . K /CopyEntry/ 'k' . K /CopyEntry/ 'k' .");
  ASSERT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.protocol, cp866("\nS:4 cc=0\nПЗ: 'x' ( 'y' ( 'z' ) ) 'x' ( 'y' ( 'z' ) )\n"
                              "КОП: ( 'k' '=' 'x' ( 'y' ( 'z' ) ) )\n"));
  const Machine& m = *r.machine;
  // expectPaired checks each list for pairs within it: the two copies'
  // brackets name neither each other's nor the entry's links.
  expectSoundStore(m);
}

TEST(BuryStore, FinalReportShowsTheStoreAfterAnAbnormalStopToo) {
  RunOutcome r = runView("K /PushEntry/ 'k' '=' ( ) . K /PushEntry/ .");
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_EQ(r.protocol, cp866("\nS:2 cc=1\nПЗ: K /PushEntry/ .\nКОП: ( 'k' '=' ( ) )\n"
                              "\nS:3\nI: K /PushEntry/ .\n"));
}

// --- Static boxes ---------------------------------------------------------------

TEST(StaticBoxes, AppendCopyAndTheBoxsOwnCall) {
  runReports({
      {"K /BoxAppend/ /B/ 'a' . K /BoxAppend/ /B/ 'b' . K /BoxCopy/ /B/ .", "ПЗ: 'a' 'b'\nКОП:\n"},
      // A copy leaves the box as it was; the box's own call then hands out
      // the contents and keeps its argument, which later copies see.
      {"K /BoxAppend/ /B/ 'a' ( 'b' ) . K /BoxCopy/ /B/ . K /B/ 'z' . K /BoxCopy/ /B/ .",
       "ПЗ: 'a' ( 'b' ) 'a' ( 'b' ) 'z'\nКОП:\n"},
      // Appending keeps what the box held, also what its own call put there.
      {"K /B/ 'a' . K /BoxAppend/ /B/ 'b' ( 'c' ) . K /B/ .", "ПЗ: 'a' 'b' ( 'c' )\nКОП:\n"},
      // An empty box copies to nothing; the label alone changes nothing.
      {"K /BoxCopy/ /B/ .", "ПЗ:\nКОП:\n"},
      {"K /B/ 'a' . K /BoxAppend/ /B/ . K /B/ . K /B/ .", "ПЗ: 'a'\nКОП:\n"},
      // A box without a name header; the two boxes are kept apart.
      {"K /BoxAppend/ /U/ 'u' . K /BoxAppend/ /B/ 'b' . K /BoxCopy/ /U/ . K /BoxCopy/ /B/ .",
       "ПЗ: 'u' 'b'\nКОП:\n"},
  });
}

TEST(StaticBoxes, CopiesPairAmongThemselvesAndTheBoxKeepsItsLinks) {
  RunOutcome r = runForReport(
      "K /BoxAppend/ /B/ 'x' ( 'y' ( ) ) . K /BoxCopy/ /B/ . K /BoxCopy/ /B/ .");
  ASSERT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.protocol,
            cp866("\nS:4 cc=0\nПЗ: 'x' ( 'y' ( ) ) 'x' ( 'y' ( ) )\nКОП:\n"));
  const Machine& m = *r.machine;
  expectSoundStore(m);
  // The box holds the very links that Go built for the append: after the
  // two box heads (7 and 8), Go's view took 9, 10, 11 (K /BoxAppend/ /B/),
  // then 12 to 17 for 'x' ( 'y' ( ) ).
  EXPECT_EQ(listOf(m, boxB(m)), (std::vector<LinkNo>{12, 13, 14, 15, 16, 17}));
}

// --- Rejected arguments ---------------------------------------------------------

struct StopCase {
  std::string view;        // a single call
  std::string diagnostic;  // the stderr line; empty for an ordinary wrong shape
};

// The code offset of the undeclared box NB in the image of a view.
int32_t undeclaredBoxOffset(std::string_view view) {
  int links = 0;
  return static_cast<int32_t>(assembleOrFail(program(view, 0, links)).size()) - 7;
}

// A built-in that rejects its argument ends the run like a failed match:
// cc=1, the report with the call still in the view field, and a closing
// block showing the whole call; nothing goes to stderr for a wrong shape.
// The cases the built-ins do not define (division by zero, an undeclared
// box) are rejected the same way and also write one line to stderr.
TEST(Builtins, RejectedArguments) {
  const std::string undeclared = "refrun: step 2: static box at code offset @ was not declared\n";
  const std::vector<StopCase> cases = {
      {"K /PushEntry/ .", ""},
      {"K /TakeEntry/ .", ""},
      {"K /CopyEntry/ .", ""},
      {"K /BoxCopy/ .", ""},
      {"K /BoxCopy/ /B/ /B/ .", ""},
      {"K /BoxCopy/ 'a' .", ""},
      {"K /BoxCopy/ ( ) .", ""},
      {"K /BoxCopy/ /AddOne/ .", ""},  // a label whose code is no box
      {"K /BoxAppend/ .", ""},
      {"K /BoxAppend/ 'a' /B/ .", ""},
      {"K /BoxAppend/ /AddOne/ .", ""},
      {"K /BoxAppend/ /AddOne/ 'a' .", ""},
      {"K /AddOne/ .", ""},
      {"K /AddOne/ /1/ /2/ .", ""},
      {"K /AddOne/ ( ) .", ""},
      {"K /AddTwo/ .", ""},
      {"K /AddTwo/ 'a' 'b' .", ""},
      {"K /CompareValues/ .", ""},
      {"K /CompareValues/ /1/ .", ""},
      {"K /CompareValues/ /1/ /2/ /3/ .", ""},
      {"K /AddValues/ /1/ .", ""},
      {"K /SubtractValues/ ( /1/ ) .", ""},
      {"K /MultiplyValues/ .", ""},
      {"K /DivideValues/ /7/ .", ""},
      {"K /NumberToDigits/ .", ""},
      {"K /NumberToDigits/ 'a' .", ""},
      {"K /NumberToDigits/ /B/ .", ""},
      {"K /NumberToDigits/ /1/ /2/ .", ""},
      {"K /NumberToDigits/ ( ) .", ""},
      {"K /DivideValues/ /7/ /0/ .", "refrun: step 2: division by zero\n"},
      {"K /DivideValues/ /0/ /0/ .", "refrun: step 2: division by zero\n"},
      {"K /BoxCopy/ /NB/ .", undeclared},
      {"K /BoxAppend/ /NB/ 'a' .", undeclared},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE("view [" + c.view + "]");
    RunOutcome r = runView(c.view);
    EXPECT_EQ(r.completionCode, 1);
    EXPECT_EQ(r.protocol,
              cp866("\nS:1 cc=1\nПЗ: " + c.view + "\nКОП:\n\nS:2\nI: " + c.view + "\n"));
    std::string diagnostic = c.diagnostic;
    if (const size_t at = diagnostic.find('@'); at != std::string::npos) {
      diagnostic.replace(at, 1, std::to_string(undeclaredBoxOffset(c.view)));
    }
    EXPECT_EQ(r.diagnostics, diagnostic);
  }
}

// --- Exhausted free list ----------------------------------------------------------

struct NoMemoryCase {
  std::string view;
  int padding;  // links each stub holds for good before its built-in runs
  int completionCode;
  std::string protocol;
};

// Every run is tight: the first built-in step starts with 3 free links,
// less its stub's padding. Traced from a step never reached, so a normal
// end writes its report too.
TEST(Builtins, ExhaustedFreeList) {
  const std::vector<NoMemoryCase> cases = {
      // PushEntry needs its two brackets before it moves anything: with one
      // free link the argument stays in the call and the store stays empty;
      // with two the whole argument moves in.
      {"K /PushEntry/ 'k' '=' 'a' 'b' 'c' .", 2, 2,
       "\nS:1 cc=2\nПЗ: K /PushEntry/ 'k' '=' 'a' 'b' 'c' .\nКОП:\n"
       "\nS:2\nI: /PushEntry/ 'k' '=' 'a' 'b' 'c' .\n"},
      {"K /PushEntry/ 'k' '=' 'a' 'b' 'c' .", 1, 0,
       "\nS:2 cc=0\nПЗ:\nКОП: ( 'k' '=' 'a' 'b' 'c' )\n"},
      // CountTerms takes its one link before it moves the argument, and
      // hands the argument on rather than copying it.
      {"K /CountTerms/ 'a' ( 'b' ) .", 3, 2,
       "\nS:1 cc=2\nПЗ: K /CountTerms/ 'a' ( 'b' ) .\nКОП:\n"
       "\nS:2\nI: /CountTerms/ 'a' ( 'b' ) .\n"},
      {"K /CountTerms/ 'a' ( 'b' ) .", 2, 0, "\nS:2 cc=0\nПЗ: /2/ 'a' ( 'b' )\nКОП:\n"},
      {"K /AddOne/ /1/ .", 3, 2,
       "\nS:1 cc=2\nПЗ: K /AddOne/ /1/ .\nКОП:\n\nS:2\nI: /AddOne/ /1/ .\n"},
      // The quotient fits, the remainder does not: no half result.
      {"K /DivideValues/ /7/ /2/ .", 2, 2,
       "\nS:1 cc=2\nПЗ: K /DivideValues/ /7/ /2/ .\nКОП:\n"
       "\nS:2\nI: /DivideValues/ /7/ /2/ .\n"},
      {"K /NumberToDigits/ /-123/ .", 0, 2,
       "\nS:1 cc=2\nПЗ: K /NumberToDigits/ /-123/ .\nКОП:\n"
       "\nS:2\nI: /NumberToDigits/ /-123/ .\n"},
      {"K /NumberToDigits/ /-12/ .", 0, 0, "\nS:2 cc=0\nПЗ: '-' '1' '2'\nКОП:\n"},
      // Copies that run out midway leave the entry and the box whole. The
      // push takes 2 links and its call gives 3 back: 4 free for the copy.
      {"K /PushEntry/ 'k' '=' 'a' 'b' 'c' 'd' 'e' . K /CopyEntry/ 'k' .", 0, 2,
       "\nS:2 cc=2\nПЗ: K /CopyEntry/ 'k' .\nКОП: ( 'k' '=' 'a' 'b' 'c' 'd' 'e' )\n"
       "\nS:3\nI: /CopyEntry/ 'k' .\n"},
      {"K /PushEntry/ 'k' '=' 'a' 'b' 'c' 'd' . K /CopyEntry/ 'k' .", 0, 0,
       "\nS:3 cc=0\nПЗ: 'a' 'b' 'c' 'd'\nКОП: ( 'k' '=' 'a' 'b' 'c' 'd' )\n"},
      // The append's call gives 4 links back: 7 free for the copy.
      {"K /BoxAppend/ /B/ 'a' 'b' 'c' 'd' 'e' 'f' 'g' 'h' . K /BoxCopy/ /B/ .", 0, 2,
       "\nS:2 cc=2\nПЗ: K /BoxCopy/ /B/ .\nКОП:\n\nS:3\nI: /BoxCopy/ /B/ .\n"},
  };
  for (const NoMemoryCase& c : cases) {
    SCOPED_TRACE("view [" + c.view + "], padding " + std::to_string(c.padding));
    RunOutcome r = runForReport(c.view, {.padding = c.padding, .tight = true});
    EXPECT_EQ(r.completionCode, c.completionCode);
    EXPECT_EQ(r.protocol, cp866(c.protocol));
    EXPECT_EQ(r.diagnostics, "");
    if (c.completionCode == 0) expectSoundStore(*r.machine);
  }
}

TEST(StaticBoxes, CopyThatRunsOutLeavesTheBoxWhole) {
  RunOutcome r = runForReport(
      "K /BoxAppend/ /B/ 'a' 'b' 'c' 'd' 'e' 'f' 'g' 'h' . K /BoxCopy/ /B/ .", {.tight = true});
  ASSERT_EQ(r.completionCode, 2);
  const Machine& m = *r.machine;
  std::string contents;
  for (LinkNo x : listOf(m, boxB(m))) {
    EXPECT_EQ(m.store[x].tag, TagChar);
    contents += static_cast<char>(m.store[x].info);
  }
  EXPECT_EQ(contents, "abcdefgh");
}

// --- Direct calls ---------------------------------------------------------------

struct Sym {
  uint8_t tag;
  int32_t info;
};

Sym num(int32_t v) { return {TagNumber, v}; }
Sym chr(char c) { return {TagChar, c}; }
Sym lab(int32_t offset) { return {TagLabel, offset}; }
// Brackets are paired when the call is built; their info is set then.
const Sym kOpen{TagOpen, 0};
const Sym kClose{TagClose, 0};

// A fresh store whose view field holds K /label/ argument . and nothing
// else: the call takes links 4 (K) and 5 (the label), the argument 6, 7,
// ... and the closing bracket the link after them.
class DirectCall {
 public:
  explicit DirectCall(const std::vector<Sym>& argument) : m_(std::make_unique<Machine>()) {
    if (m_->resetRun() != 0) ADD_FAILURE() << "cannot create the link store";
    const uint8_t image[] = {'0', 1, 'F', 0, 0};
    m_->loadProgram(image, sizeof image);
    open_ = append({TagCallOpen, 0});
    label_ = append({TagLabel, 0});
    std::vector<LinkNo> opened;
    for (const Sym& s : argument) {
      const LinkNo x = append(s);
      args_.push_back(x);
      if (s.tag == TagOpen) opened.push_back(x);
      if (s.tag == TagClose && !opened.empty()) {
        m_->store[x].info = opened.back();
        m_->store[opened.back()].info = x;
        opened.pop_back();
      }
    }
    close_ = append({TagCallClose, open_});
  }

  // What CallBuiltin hands over, as at the start of a stub's step.
  int call(int number) {
    Machine& m = *m_;
    m.resultTail = FreeListHead;
    m.holeLeft = label_;
    m.holeRight = close_;
    return DispatchBuiltin(m, number, {label_, close_, m.store[open_].prev, open_, 0});
  }

  // The links in front of the call, printed as the protocol prints them,
  // except for a label (&offset) and a character outside printable ASCII
  // (c:info).
  std::string output() const {
    std::string s;
    for (LinkNo x = m_->store[ViewFieldHead].next; x != open_; x = m_->store[x].next) {
      const Link& l = m_->store[x];
      if (!s.empty()) s += ' ';
      switch (l.tag) {
        case TagChar:
          s += l.info >= 32 && l.info < 127 ? "'" + std::string(1, static_cast<char>(l.info)) + "'"
                                            : "c:" + std::to_string(l.info);
          break;
        case TagNumber: s += "/" + std::to_string(l.info) + "/"; break;
        case TagLabel: s += "&" + std::to_string(l.info); break;
        case TagOpen: s += "("; break;
        case TagClose: s += ")"; break;
        case TagCallOpen: s += "K"; break;
        case TagCallClose: s += "."; break;
        default: s += "%" + std::to_string(l.tag) + "%" + std::to_string(l.info) + "%";
      }
    }
    return s;
  }

  // The links between the call's label and its closing bracket.
  std::vector<LinkNo> argumentNow() const {
    std::vector<LinkNo> links;
    for (LinkNo x = m_->store[label_].next; x != close_ && links.size() < 100;
         x = m_->store[x].next) {
      links.push_back(x);
    }
    return links;
  }

  const std::vector<LinkNo>& argumentLinks() const { return args_; }
  LinkNo open() const { return open_; }
  const Machine& machine() const { return *m_; }

 private:
  LinkNo append(const Sym& s) {
    LinkStore& st = m_->store;
    const LinkNo x = st[FreeListHead].next;
    st.linkPair(FreeListHead, st[x].next);
    st.linkPair(st[ViewFieldHead].prev, x);
    st.linkPair(x, ViewFieldHead);
    st[x].tag = s.tag;
    st[x].info = s.info;
    return x;
  }

  std::unique_ptr<Machine> m_;
  LinkNo open_ = 0, label_ = 0, close_ = 0;
  std::vector<LinkNo> args_;
};

struct ValueCase {
  int number;
  std::vector<Sym> argument;
  std::string result;
};

// Each case must succeed, produce exactly the result in front of the call,
// leave the argument in place and take its result links off the free list.
void runValues(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    DirectCall d(c.argument);
    SCOPED_TRACE("built-in " + std::to_string(c.number) + " expecting " + c.result);
    ASSERT_EQ(d.call(c.number), OpStepDone);
    EXPECT_EQ(d.output(), c.result);
    EXPECT_EQ(d.argumentNow(), d.argumentLinks());
    expectEveryLinkOnce(d.machine());
  }
}

TEST(Arithmetic, AddOneAndAddTwo) {
  runValues({
      {kAddOne, {num(5)}, "/6/"},
      {kAddOne, {num(-1)}, "/0/"},
      {kAddOne, {num(INT_MAX)}, "/-2147483648/"},
      {kAddTwo, {num(-1)}, "/1/"},
      {kAddTwo, {num(INT_MAX - 1)}, "/-2147483648/"},
      {kAddTwo, {num(INT_MAX)}, "/-2147483647/"},
      // Characters and labels enter with their info.
      {kAddOne, {chr('a')}, "/98/"},
      {kAddTwo, {lab(40)}, "/42/"},
  });
}

TEST(Arithmetic, CompareValuesIsSigned) {
  runValues({
      {kCompareValues, {num(3), num(5)}, "'<'"},
      {kCompareValues, {num(5), num(3)}, "'>'"},
      {kCompareValues, {num(4), num(4)}, "'='"},
      {kCompareValues, {num(-1), num(1)}, "'<'"},
      {kCompareValues, {num(INT_MIN), num(INT_MAX)}, "'<'"},
      {kCompareValues, {num(INT_MAX), num(INT_MIN)}, "'>'"},
      {kCompareValues, {chr('a'), chr('b')}, "'<'"},
      // Tags are not compared: the character 'a' is the number 97.
      {kCompareValues, {chr('a'), num(97)}, "'='"},
      {kCompareValues, {lab(12), num(11)}, "'>'"},
      // An empty pair of brackets is two links: '(' (link 6) names its
      // partner 7, ')' names 6.
      {kCompareValues, {kOpen, kClose}, "'>'"},
  });
}

TEST(Arithmetic, AddSubtractMultiplyWrapAround) {
  runValues({
      {kAddValues, {num(2), num(3)}, "/5/"},
      {kAddValues, {num(INT_MAX), num(1)}, "/-2147483648/"},
      {kAddValues, {num(INT_MIN), num(-1)}, "/2147483647/"},
      {kAddValues, {chr('a'), num(1)}, "/98/"},
      {kAddValues, {kOpen, kClose}, "/13/"},
      {kSubtractValues, {num(3), num(5)}, "/-2/"},
      {kSubtractValues, {num(INT_MIN), num(1)}, "/2147483647/"},
      {kSubtractValues, {num(0), num(INT_MIN)}, "/-2147483648/"},
      {kSubtractValues, {lab(30), chr('\x01')}, "/29/"},
      {kMultiplyValues, {num(-3), num(4)}, "/-12/"},
      {kMultiplyValues, {num(65536), num(65536)}, "/0/"},
      {kMultiplyValues, {num(65537), num(65537)}, "/131073/"},
      {kMultiplyValues, {num(46341), num(46341)}, "/-2147479015/"},
      {kMultiplyValues, {num(INT_MIN), num(-1)}, "/-2147483648/"},
  });
}

TEST(Arithmetic, DivideValuesGivesQuotientThenRemainder) {
  runValues({
      {kDivideValues, {num(7), num(2)}, "/3/ /1/"},
      {kDivideValues, {num(-7), num(2)}, "/-3/ /-1/"},
      {kDivideValues, {num(7), num(-2)}, "/-3/ /1/"},
      {kDivideValues, {num(-7), num(-2)}, "/3/ /-1/"},
      {kDivideValues, {num(6), num(3)}, "/2/ /0/"},
      {kDivideValues, {num(1), num(7)}, "/0/ /1/"},
      {kDivideValues, {num(INT_MAX), num(INT_MIN)}, "/0/ /2147483647/"},
      {kDivideValues, {num(INT_MIN), num(2)}, "/-1073741824/ /0/"},
      // The one quotient that does not fit wraps.
      {kDivideValues, {num(INT_MIN), num(-1)}, "/-2147483648/ /0/"},
      {kDivideValues, {chr('d'), num(10)}, "/10/ /0/"},
  });
}

TEST(Arithmetic, NumberToDigits) {
  runValues({
      {kNumberToDigits, {num(-45)}, "'-' '4' '5'"},
      {kNumberToDigits, {num(0)}, "'0'"},
      {kNumberToDigits, {num(1000)}, "'1' '0' '0' '0'"},
      {kNumberToDigits, {num(INT_MAX)}, "'2' '1' '4' '7' '4' '8' '3' '6' '4' '7'"},
      {kNumberToDigits, {num(INT_MIN)}, "'-' '2' '1' '4' '7' '4' '8' '3' '6' '4' '8'"},
  });
}

struct CountCase {
  std::vector<Sym> argument;
  std::string result;
};

TEST(Arithmetic, CountTermsHandsOnTheArgumentsOwnLinks) {
  const std::vector<CountCase> cases = {
      {{chr('a'), kOpen, chr('b'), chr('c'), kClose, chr('d')}, "/3/ 'a' ( 'b' 'c' ) 'd'"},
      {{kOpen, kClose}, "/1/ ( )"},
      {{kOpen, kOpen, kClose, kClose, kOpen, kClose}, "/2/ ( ( ) ) ( )"},
      {{num(1), lab(3)}, "/2/ /1/ &3"},
      // Only structural brackets group: activation brackets count alone.
      {{{TagCallOpen, 0}, chr('a'), {TagCallClose, 0}}, "/3/ K 'a' ."},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.result);
    DirectCall d(c.argument);
    const LinkNo firstFree = d.machine().store[FreeListHead].next;
    ASSERT_EQ(d.call(kCountTerms), OpStepDone);
    EXPECT_EQ(d.output(), c.result);
    // The count is the one link taken; the argument's own links follow it
    // and the call is left with an empty argument.
    std::vector<LinkNo> out = listOf(d.machine(), ViewFieldHead);
    ASSERT_EQ(out.size(), c.argument.size() + 1 + 3);
    EXPECT_EQ(out[0], firstFree);
    EXPECT_EQ(std::vector<LinkNo>(out.begin() + 1, out.begin() + 1 + c.argument.size()),
              d.argumentLinks());
    EXPECT_TRUE(d.argumentNow().empty());
    expectEveryLinkOnce(d.machine());
    expectPaired(d.machine(), ViewFieldHead);
  }
  DirectCall empty({});
  ASSERT_EQ(empty.call(kCountTerms), OpStepDone);
  EXPECT_EQ(empty.output(), "/0/");
  expectEveryLinkOnce(empty.machine());
}

}  // namespace
}  // namespace refrun::test
