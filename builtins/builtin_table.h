// The built-in functions: one line per built-in, the single description from
// which the table of routines, the assembler, the disassembler and the
// compiler are derived.
#pragma once

#include <cstdint>

namespace refrun {

//  X(number, routine)
#define REFRUN_BUILTINS(X) \
  X(1, ReadChar)           \
  X(2, DepositBytes)       \
  X(3, DepositWord)        \
  X(5, ReadLine)           \
  X(6, PrintLine)          \
  X(7, ReadLine2)          \
  X(8, PrintText)          \
  X(10, PushEntry)         \
  X(11, TakeEntry)         \
  X(12, CopyEntry)         \
  X(21, AddOne)            \
  X(22, AddTwo)            \
  X(25, CountTerms)        \
  X(30, CompareValues)     \
  X(31, AddValues)         \
  X(32, SubtractValues)    \
  X(33, MultiplyValues)    \
  X(34, DivideValues)      \
  X(36, NumberToDigits)    \
  X(40, BoxCopy)           \
  X(41, BoxAppend)

inline constexpr int kBuiltinCount = 21;

// The built-ins' numbers by name: BuiltinAddOne and so on.
enum BuiltinNumber : uint8_t {
#define REFRUN_X(number, name) Builtin##name = number,
  REFRUN_BUILTINS(REFRUN_X)
#undef REFRUN_X
};

struct BuiltinInfo {
  uint8_t number;
  const char* name;
};

inline constexpr BuiltinInfo kBuiltins[kBuiltinCount] = {
#define REFRUN_X(number, name) {number, #name},
    REFRUN_BUILTINS(REFRUN_X)
#undef REFRUN_X
};

// Finds a built-in by its routine name; nullptr when there is none.
const BuiltinInfo* findBuiltin(const char* name);
// Finds a built-in by its number; nullptr when the number has no routine.
const BuiltinInfo* findBuiltinByNumber(int number);

}  // namespace refrun
