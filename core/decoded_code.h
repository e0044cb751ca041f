// The decoded form of the program's functions, kept by the machine for the
// fast engine: each function's code is decoded and verified once, at its
// first call, into an array of instructions whose operands are unpacked
// and whose successors are known. Plain data: the engine owns its meaning.
#pragma once

#include <cstdint>

#include "format/limits.h"

namespace refrun {

// The fast engine's code for an instruction: as the verifier writes it, the
// number of its handler (engine/handlers.h); once the fast engine has bound
// the function (DecodedCode::bound), the address the handler starts at.
union HandlerRef {
  uintptr_t index;
  const void* address;
};

struct DecodedInstruction {
  HandlerRef handler;
  int32_t a;            // operands, unpacked (their meaning by instruction)
  int32_t b;
  uint16_t pc;     // code offset of the instruction in its function
  uint16_t start;  // code offset of its function
  uint8_t op;      // operation number
  // Transplants run before it in the step, the same on every path: the
  // slot of the move log a Transplant writes.
  uint8_t moves;
  // The elements recorded and the backtrack entries on the stack when it
  // starts, the same on every path.
  uint8_t elements;
  uint8_t depth;
};

// A set of byte values: the characters a restriction lists.
struct CharacterSet {
  uint64_t bits[4];
  bool has(uint8_t c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

// Room for every function of the largest program twice over; a program
// that needs more runs the rest of its functions on the checked engine.
inline constexpr int32_t kDecodedSlots = 2 * kMaxProgramLength;
// Character lists of restrictions; a program with more runs the functions
// past them on the checked engine.
inline constexpr int32_t kCharacterSets = 4096;

struct DecodedCode {
  // By code offset: 0 while not decoded, -1 when the verifier refused the
  // function (it runs on the checked engine), else 1 + the index of its
  // first instruction in code.
  int32_t entry[kImageSize];
  int32_t used = 0;        // instructions in code
  int32_t bound = 0;       // of them, those whose handler is an address
  int32_t starts[kImageSize];  // the code offsets whose entry is set
  int32_t startCount = 0;
  uint64_t imageWrites = 0;  // the machine's imageWrites the form was made for
  DecodedInstruction code[kDecodedSlots];
  int32_t setsUsed = 0;
  CharacterSet sets[kCharacterSets];

  // The verifier's scratch, by code offset; valid where mark == stamp.
  uint32_t stamp = 0;
  uint32_t mark[kImageSize];
  uint32_t targetMark[kImageSize];  // resumed at by a backtrack entry
  int32_t index[kImageSize];
  int16_t elementsAt[kImageSize];
  int8_t depthAt[kImageSize];
  int8_t marksAt[kImageSize];
  int8_t movesAt[kImageSize];
  uint8_t closedAt[kImageSize];
  uint8_t stateSet[kImageSize];
  int32_t work[kImageSize];
};

}  // namespace refrun
