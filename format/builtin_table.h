// The built-in functions: one line per built-in, the single description from
// which the table of routines, the assembler, the disassembler and the
// compiler are derived.
#pragma once

#include <cstdint>

namespace refrun {

//  X(number, routine, what it takes)
// What it takes is said to people whose call the built-in does not take:
// "Add takes two numbers" (the name the program called it by, then
// "takes", then this).
#define REFRUN_BUILTINS(X)                                                              \
  X(1, ReadChar, "nothing (an argument is not looked at)")                               \
  X(2, DepositBytes, "an offset in the result area, then the bytes to put there")        \
  X(3, DepositWord, "an offset in the result area and a 16-bit value")                   \
  X(5, ReadLine, "nothing (an argument is not looked at)")                               \
  X(6, PrintLine, "the characters to print")                                             \
  X(7, ReadLine2, "nothing (an argument is not looked at)")                              \
  X(8, PrintText, "the characters to print")                                             \
  X(10, PushEntry, "a name, '=' and a value, not nothing")                               \
  X(11, TakeEntry, "the name of an entry, not nothing")                                  \
  X(12, CopyEntry, "the name of an entry, not nothing")                                  \
  X(21, AddOne, "one number")                                                            \
  X(22, AddTwo, "one number")                                                            \
  X(25, CountTerms, "any expression")                                                    \
  X(30, CompareValues, "two symbols (numbers, or characters by their codes)")           \
  X(31, AddValues, "two numbers")                                                        \
  X(32, SubtractValues, "two numbers")                                                   \
  X(33, MultiplyValues, "two numbers")                                                   \
  X(34, DivideValues, "two numbers, the second not zero")                                \
  X(36, NumberToDigits, "one number")                                                    \
  X(40, BoxCopy, "the name of a static box")                                             \
  X(41, BoxAppend, "the name of a static box, then what goes into it")

inline constexpr int kBuiltinCount = 21;

// The built-ins' numbers by name: BuiltinAddOne and so on.
enum BuiltinNumber : uint8_t {
#define REFRUN_X(number, name, takes) Builtin##name = number,
  REFRUN_BUILTINS(REFRUN_X)
#undef REFRUN_X
};

struct BuiltinInfo {
  uint8_t number;
  const char* name;
  const char* takes;  // what it takes, as the table says
};

inline constexpr BuiltinInfo kBuiltins[kBuiltinCount] = {
#define REFRUN_X(number, name, takes) {number, #name, takes},
    REFRUN_BUILTINS(REFRUN_X)
#undef REFRUN_X
};

// Finds a built-in by its routine name; nullptr when there is none.
const BuiltinInfo* findBuiltin(const char* name);
// Finds a built-in by its number; nullptr when the number has no routine.
const BuiltinInfo* findBuiltinByNumber(int number);

}  // namespace refrun
