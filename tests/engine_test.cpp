// The step engine, construction, step control and the I/O built-ins, seen
// through the machine's state after whole runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run.h"
#include "test_support.h"

namespace refrun::test {
namespace {

// Link numbers of the view field, in order.
std::vector<LinkNo> viewField(const Machine& m) {
  std::vector<LinkNo> links;
  for (LinkNo x = m.store[ViewFieldHead].next; x != ViewFieldHead; x = m.store[x].next) {
    links.push_back(x);
  }
  return links;
}

// The first n links of the free list.
std::vector<LinkNo> freeList(const Machine& m, size_t n) {
  std::vector<LinkNo> links;
  for (LinkNo x = m.store[FreeListHead].next; x != FreeListHead && links.size() < n;
       x = m.store[x].next) {
    links.push_back(x);
  }
  return links;
}

// Every structural bracket of the view field is paired with a partner that
// names it back, and the pairs nest.
void expectBalanced(const Machine& m) {
  std::vector<LinkNo> open;
  for (LinkNo x : viewField(m)) {
    if (m.store[x].tag == TagOpen) {
      open.push_back(x);
    } else if (m.store[x].tag == TagClose) {
      ASSERT_FALSE(open.empty());
      EXPECT_EQ(m.store[x].info, open.back());
      EXPECT_EQ(m.store[open.back()].info, x);
      open.pop_back();
    }
  }
  EXPECT_TRUE(open.empty());
}

TEST(Engine, SeedingTakesTheFirstThreeFreeLinks) {
  // A start function that ends its step at once leaves the free list as the
  // end of the step made it: the call's three links first, then link 7.
  RunOutcome r = runListing("Go: SkipName \"Go\"\n EndStep\n");
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.stepCount, 1);
  EXPECT_EQ(r.protocol, "");
  EXPECT_TRUE(viewField(*r.machine).empty());
  EXPECT_EQ(freeList(*r.machine, 5), (std::vector<LinkNo>{4, 5, 6, 7, 8}));
}

TEST(Engine, FreedCallLinksAreTakenFirstInTheNextStep) {
  RunOutcome r = runListing(R"(
Go:   SkipName "Go"
      OpenLabelledCall @F     ; links 7, 8 and 9
      CloseCall
      EndStep
F:    SkipName "F"
      BuildChars "c"          ; takes link 4, the TagCallOpen of step 1's call
      EndStep
)");
  ASSERT_EQ(r.completionCode, 0);
  EXPECT_EQ(viewField(*r.machine), std::vector<LinkNo>{4});
  // The call of step 2 (7, 8, 9) goes to the front, then the untaken 5, 6.
  EXPECT_EQ(freeList(*r.machine, 6), (std::vector<LinkNo>{7, 8, 9, 5, 6, 10}));
}

TEST(Construction, OpenAndCloseParenPairInnermostFirst) {
  RunOutcome r = runListing(R"(
Go:   SkipName "Go"
      OpenParen
      OpenParen
      CloseParen
      CloseParen
      EndStep
)");
  ASSERT_EQ(r.completionCode, 0);
  const auto v = viewField(*r.machine);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(r.machine->store[v[0]].info, v[3]);
  EXPECT_EQ(r.machine->store[v[1]].info, v[2]);
  expectBalanced(*r.machine);
  EXPECT_EQ(r.machine->openParenChain, 0);
}

TEST(Construction, CopiesPairTheirOwnBrackets) {
  RunOutcome r = runListing(R"(
Go:   SkipName "Go"
      OpenLabelledCall @F
      OpenParen
      BuildChars "a"
      OpenParen
      CloseParen
      CloseParen
      CloseCall
      EndStep
F:    SkipName "F"
      MatchRest               ; ( 'a' ( ) ) as elements 3, 4
      CopyExpression 4
      CopyExpression 4
      EndStep
)",
                            {.trace = true, .traceFrom = 2});
  ASSERT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.protocol, cp866("\nS:2\nI: K /F/ ( 'a' ( ) ) .\nO: ( 'a' ( ) ) ( 'a' ( ) )\n"
                              "\nS:2 cc=0\nПЗ: ( 'a' ( ) ) ( 'a' ( ) )\nКОП:\n"));
  expectBalanced(*r.machine);
}

TEST(Construction, BuildSymbolKeepsTagAndSignExtendsValue) {
  RunOutcome r = runListing(R"(
Go:   SkipName "Go"
      BuildSymbol TagNumber -2
      BuildSymbol 6 0x7FFF
      BuildChars "\xA0"
      BuildSymbol TagLabel @Go
      EndStep
)",
                            {.trace = true});
  EXPECT_EQ(r.protocol, cp866("\nS:1\nI: K /Go/ .\nO: /-2/ %6%32767% '\xA0' /Go/\n"
                              "\nS:1 cc=0\nПЗ: /-2/ %6%32767% '\xA0' /Go/\nКОП:\n"));
  const auto v = viewField(*r.machine);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(r.machine->store[v[2]].info, -96);
}

TEST(Construction, EmptyExpressionsTakeNothingAndTransplantStillUsesItsMark) {
  RunOutcome r = runListing(R"(
Go:   SkipName "Go"
      OpenLabelledCall @F
      BuildChars "b"
      CloseCall
      EndStep
F:    SkipName "F"
      MatchRest               ; 'b' as elements 3, 4
      SetHole 4 2             ; the empty rest after 'b'
      MatchRest               ; empty: 0 and the link of 'b' as 5, 6
      MarkTransplant
      BuildChars "x"
      MarkTransplant
      Transplant 6            ; empty: moves nothing, uses the second mark
      CopyExpression 6        ; empty: takes nothing
      BuildChars ""
      Transplant 4            ; 'b' goes to the first mark: the chain's start
      EndStep
)",
                            {.trace = true, .traceFrom = 2});
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.protocol, cp866("\nS:2\nI: K /F/ 'b' .\nO: 'b' 'x'\n\nS:2 cc=0\nПЗ: 'b' 'x'\nКОП:\n"));
}

TEST(Engine, ExhaustedMemoryPrintsAtMostAThousandLinks) {
  // Step 1 fills the view field with 1100 characters and a call; the call
  // then asks for more links than are left.
  std::string listing = "Go: SkipName \"Go\"\n";
  for (int i = 0; i < 11; ++i) listing += " BuildChars \"" + std::string(100, 'a') + "\"\n";
  listing += " OpenLabelledCall @F\n CloseCall\n EndStep\n";
  listing += "F: SkipName \"F\"\n";
  for (int i = 0; i < 5; ++i) listing += " BuildChars \"" + std::string(100, 'b') + "\"\n";
  listing += " EndStep\n";
  RunOutcome r = runListing(listing, {.links = 1400});
  EXPECT_EQ(r.completionCode, 2);
  std::string view = "ПЗ:";
  for (int i = 0; i < 1000; ++i) view += " 'a'";
  const std::string expected = "\nS:1 cc=2\n" + view + "\nКОП:\n\nS:2\nI: /F/ .\n";
  EXPECT_EQ(r.protocol, cp866(expected));
}

TEST(Engine, StepsAreCountedPast32Bits) {
  // Three steps numbered from 2^31 - 1 on, traced from 2^31.
  const char* listing = R"(
Go:   SkipName "Go"
      OpenLabelledCall @F
      CloseCall
      EndStep
F:    SkipName "F"
      OpenLabelledCall @G
      CloseCall
      EndStep
G:    SkipName "G"
      Fail
)";
  RunOutcome r = runListing(listing, {.trace = true, .traceFrom = 2147483648, .stepsBefore = 2147483646});
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_EQ(r.stepCount, 2147483648);
  EXPECT_EQ(r.protocol, cp866("\nS:2147483648\nI: K /F/ .\nO: K /G/ .\n\nS:2147483649\nI: K /G/ .\n"
                              "\nS:2147483648 cc=1\nПЗ: K /G/ .\nКОП:\n"));
  // Untraced, the closing block names the failing step.
  r = runListing(listing, {.stepsBefore = 4294967295});
  EXPECT_EQ(r.protocol, cp866("\nS:4294967297 cc=1\nПЗ: K /G/ .\nКОП:\n\nS:4294967298\nI: K /G/ .\n"));
}

// Every link is in exactly one of the view field, the free list and the bury
// store, and each list's prev fields mirror its next fields.
void expectListsWhole(const Machine& m) {
  int32_t seen = 0;
  for (const LinkNo head : {ViewFieldHead, FreeListHead, BuryStoreHead}) {
    LinkNo prev = head;
    for (LinkNo x = m.store[head].next; x != head; x = m.store[x].next) {
      ASSERT_EQ(m.store[x].prev, prev) << "link " << x;
      ASSERT_LT(++seen, m.store.size());
      prev = x;
    }
    EXPECT_EQ(m.store[head].prev, prev);
  }
  EXPECT_EQ(seen, m.store.size() - 4);
}

TEST(Engine, MemoryRunningOutAfterMovesPutsTheMovedStretchesBack) {
  // Dup moves its argument into the replacement and runs out of links
  // while copying it (a sentence e.x = e.x e.x); Swap moves both parts of
  // 'a' e.x before it runs out. Each report shows the call as it stood.
  struct Case {
    const char* name;
    const char* body;
    int32_t links;
    const char* protocol;
  };
  const Case cases[] = {
      {"Dup", " MatchRest\n MarkTransplant\n Transplant 4\n CopyExpression 4\n EndStep", 11,
       "\nS:1 cc=2\nПЗ: K /F/ 'a' 'b' 'c' 'd' 'e' .\nКОП:\n\nS:2\nI: /F/ 'a' 'b' 'c' 'd' 'e' .\n"},
      {"Swap",
       " MatchCharsLeft \"a\"\n MatchRest\n MarkTransplant\n Transplant 6\n MarkTransplant\n"
       " Transplant 4\n CopyExpression 6\n EndStep",
       11, "\nS:1 cc=2\nПЗ: K /F/ 'a' 'b' 'c' 'd' 'e' .\nКОП:\n\nS:2\nI: 'a' 'b' 'c' 'd' 'e' .\n"},
      // Out of links before anything moved: as before.
      {"Early", " MatchRest\n BuildChars \"wxyz\"\n MarkTransplant\n Transplant 4\n EndStep", 11,
       "\nS:1 cc=2\nПЗ: K /F/ 'a' 'b' 'c' 'd' 'e' .\nКОП:\n\nS:2\nI: /F/ 'a' 'b' 'c' 'd' 'e' .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string listing = std::string("Go: SkipName \"Go\"\n OpenLabelledCall @F\n BuildChars \"abcde\"\n"
                                            " CloseCall\n EndStep\nF: SkipName \"F\"\n") +
                                c.body + "\n";
    RunOutcome r = runListing(listing, {.links = c.links});
    EXPECT_EQ(r.completionCode, 2);
    EXPECT_EQ(r.protocol, cp866(c.protocol));
    expectListsWhole(*r.machine);
  }
}

// A machine runs many images one after another (tests, fuzzers): what an
// earlier run left in the backtrack stack must not change a later one. A
// LengthenOpenVar reached without its entry meets the stale entry of an
// earlier run that would have let it go on.
TEST(Engine, ARunDoesNotSeeTheBacktrackEntriesOfAnEarlierRun) {
  const std::vector<uint8_t> image = assembleOrFail(
      "Go: SkipName \"Go\"\n"
      "    LengthenOpenVar\n"
      "    EndStep\n");
  auto m = std::make_unique<Machine>();
  m->backtrack[1] = {ViewFieldHead, ViewFieldHead, 3, 4};
  m->elements[4] = ViewFieldHead;
  std::FILE* diagnostics = std::tmpfile();
  RunSetup setup;
  setup.diagnostics = diagnostics;
  runProgramImage(*m, image, setup);
  EXPECT_EQ(m->completionCode, StoppedAbnormally);
  std::rewind(diagnostics);
  char line[200] = {};
  ASSERT_NE(std::fgets(line, sizeof line, diagnostics), nullptr);
  EXPECT_STREQ(line, "refrun: step 1: LengthenOpenVar at code offset 4 has no open variable to lengthen\n");
  std::fclose(diagnostics);
}

TEST(Engine, CallWhoseFunctionPositionHoldsNoLabelStopsAbnormally) {
  RunOutcome r = runListing(R"(
Go:   SkipName "Go"
      OpenCall
      BuildChars "f"
      CloseCall
      EndStep
)");
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_EQ(r.diagnostics, "");
  EXPECT_EQ(r.protocol, cp866("\nS:1 cc=1\nПЗ: K 'f' .\nКОП:\n\nS:2\nI: 'f' .\n"));
}

TEST(Builtins, ReadCharGivesUnsignedBytesAndLineReadersSignedOnes) {
  RunOutcome r = runListing(R"(
Go:   SkipName "Go"
      OpenLabelledCall @RC
      CloseCall
      OpenLabelledCall @RL
      CloseCall
      OpenLabelledCall @R2
      CloseCall
      EndStep
RC:   SkipName "RC"
      CallBuiltin ReadChar
RL:   CallBuiltin ReadLine
R2:   CallBuiltin ReadLine2
)",
                            {.input = "\xC8\xC8\n", .input2 = "\xC8\n"});
  ASSERT_EQ(r.completionCode, 0);
  std::vector<int32_t> infos;
  for (LinkNo x : viewField(*r.machine)) infos.push_back(r.machine->store[x].info);
  EXPECT_EQ(infos, (std::vector<int32_t>{200, -56, 10, -56}));
}

TEST(Builtins, MissingInputFilesReadAsEndOfFileAndMissingProtocolSwallows) {
  RunOutcome r = runListing(R"(
Go:   SkipName "Go"
      OpenLabelledCall @RC
      CloseCall
      OpenLabelledCall @RL
      CloseCall
      OpenLabelledCall @R2
      CloseCall
      OpenLabelledCall @PL
      BuildChars "lost"
      CloseCall
      EndStep
RC:   CallBuiltin ReadChar
RL:   CallBuiltin ReadLine
R2:   CallBuiltin ReadLine2
PL:   CallBuiltin PrintLine
)",
                            {.noInput = true, .noProtocol = true});
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_TRUE(viewField(*r.machine).empty());
}

TEST(Builtins, LongLinesNeverReachTheResultArea) {
  // A line far longer than the 2000 bytes before the ResultArea: it is read
  // whole, and a byte deposited before it stays as it was.
  const std::string line(5000, 'q');
  RunOutcome r = runListing(R"(
Go:   SkipName "Go"
      OpenLabelledCall @DB
      BuildSymbol TagNumber 0
      BuildChars "Z"
      CloseCall
      OpenLabelledCall @RL
      CloseCall
      EndStep
DB:   CallBuiltin DepositBytes
RL:   CallBuiltin ReadLine
)",
                            {.input = line + "\n"});
  ASSERT_EQ(r.completionCode, 0);
  const Machine& m = *r.machine;
  EXPECT_EQ(viewField(m).size(), 5001u);
  EXPECT_EQ(m.image.bytes[m.resultAreaStart()], 'Z');
  for (int32_t i = m.resultAreaStart() + 1; i < kImageSize; ++i) ASSERT_EQ(m.image.bytes[i], 0);
}

TEST(Builtins, LongPrintTextsAreWrittenWholeAndLeaveTheResultAreaAlone) {
  // A program of over 10000 bytes prints 25600 characters: more than the
  // image holds behind the program. Doubling builds the text.
  std::string listing = R"(
Go:   SkipName "Go"
      OpenLabelledCall @DB
      BuildSymbol TagNumber 0
      BuildChars "Z"
      CloseCall
      OpenLabelledCall @PT
)";
  for (int i = 0; i < 8; ++i) listing += " OpenLabelledCall @Dup\n";
  listing += " BuildChars \"" + std::string(100, 'p') + "\"\n";
  for (int i = 0; i < 9; ++i) listing += " CloseCall\n";
  listing += R"(
      EndStep
Dup:  MatchRest
      MarkTransplant
      Transplant 4
      CopyExpression 4
      EndStep
DB:   CallBuiltin DepositBytes
PT:   CallBuiltin PrintText
)";
  std::string zeros;
  for (int i = 0; i < 100; ++i) zeros += " 0";
  for (int i = 0; i < 100; ++i) listing += " .byte" + zeros + "\n";
  RunOutcome r = runListing(listing);
  ASSERT_GT(r.machine->programLength, 10000);
  EXPECT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.protocol, std::string(25600, 'p'));
  const Machine& m = *r.machine;
  EXPECT_EQ(m.image.bytes[m.resultAreaStart()], 'Z');
  for (int32_t i = m.resultAreaStart() + 1; i < kImageSize; ++i) ASSERT_EQ(m.image.bytes[i], 0);
}

struct DepositCase {
  const char* name;
  const char* argument;  // listing lines building the argument
  int completionCode;
  std::vector<std::pair<int, int>> bytes;  // ResultArea offset -> value
  const char* diagnostic;
};

class Deposits : public ::testing::TestWithParam<DepositCase> {};

TEST_P(Deposits, WriteInsideTheResultAreaOrStop) {
  const DepositCase& c = GetParam();
  const std::string listing = std::string("Go: SkipName \"Go\"\n OpenLabelledCall @D\n") +
                              c.argument + "\n CloseCall\n EndStep\n" +
                              "D: SkipName \"D\"\n CallBuiltin DepositBytes\n" +
                              "W: SkipName \"W\"\n CallBuiltin DepositWord\n";
  RunOutcome r = runListing(listing);
  EXPECT_EQ(r.completionCode, c.completionCode);
  const Machine& m = *r.machine;
  for (auto [offset, value] : c.bytes) {
    EXPECT_EQ(m.image.bytes[m.resultAreaStart() + offset], value) << "offset " << offset;
  }
  if (c.diagnostic) {
    EXPECT_NE(r.diagnostics.find(c.diagnostic), std::string::npos) << r.diagnostics;
  } else {
    EXPECT_EQ(r.diagnostics, "");
  }
}

// The call is <D ...> unless the argument line re-targets it with a label.
INSTANTIATE_TEST_SUITE_P(
    Builtins, Deposits,
    ::testing::Values(
        DepositCase{"bytes", " BuildSymbol TagNumber 5\n BuildChars \"AB\"", 0, {{5, 65}, {6, 66}},
                    nullptr},
        DepositCase{"low bytes of any tag", " BuildSymbol TagNumber 0\n BuildSymbol TagNumber 511",
                    0, {{0, 255}}, nullptr},
        DepositCase{"offset alone", " BuildSymbol TagNumber 5", 1, {{5, 0}}, nullptr},
        DepositCase{"empty", "", 1, {}, nullptr},
        DepositCase{"negative offset", " BuildSymbol TagNumber -1\n BuildChars \"A\"", 1, {},
                    "outside the result area"},
        DepositCase{"past the end", " BuildSymbol TagNumber 30750\n BuildChars \"AB\"", 1,
                    {}, "outside the result area"}),
    [](const auto& param) {
      std::string n = param.param.name;
      for (char& ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(Builtins, DepositWordStoresLowByteFirstAndWantsTwoLinks) {
  const char* body = R"(
Go:   SkipName "Go"
      OpenLabelledCall @W
%s
      CloseCall
      EndStep
W:    CallBuiltin DepositWord
)";
  auto run = [&](const char* argument) {
    char listing[512];
    std::snprintf(listing, sizeof listing, body, argument);
    return runListing(listing);
  };
  RunOutcome ok = run(" BuildSymbol TagNumber 0\n BuildSymbol TagNumber 258");
  EXPECT_EQ(ok.completionCode, 0);
  EXPECT_EQ(ok.machine->image.bytes[ok.machine->resultAreaStart()], 2);
  EXPECT_EQ(ok.machine->image.bytes[ok.machine->resultAreaStart() + 1], 1);
  EXPECT_EQ(run(" BuildSymbol TagNumber 0\n BuildChars \"ab\"").completionCode, 1);
  EXPECT_EQ(run(" BuildSymbol TagNumber 0").completionCode, 1);
  EXPECT_EQ(run(" BuildSymbol TagNumber 30759\n BuildChars \"a\"").completionCode, 1);
}

TEST(Builtins, ProgramsLongerThan30760BytesHaveNoResultArea) {
  std::string listing = R"(
Go:   SkipName "Go"
      OpenLabelledCall @D
      BuildSymbol TagNumber 0
      BuildChars "A"
      CloseCall
      EndStep
D:    CallBuiltin DepositBytes
)";
  std::string zeros;
  for (int i = 0; i < 100; ++i) zeros += " 0";
  for (int i = 0; i < 310; ++i) listing += " .byte" + zeros + "\n";
  RunOutcome r = runListing(listing);
  ASSERT_GT(r.machine->programLength, 30760);
  EXPECT_EQ(r.machine->resultAreaSize(), 0);
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_NE(r.diagnostics.find("outside the result area (0 bytes)"), std::string::npos)
      << r.diagnostics;
}

// Go replaces itself by a call of itself for ever.
constexpr const char* kEndlessRun = R"(
Go:   SkipName "Go"
      OpenLabelledCall @Go
      CloseCall
      EndStep
)";

TEST(Budget, StepBudgetEndsAnEndlessRunAsAnAbnormalStop) {
  RunOutcome r = runListing(kEndlessRun, {.stepLimit = 5});
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_EQ(r.stepCount, 5);
  EXPECT_EQ(r.diagnostics, "refrun: step 6: step budget of 5 used up\n");
  EXPECT_EQ(r.protocol, cp866("\nS:5 cc=1\nПЗ: K /Go/ .\nКОП:\n\nS:6\nI: K /Go/ .\n"));
}

TEST(Budget, InstructionBudgetStopsInsideAStep) {
  const char* listing = R"(
Go:   SkipName "Go"
      BuildChars "a"
      BuildChars "b"
      EndStep
)";
  RunOutcome r = runListing(listing, {.instructionLimit = 3});
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_EQ(r.diagnostics, "refrun: step 1: instruction budget of 3 used up\n");
  EXPECT_EQ(r.protocol, cp866("\nS:0 cc=1\nПЗ: K /Go/ .\nКОП:\n\nS:1\nI: K /Go/ .\n"));
  // Four instructions fit a budget of four.
  EXPECT_EQ(runListing(listing, {.instructionLimit = 4}).completionCode, 0);
}

TEST(Budget, ProtocolBudgetStopsBeforeTheNextStep) {
  // Each traced step of Go writes 29 bytes: after two steps the protocol
  // has passed 50 bytes, and the third step does not start.
  RunOutcome r = runListing(kEndlessRun, {.trace = true, .traceFrom = 1, .protocolLimit = 50});
  EXPECT_EQ(r.completionCode, 1);
  EXPECT_EQ(r.diagnostics, "refrun: step 3: protocol budget of 50 bytes used up\n");
  EXPECT_EQ(r.protocol, cp866("\nS:1\nI: K /Go/ .\nO: K /Go/ .\n\nS:2\nI: K /Go/ .\nO: K /Go/ .\n"
                              "\nS:2 cc=1\nПЗ: K /Go/ .\nКОП:\n"));
}

// The protocol budget reads the count of bytes written: every line of the
// protocol counts, the final report's too, traced or not, whatever ended
// the run.
TEST(Budget, TheProtocolsByteCountIsItsLength) {
  const char* printing = R"(
Go:   SkipName "Go"
      OpenLabelledCall @P
      BuildChars "hello"
      CloseCall
      EndStep
P:    CallBuiltin PrintLine
)";
  const char* failing = R"(
Go:   SkipName "Go"
      Fail
)";
  struct Case {
    const char* name;
    const char* listing;
    RunOptions options;
  };
  const Case cases[] = {
      {"a traced run that prints", printing, {.trace = true}},
      {"an untraced run that prints", printing, {}},
      {"an abnormal stop", failing, {}},
      {"a step budget", kEndlessRun, {.stepLimit = 3}},
      {"a protocol budget, traced", kEndlessRun, {.trace = true, .protocolLimit = 50}},
      {"the free list run out", kEndlessRun, {.links = 3, .stepLimit = 5}},
  };
  for (const Case& c : cases) {
    RunOutcome r = runListing(c.listing, c.options);
    EXPECT_FALSE(r.protocol.empty()) << c.name;
    EXPECT_EQ(r.machine->protocolBytes, static_cast<int64_t>(r.protocol.size())) << c.name;
  }
}

}  // namespace
}  // namespace refrun::test
