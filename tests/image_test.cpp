// The instruction set tables, the built-in map and operand decoding.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "builtins/builtins.h"
#include "core/machine.h"

namespace refrun {
namespace {

// Every one of the 256 entries is compared, and bytes not listed must map to kNoOperation, so a
// stray decoded byte fails too.
TEST(OpcodeMap, DecodesExactlyTheFortyThreeInstructionBytes) {
  // byte -> operation number, as the instruction set assigns them.
  const std::pair<int, int> expected[] = {
      {0x41, 0},  {0x61, 1},  {0x4D, 2},  {0x6D, 3},  {0x42, 4},  {0x43, 5},  {0x63, 6},
      {0x91, 7},  {0x44, 8},  {0x45, 9},  {0x65, 10}, {0x49, 11}, {0x69, 12}, {0x46, 13},
      {0x66, 14}, {0x47, 15}, {0x67, 16}, {0x48, 17}, {0x68, 18}, {0x6A, 19}, {0x4A, 20},
      {0x4B, 21}, {0x4C, 22}, {0x96, 23}, {0x98, 24}, {0xE9, 25}, {0x79, 26}, {0x59, 27},
      {0x58, 28}, {0x57, 29}, {0x76, 30}, {0x56, 31}, {0x55, 32}, {0x54, 33}, {0x73, 34},
      {0x53, 35}, {0x52, 36}, {0x7A, 37}, {0x5A, 38}, {0x30, 39}, {0x00, 40}, {0x31, 41},
      {0x32, 42},
  };
  int map[256];
  for (int& e : map) e = kNoOperation;
  for (auto [byte, op] : expected) map[byte] = op;
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(kOpcodeMap.entry[b], map[b]) << "byte " << b;
  }
}

// Each entry's op must equal its position, names must be unique, and findInstruction must return
// that very entry for each name.
TEST(OpcodeMap, TableIsConsistent) {
  std::set<std::string> names;
  for (int op = 0; op < kOperationCount; ++op) {
    EXPECT_EQ(kInstructions[op].op, op);
    EXPECT_TRUE(names.insert(kInstructions[op].name).second) << kInstructions[op].name;
    EXPECT_EQ(findInstruction(kInstructions[op].name), &kInstructions[op]);
  }
  EXPECT_EQ(findInstruction("NoSuchThing"), nullptr);
}

// All 256 slots are checked: a routine must exist for exactly these 21 numbers and be null for
// every other number.
TEST(BuiltinTable, HasARoutineForExactlyTheTwentyOneNumbers) {
  const std::set<int> numbers = {1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 21,
                                 22, 25, 30, 31, 32, 33, 34, 36, 40, 41};
  for (int n = 0; n < 256; ++n) {
    EXPECT_EQ(BuiltinTable[static_cast<size_t>(n)] != nullptr, numbers.count(n) == 1) << "number " << n;
  }
}

TEST(ProgramImage, OperandsAreSignedAndLittleEndian) {
  auto m = std::make_unique<Machine>();
  const uint8_t bytes[] = {'0', 0xE9, 0x7F, 0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12};
  ASSERT_TRUE(m->loadProgram(bytes, sizeof bytes));
  // 0xE9 is 233 unsigned, which reads as -23 as a signed byte.
  EXPECT_EQ(m->image.s8(1), -23);
  EXPECT_EQ(m->image.s8(2), 127);
  // The bytes FF 7F read little-endian give 0x7FFF, which is 32767; at offset 5, the bytes 00 80
  // give 0x8000, which is -32768.
  EXPECT_EQ(m->image.s16(3), 32767);
  EXPECT_EQ(m->image.s16(5), -32768);
  EXPECT_EQ(m->image.s16(7), 0x1234);
  EXPECT_EQ(m->image.s16(2), -129);  // unaligned: 7F FF
  EXPECT_EQ(m->programLength, 9);
  EXPECT_EQ(m->resultAreaStart(), 2009);
  EXPECT_EQ(m->resultAreaSize(), 32760 - 2009);
}

// Where the code goes on after an instruction, which the verifier of the
// fast engine and refdis's element notes both follow.
TEST(Successors, FollowTheWaysAStepCanGoOn) {
  // bytes start with the instruction byte; expected lists (offset from that byte, way) pairs in
  // the order successors reports them.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<int, Way>> expected;
  };
  const Case cases[] = {
      {"a match goes on after its operands", {0x41, 0x01, 0x34, 0x12}, {{4, Way::Next}}},
      {"a string after its count", {0x4D, 0x03, 'a', 'b', 'c'}, {{5, Way::Next}}},
      {"an alternative forward", {0x4C, 0x07}, {{7, Way::Alternative}, {2, Way::Next}}},
      {"an alternative backward, as the code says", {0x4C, 0xFE}, {{-2, Way::Alternative}, {2, Way::Next}}},
      {"an open variable resumes at the byte after it", {0x4A}, {{1, Way::Lengthen}, {2, Way::Next}}},
      {"the first-term open variable too", {0x6A}, {{1, Way::Lengthen}, {2, Way::Next}}},
      {"EndStep ends the step", {0x5A}, {}},
      {"Fail too", {0x7A}, {}},
      {"a built-in call too", {0x00, 0x05}, {}},
      {"a negative count goes nowhere", {0x79, 0x80}, {}},
      {"a declaration goes on behind its box", {0x31, 0x32, 0x00, 0x00}, {{4, Way::Next}}},
  };
  for (const Case& c : cases) {
    // The operation number is looked up through kOpcodeMap. For example, 0x4C 0xFE reads the
    // operand as -2, giving an alternative at -2 and the next instruction at 2.
    const Successors s = successors(kOpcodeMap.entry[c.bytes[0]], c.bytes.data());
    // The count is checked first, so indexing expected in the loop stays in range.
    ASSERT_EQ(s.count, static_cast<int>(c.expected.size())) << c.what;
    for (int i = 0; i < s.count; ++i) {
      EXPECT_EQ(s.at[i].offset, c.expected[static_cast<size_t>(i)].first) << c.what;
      EXPECT_EQ(s.at[i].way, c.expected[static_cast<size_t>(i)].second) << c.what;
    }
  }
}

}  // namespace
}  // namespace refrun
