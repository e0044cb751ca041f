// The instruction set: one line per instruction, the single description from
// which the opcode map, the operation table, the assembler and the
// disassembler are all derived.
//
// Columns: operation number, instruction byte, its character (as text, the
// four Cyrillic letters in UTF-8 for listings and documentation), routine
// name, operand layout.
#pragma once

#include <cstdint>

namespace refrun {

// How the bytes after an instruction byte are laid out.
enum class Layout : uint8_t {
  None,         // no operands
  TagValue,     // tag (8 bits), value (signed 16 bits, little-endian)
  Chars,        // count n (signed 8 bits), then n character bytes
  Element,      // one element number (signed 8 bits)
  TwoElements,  // two element numbers (signed 8 bits each)
  Word,         // one signed 16-bit little-endian value
  Offset8,      // a signed 8-bit code offset, relative to the instruction byte
  Restrict,     // mode (8 bits), kind letter (1 byte), element number (8 bits)
  Name,         // name length L (signed 8 bits), then L name bytes
  Builtin,      // one built-in number byte
};

//  X(op, byte, character, routine,              layout)
#define REFRUN_INSTRUCTIONS(X)                                      \
  /* Matching: symbols, strings, brackets and holes */              \
  X(0, 0x41, "A", MatchSymbolLeft, TagValue)                        \
  X(1, 0x61, "a", MatchSymbolRight, TagValue)                       \
  X(2, 0x4D, "M", MatchCharsLeft, Chars)                            \
  X(3, 0x6D, "m", MatchCharsRight, Chars)                           \
  X(4, 0x42, "B", MatchEmpty, None)                                 \
  X(5, 0x43, "C", EnterBracketsLeft, None)                          \
  X(6, 0x63, "c", SkipBracketsRight, None)                          \
  X(7, 0x91, "\xD0\xA1", SkipBracketsLeft, None)                    \
  X(8, 0x44, "D", SetHole, TwoElements)                             \
  /* Matching: variables */                                         \
  X(9, 0x45, "E", MatchSymbolVarLeft, None)                         \
  X(10, 0x65, "e", MatchSymbolVarRight, None)                       \
  X(11, 0x49, "I", MatchTermVarLeft, None)                          \
  X(12, 0x69, "i", MatchTermVarRight, None)                         \
  X(13, 0x46, "F", MatchSameSymbolLeft, Element)                    \
  X(14, 0x66, "f", MatchSameSymbolRight, Element)                   \
  X(15, 0x47, "G", MatchRest, None)                                 \
  X(16, 0x67, "g", MatchRestNonEmpty, None)                         \
  X(17, 0x48, "H", MatchSameExpressionLeft, Element)                \
  X(18, 0x68, "h", MatchSameExpressionRight, Element)               \
  /* Matching: open variables, alternatives, restrictions */        \
  X(19, 0x6A, "j", OpenVarFirstTerm, None)                          \
  X(20, 0x4A, "J", OpenVarEmpty, None)                              \
  X(21, 0x4B, "K", LengthenOpenVar, None)                           \
  X(22, 0x4C, "L", PushAlternative, Offset8)                        \
  X(23, 0x96, "\xD0\xA6", RestrictBegin, Restrict)                  \
  X(24, 0x98, "\xD0\xA8", RestrictVerdict, None)                    \
  X(25, 0xE9, "\xD1\x89", RestrictClass, Chars)                     \
  /* Construction of the replacement */                             \
  X(26, 0x79, "y", BuildChars, Chars)                               \
  X(27, 0x59, "Y", BuildSymbol, TagValue)                           \
  X(28, 0x58, "X", CopySymbol, Element)                             \
  X(29, 0x57, "W", CopyExpression, Element)                         \
  X(30, 0x76, "v", MarkTransplant, None)                            \
  X(31, 0x56, "V", Transplant, Element)                             \
  X(32, 0x55, "U", OpenParen, None)                                 \
  X(33, 0x54, "T", CloseParen, None)                                \
  X(34, 0x73, "s", OpenLabelledCall, Word)                          \
  X(35, 0x53, "S", OpenCall, None)                                  \
  X(36, 0x52, "R", CloseCall, None)                                 \
  /* Step control, built-in calls and static boxes */               \
  X(37, 0x7A, "z", Fail, None)                                      \
  X(38, 0x5A, "Z", EndStep, None)                                   \
  X(39, 0x30, "0", SkipName, Name)                                  \
  X(40, 0x00, "NUL", CallBuiltin, Builtin)                          \
  X(41, 0x31, "1", DeclareBox, None)                                \
  X(42, 0x32, "2", ExchangeBox, Word)

inline constexpr int kOperationCount = 43;
inline constexpr uint8_t kNoOperation = 255;

struct InstructionInfo {
  uint8_t op;
  uint8_t byte;
  const char* character;
  const char* name;
  Layout layout;
};

inline constexpr InstructionInfo kInstructions[kOperationCount] = {
#define REFRUN_X(op, byte, chr, name, layout) {op, byte, chr, #name, Layout::layout},
    REFRUN_INSTRUCTIONS(REFRUN_X)
#undef REFRUN_X
};

// Operation numbers by routine name: Op::MatchSymbolLeft == 0, ...
enum Op : uint8_t {
#define REFRUN_X(op, byte, chr, name, layout) name = op,
  REFRUN_INSTRUCTIONS(REFRUN_X)
#undef REFRUN_X
};

// The OpcodeMap: operation number for each of the 256 byte values, or
// kNoOperation for a byte that is no instruction.
struct OpcodeMap {
  uint8_t entry[256];
};

constexpr OpcodeMap buildOpcodeMap() {
  OpcodeMap map{};
  for (auto& e : map.entry) e = kNoOperation;
  for (const auto& ins : kInstructions) map.entry[ins.byte] = ins.op;
  return map;
}

inline constexpr OpcodeMap kOpcodeMap = buildOpcodeMap();

// The instruction described by operation number op (0..42).
constexpr const InstructionInfo& instruction(uint8_t op) { return kInstructions[op]; }

// Finds an instruction by its routine name; nullptr when there is none.
const InstructionInfo* findInstruction(const char* name);

}  // namespace refrun
