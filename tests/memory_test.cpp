// The link store's initial state and primitives, and the expression printer.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/protocol.h"
#include "engine/engine.h"
#include "test_support.h"

namespace refrun::test {
namespace {

TEST(LinkStore, FreshStoreChainsEveryOrdinaryLinkInAscendingOrder) {
  auto m = std::make_unique<Machine>();
  ASSERT_EQ(m->resetRun(), 0);
  const LinkStore& s = m->store;
  EXPECT_EQ(s.size(), 32764);
  LinkNo expected = 4;
  int32_t count = 0;
  for (LinkNo x = s[FreeListHead].next; x != FreeListHead; x = s[x].next) {
    ASSERT_EQ(x, expected);
    ASSERT_EQ(s[s[x].next].prev, x);
    ++expected;
    ++count;
  }
  EXPECT_EQ(count, 32760);
  EXPECT_EQ(s[FreeListHead].prev, 32763);
  for (LinkNo head : {ViewFieldHead, BuryStoreHead, BoxChainHead}) {
    EXPECT_EQ(s[head].next, head);
    EXPECT_EQ(s[head].prev, head);
  }
  EXPECT_EQ(s[BoxChainHead].info, 0);
  EXPECT_EQ(m->nextCall, 0);
  EXPECT_EQ(m->stepCount, 0);
  EXPECT_EQ(m->completionCode, 0);
  EXPECT_FALSE(m->traceRequested);
}

TEST(LinkStore, EveryNumberOfLinksFromThreeToTheLargestCanBeHad) {
  auto m = std::make_unique<Machine>();
  // The largest store first: a smaller one after it holds only its own
  // links, whatever the larger left behind.
  for (const int32_t count : {kMaxOrdinaryLinks, 3, 40000, kOrdinaryLinks}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(m->resetRun(count), 0);
    const LinkStore& s = m->store;
    EXPECT_EQ(s.size(), count + 4);
    EXPECT_FALSE(s.valid(count + 4));
    int32_t free = 0;
    LinkNo last = FreeListHead;
    for (LinkNo x = s[FreeListHead].next; x != FreeListHead && free <= count; x = s[x].next) {
      ASSERT_EQ(s[x].prev, last);
      ASSERT_EQ(s.boxHead(x), 0);
      last = x;
      ++free;
    }
    EXPECT_EQ(free, count);
    EXPECT_EQ(s[FreeListHead].prev, count + 3);
  }
  for (const int32_t count : {0, 2, kMaxOrdinaryLinks + 1}) {
    EXPECT_EQ(m->resetRun(count), -1) << count;
    EXPECT_EQ(m->store.size(), 0);
  }
}

// A reset in the middle of a run (here from the step hook of a profile)
// would pull the store from under the steps still to come: it is refused
// and the run goes on; after the run a reset starts the next one.
TEST(Machine, ResetIsRefusedWhileARunIsInProgress) {
  auto m = std::make_unique<Machine>();
  ASSERT_EQ(m->resetRun(), 0);
  // Go: a name header, then EndStep.
  const uint8_t program[] = {0x30, 0x02, 'G', 'o', 0x5A};
  ASSERT_TRUE(m->loadProgram(program, sizeof program));
  struct Seen {
    Machine* m;
    int reset = 0;
  } seen{m.get()};
  m->countInstructions = true;
  m->afterStep = [](void* context, int32_t, int64_t, bool) {
    auto* s = static_cast<Seen*>(context);
    s->reset = s->m->resetRun();
  };
  m->afterStepContext = &seen;
  runEngine(*m);
  EXPECT_EQ(seen.reset, -1);
  EXPECT_EQ(m->completionCode, CompletedNormally);
  EXPECT_EQ(m->stepCount, 1);
  EXPECT_EQ(m->store.size(), 32764);
  EXPECT_EQ(m->resetRun(), 0);
  EXPECT_EQ(m->stepCount, 0);
}

TEST(LinkStore, TakeLinkWalksTheFreeListAndReportsExhaustion) {
  auto m = std::make_unique<Machine>();
  ASSERT_EQ(m->resetRun(3), 0);
  m->resultTail = FreeListHead;
  ASSERT_TRUE(m->takeLink());
  EXPECT_EQ(m->resultTail, 4);
  ASSERT_TRUE(m->takeLink());
  EXPECT_EQ(m->resultTail, 5);
  ASSERT_TRUE(m->takeLink());
  EXPECT_EQ(m->resultTail, 6);
  EXPECT_FALSE(m->takeLink());
  EXPECT_EQ(m->resultTail, FreeListHead);
}

TEST(LinkStore, LinkPairJoinsTwoLinks) {
  auto m = std::make_unique<Machine>();
  LinkStore& s = m->store;
  ASSERT_EQ(s.create(10), 0);
  s.linkPair(7, 11);
  EXPECT_EQ(s[7].next, 11);
  EXPECT_EQ(s[11].prev, 7);
}

// A machine whose view field holds links built by the test, printed to a
// temporary protocol.
class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m = std::make_unique<Machine>();
    ASSERT_EQ(m->resetRun(), 0);
    m->protocol = std::tmpfile();
  }
  void TearDown() override {
    if (m->protocol) std::fclose(m->protocol);
  }
  // Moves the first free link to the end of the view field.
  LinkNo add(uint8_t tag, int32_t info) {
    LinkStore& s = m->store;
    const LinkNo x = s[FreeListHead].next;
    s.linkPair(FreeListHead, s[x].next);
    s.linkPair(s[ViewFieldHead].prev, x);
    s.linkPair(x, ViewFieldHead);
    s[x].tag = tag;
    s[x].info = info;
    return x;
  }
  std::string printed() {
    std::string text;
    std::fflush(m->protocol);
    std::rewind(m->protocol);
    int c;
    while ((c = std::getc(m->protocol)) != EOF) text.push_back(static_cast<char>(c));
    return text;
  }
  void printAll(const char* label, int32_t limit = INT32_MAX) {
    printExpressionLimited(*m, label, m->store[ViewFieldHead].next, m->store[ViewFieldHead].prev,
                           limit);
  }
  std::unique_ptr<Machine> m;
};

TEST_F(PrinterTest, EveryTagHasItsPrintedForm) {
  const uint8_t image[] = {'0', 1, 'F', 0x30, 0, 'x', 0x30, 3, 'a', 0, 'b'};
  m->loadProgram(image, sizeof image);
  add(TagCallOpen, 0);
  add(TagLabel, 0);
  add(TagChar, 'a');
  const LinkNo open = add(TagOpen, 0);
  add(TagNumber, -5);
  const LinkNo close = add(TagClose, open);
  m->store[open].info = close;
  add(TagCallClose, 4);
  add(TagNumber, 2147483647);
  add(TagChar, '\'');
  add(TagChar, -96);  // the byte 0xA0
  add(TagChar, '\n');
  add(TagLabel, 3);   // name length 0
  add(TagLabel, 6);   // name cut by a zero byte
  add(TagLabel, 5);   // code that is no name header
  add(6, 12);
  add(9, -1);
  add(0xF0, 7);       // a tag byte read as signed: -16
  printAll("I:");
  EXPECT_EQ(printed(), "I: K /F/ 'a' ( /-5/ ) . /2147483647/ ''' '\xA0' '\n' // /a/ %2%5% %6%12% "
                       "%9%-1% %-16%7%\n");
}

TEST_F(PrinterTest, LabelsPointingOutsideTheImageUseTheOtherForm) {
  m->loadProgram(reinterpret_cast<const uint8_t*>("0"), 1);
  add(TagLabel, 340);
  add(TagLabel, -1);
  add(TagLabel, 40000);
  printAll("O:");
  EXPECT_EQ(printed(), "O: %2%340% %2%-1% %2%40000%\n");
}

TEST_F(PrinterTest, NegativeNameLengthPrintsUpToTheZeroByteAndNeverPastTheImage) {
  m->loadProgram(reinterpret_cast<const uint8_t*>("0"), 1);
  m->image.bytes[100] = 0x30;
  m->image.bytes[101] = 0x80;
  m->image.bytes[102] = 'n';
  m->image.bytes[103] = 'm';
  m->image.bytes[kImageSize - 3] = 0x30;
  m->image.bytes[kImageSize - 2] = 100;
  m->image.bytes[kImageSize - 1] = 'z';
  m->image.bytes[kImageSize] = 'X';  // behind the image: must not be printed
  add(TagLabel, 100);
  add(TagLabel, kImageSize - 3);
  printAll("I:");
  EXPECT_EQ(printed(), "I: /nm/ /z/\n");
}

TEST_F(PrinterTest, EmptyRangePrintsTheLabelAlone) {
  printAll("O:");
  EXPECT_EQ(printed(), "O:\n");
}

TEST_F(PrinterTest, LimitedVariantStopsAfterMaxLinks) {
  for (int i = 0; i < 1005; ++i) add(TagNumber, i);
  printAll("X:", 1000);
  std::string expected = "X:";
  for (int i = 0; i < 1000; ++i) expected += " /" + std::to_string(i) + "/";
  expected += "\n";
  EXPECT_EQ(printed(), expected);
}

TEST_F(PrinterTest, LimitedVariantWithZeroOrLessPrintsNoLinks) {
  add(TagNumber, 1);
  printAll("A:", 0);
  printAll("B:", -3);
  EXPECT_EQ(printed(), "A:\nB:\n");
}

TEST_F(PrinterTest, DamagedRangesEndWithinTheStore) {
  const LinkNo a = add(TagNumber, 1);
  add(TagNumber, 2);
  // last lies in another list (the free list): the walk goes round the view
  // field and through its head, then stops after at most every link once.
  printExpression(*m, "A:", a, 40);
  // link numbers outside the store print an empty line
  printExpression(*m, "B:", -5, 99999);
  const std::string text = printed();
  EXPECT_EQ(text.substr(0, 11), "A: /1/ /2/ ");
  EXPECT_LE(text.size(), 20u * 32764u);
  EXPECT_EQ(text.substr(text.size() - 4), "\nB:\n");
}

TEST_F(PrinterTest, NoProtocolFileSwallowsTheLine) {
  std::fclose(m->protocol);
  m->protocol = nullptr;
  add(TagNumber, 1);
  printAll("I:");  // must not crash
  SUCCEED();
}

}  // namespace
}  // namespace refrun::test
