// The built-in functions: one line per built-in, the single description from
// which the BuiltinMap, the BuiltinTable, the assembler and the disassembler
// are derived.
#pragma once

#include <cstdint>

namespace refrun {

//  X(number, slot, routine)
#define REFRUN_BUILTINS(X) \
  X(1, 0, ReadChar)        \
  X(2, 3, DepositBytes)    \
  X(3, 4, DepositWord)     \
  X(5, 1, ReadLine)        \
  X(6, 2, PrintLine)       \
  X(7, 22, ReadLine2)      \
  X(8, 23, PrintText)      \
  X(10, 5, PushEntry)      \
  X(11, 6, TakeEntry)      \
  X(12, 7, CopyEntry)      \
  X(21, 10, AddOne)        \
  X(22, 11, AddTwo)        \
  X(25, 12, CountTerms)    \
  X(30, 13, CompareValues) \
  X(31, 14, AddValues)     \
  X(32, 15, SubtractValues) \
  X(33, 16, MultiplyValues) \
  X(34, 17, DivideValues)  \
  X(36, 19, NumberToDigits) \
  X(40, 20, BoxCopy)       \
  X(41, 21, BoxAppend)

inline constexpr int kBuiltinCount = 21;
inline constexpr int kBuiltinSlots = 24;
inline constexpr uint8_t kNoBuiltin = 255;

struct BuiltinInfo {
  uint8_t number;
  uint8_t slot;
  const char* name;
};

inline constexpr BuiltinInfo kBuiltins[kBuiltinCount] = {
#define REFRUN_X(number, slot, name) {number, slot, #name},
    REFRUN_BUILTINS(REFRUN_X)
#undef REFRUN_X
};

// The BuiltinMap: the BuiltinTable slot for each built-in number, or
// kNoBuiltin where the number has no routine.
struct BuiltinMap {
  uint8_t entry[256];
};

constexpr BuiltinMap buildBuiltinMap() {
  BuiltinMap map{};
  for (auto& e : map.entry) e = kNoBuiltin;
  for (const auto& b : kBuiltins) map.entry[b.number] = b.slot;
  return map;
}

inline constexpr BuiltinMap kBuiltinMap = buildBuiltinMap();

// Finds a built-in by its routine name; nullptr when there is none.
const BuiltinInfo* findBuiltin(const char* name);
// Finds a built-in by its number; nullptr when the number has no routine.
const BuiltinInfo* findBuiltinByNumber(int number);

}  // namespace refrun
