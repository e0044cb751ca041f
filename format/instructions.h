// The instruction set: one line per instruction, the single description from
// which the engines' dispatch, the verifier of the fast engine, the printer,
// the assembler, the disassembler and the compiler take every fact about an
// instruction: its byte, its character, its routine, how its operands are
// laid out and so how long it is, the elements it records, the backtrack
// entries it pushes, whether it ends the code of a step, whether it builds
// the replacement (never fails, records nothing), whether the fast engine
// runs it and whether an operand names code; and, from those, where the
// code goes on after it (successors).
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

// Which operand names a position in the code.
enum class CodeRef : uint8_t {
  None,
  TaggedValue,  // the value of a TagValue operand, when its tag is TagLabel
  Word,         // the 16-bit operand: a label
  Offset8,      // the offset operand, relative to the instruction byte
};

// Columns: operation number, instruction byte, its character (as text, the
// four Cyrillic letters in UTF-8 for listings and documentation), routine
// name (the engine runs ops::op<name>), operand layout, elements recorded
// when it matches, 1 when no instruction after it runs in the step (it
// ends the step or fails), the operand that names code, backtrack entries
// it pushes, 1 when it builds the replacement (it never fails and records
// no element of the pattern: all that may run once a step has moved a
// stretch or closed a call), 1 when the fast engine runs it (DeclareBox
// writes into the program and jumps over the box's code: a function with
// one runs on the checked engine).
//
//  X(op, byte, character, routine,       layout,   elements, ends, code, pushes, builds, fast)
#define REFRUN_INSTRUCTIONS(X)                                                               \
  /* Matching: symbols, strings, brackets and holes */                                       \
  X(0,  0x41, "A",        MatchSymbolLeft,          TagValue,    1, 0, TaggedValue, 0, 0, 1) \
  X(1,  0x61, "a",        MatchSymbolRight,         TagValue,    1, 0, TaggedValue, 0, 0, 1) \
  X(2,  0x4D, "M",        MatchCharsLeft,           Chars,       2, 0, None,        0, 0, 1) \
  X(3,  0x6D, "m",        MatchCharsRight,          Chars,       2, 0, None,        0, 0, 1) \
  X(4,  0x42, "B",        MatchEmpty,               None,        0, 0, None,        0, 0, 1) \
  X(5,  0x43, "C",        EnterBracketsLeft,        None,        2, 0, None,        0, 0, 1) \
  X(6,  0x63, "c",        SkipBracketsRight,        None,        2, 0, None,        0, 0, 1) \
  X(7,  0x91, "\xD0\xA1", SkipBracketsLeft,         None,        4, 0, None,        0, 0, 1) \
  X(8,  0x44, "D",        SetHole,                  TwoElements, 0, 0, None,        0, 0, 1) \
  /* Matching: variables */                                                                  \
  X(9,  0x45, "E",        MatchSymbolVarLeft,       None,        1, 0, None,        0, 0, 1) \
  X(10, 0x65, "e",        MatchSymbolVarRight,      None,        1, 0, None,        0, 0, 1) \
  X(11, 0x49, "I",        MatchTermVarLeft,         None,        2, 0, None,        0, 0, 1) \
  X(12, 0x69, "i",        MatchTermVarRight,        None,        2, 0, None,        0, 0, 1) \
  X(13, 0x46, "F",        MatchSameSymbolLeft,      Element,     1, 0, None,        0, 0, 1) \
  X(14, 0x66, "f",        MatchSameSymbolRight,     Element,     1, 0, None,        0, 0, 1) \
  X(15, 0x47, "G",        MatchRest,                None,        2, 0, None,        0, 0, 1) \
  X(16, 0x67, "g",        MatchRestNonEmpty,        None,        2, 0, None,        0, 0, 1) \
  X(17, 0x48, "H",        MatchSameExpressionLeft,  Element,     2, 0, None,        0, 0, 1) \
  X(18, 0x68, "h",        MatchSameExpressionRight, Element,     2, 0, None,        0, 0, 1) \
  /* Matching: open variables, alternatives, restrictions */                                 \
  X(19, 0x6A, "j",        OpenVarFirstTerm,         None,        2, 0, None,        1, 0, 1) \
  X(20, 0x4A, "J",        OpenVarEmpty,             None,        2, 0, None,        1, 0, 1) \
  X(21, 0x4B, "K",        LengthenOpenVar,          None,        2, 0, None,        1, 0, 1) \
  X(22, 0x4C, "L",        PushAlternative,          Offset8,     0, 0, Offset8,     1, 0, 1) \
  X(23, 0x96, "\xD0\xA6", RestrictBegin,            Restrict,    0, 0, None,        0, 0, 1) \
  X(24, 0x98, "\xD0\xA8", RestrictVerdict,          None,        0, 0, None,        0, 0, 1) \
  X(25, 0xE9, "\xD1\x89", RestrictClass,            Chars,       0, 0, None,        0, 0, 1) \
  /* Construction of the replacement */                                                      \
  X(26, 0x79, "y",        BuildChars,               Chars,       0, 0, None,        0, 1, 1) \
  X(27, 0x59, "Y",        BuildSymbol,              TagValue,    0, 0, TaggedValue, 0, 1, 1) \
  X(28, 0x58, "X",        CopySymbol,               Element,     0, 0, None,        0, 1, 1) \
  X(29, 0x57, "W",        CopyExpression,           Element,     0, 0, None,        0, 1, 1) \
  X(30, 0x76, "v",        MarkTransplant,           None,        0, 0, None,        0, 1, 1) \
  X(31, 0x56, "V",        Transplant,               Element,     0, 0, None,        0, 1, 1) \
  X(32, 0x55, "U",        OpenParen,                None,        0, 0, None,        0, 1, 1) \
  X(33, 0x54, "T",        CloseParen,               None,        0, 0, None,        0, 1, 1) \
  X(34, 0x73, "s",        OpenLabelledCall,         Word,        0, 0, Word,        0, 1, 1) \
  X(35, 0x53, "S",        OpenCall,                 None,        0, 0, None,        0, 1, 1) \
  X(36, 0x52, "R",        CloseCall,                None,        0, 0, None,        0, 1, 1) \
  /* Step control, built-in calls and static boxes */                                        \
  X(37, 0x7A, "z",        Fail,                     None,        0, 1, None,        0, 0, 1) \
  X(38, 0x5A, "Z",        EndStep,                  None,        0, 1, None,        0, 1, 1) \
  X(39, 0x30, "0",        SkipName,                 Name,        0, 0, None,        0, 0, 1) \
  X(40, 0x00, "NUL",      CallBuiltin,              Builtin,     0, 1, None,        0, 0, 1) \
  X(41, 0x31, "1",        DeclareBox,               None,        0, 0, None,        0, 0, 0) \
  X(42, 0x32, "2",        ExchangeBox,              Word,        0, 1, None,        0, 0, 1)

inline constexpr int kOperationCount = 43;
inline constexpr uint8_t kNoOperation = 255;

struct InstructionInfo {
  uint8_t op;
  uint8_t byte;
  const char* character;
  const char* name;
  Layout layout;
  uint8_t elements;  // elements a successful match records
  bool endsStep;     // nothing after it runs in the step
  CodeRef code;      // the operand that names code, if any
  uint8_t pushes;    // backtrack entries it pushes when it goes on
  bool builds;       // builds the replacement: never fails, records nothing
  bool fast;         // the fast engine runs it
};

inline constexpr InstructionInfo kInstructions[kOperationCount] = {
#define REFRUN_X(op, byte, chr, name, layout, elements, ends, code, pushes, builds, fast) \
  {op, byte, chr, #name, Layout::layout, elements, ends != 0, CodeRef::code, pushes, builds != 0, fast != 0},
    REFRUN_INSTRUCTIONS(REFRUN_X)
#undef REFRUN_X
};

// Operation numbers by routine name: Op::MatchSymbolLeft == 0, ...
enum Op : uint8_t {
#define REFRUN_X(op, byte, chr, name, ...) name = op,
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

// --- Reading instructions from code bytes -------------------------------
//
// The one decoder of operands, instruction lengths, name headers and
// successors, for the engines, the verifier, the printer, the built-ins,
// the disassembler and the compiler.

// Operands as the image holds them: a signed byte, and a signed 16-bit
// word with its low byte first (unaligned).
constexpr int8_t readS8(const uint8_t* b) { return static_cast<int8_t>(b[0]); }
constexpr int16_t readS16(const uint8_t* b) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
}

// Bytes an instruction of this layout occupies, its own byte included; 0
// for the layouts whose length comes from a count byte (Chars, Name).
constexpr int32_t fixedLength(Layout layout) {
  switch (layout) {
    case Layout::None: return 1;
    case Layout::TagValue: return 4;
    case Layout::Element: return 2;
    case Layout::TwoElements: return 3;
    case Layout::Word: return 3;
    case Layout::Offset8: return 2;
    case Layout::Restrict: return 4;
    case Layout::Builtin: return 2;
    case Layout::Chars:
    case Layout::Name: return 0;
  }
  return 0;
}

// The longest instruction: a box declaration with a 127-byte name.
inline constexpr int32_t kLongestInstruction = 1 + 2 + 127 + 3;
// The longest instruction whose length is fixed.
inline constexpr int32_t kLongestFixedInstruction = 4;

// A name header, as SkipName reads it and as a label's code, a box
// declaration and a box's code begin: the SkipName byte, a signed 8-bit
// length L, then L name bytes. b points at the SkipName byte.
inline constexpr uint8_t kNameHeaderByte = 0x30;
constexpr bool isNameHeader(const uint8_t* b) { return b[0] == kNameHeaderByte; }
constexpr int nameLength(const uint8_t* b) { return readS8(b + 1); }
// Bytes the header occupies, 0 when its length is negative.
constexpr int32_t nameHeaderLength(const uint8_t* b) {
  return nameLength(b) < 0 ? 0 : 2 + nameLength(b);
}

// A box's code: an optional name header, then ExchangeBox and the 16-bit
// box head. Where its ExchangeBox byte lies, counted from b (the first
// byte of the box's code); -1 when the header's length is negative.
constexpr int32_t boxExchangeAt(const uint8_t* b) {
  if (!isNameHeader(b)) return 0;
  const int32_t header = nameHeaderLength(b);
  return header == 0 ? -1 : header;
}

// Length of the instruction of operation op whose byte is b[0] as a
// listing writes it, reading its count byte as needed. 0 when the count is
// negative.
constexpr int32_t writtenLength(uint8_t op, const uint8_t* b) {
  const Layout layout = kInstructions[op].layout;
  if (layout == Layout::Chars || layout == Layout::Name) {
    const int n = readS8(b + 1);
    return n < 0 ? 0 : 2 + n;
  }
  return fixedLength(layout);
}

// Length of the instruction as it runs: the same, but for DeclareBox,
// which reads the box's code right behind it and goes on after it (a
// listing writes that code as instructions of its own). At most 3 bytes
// after b[0] are read. 0 when a count or a name length is negative.
constexpr int32_t instructionLength(uint8_t op, const uint8_t* b) {
  if (op == Op::DeclareBox) {
    const int32_t exchange = boxExchangeAt(b + 1);
    return exchange < 0 ? 0 : 1 + exchange + 3;
  }
  return writtenLength(op, b);
}

// How the code can go on after an instruction, as a step runs it.
enum class Way : uint8_t {
  Next,         // on to the next instruction
  Alternative,  // a backtrack entry of a PushAlternative resumes there
  Lengthen,     // the entry of an open variable resumes there, at its
                // LengthenOpenVar
};

struct Successor {
  int32_t offset;  // relative to the instruction byte
  Way way;
};

struct Successors {
  Successor at[2];
  int count;
};

// Where the code can go on after the instruction of operation op whose
// byte is b[0]: nowhere after one that ends the step (or whose length is
// 0: a negative count); after a PushAlternative, its alternative and the
// next instruction; after an open variable, the LengthenOpenVar right
// behind it (resumed by backtracking) and the instruction after that;
// otherwise the next instruction, instructionLength bytes on. The offsets
// are as the code says: whether they land inside the program and on an
// instruction is for the reader to check.
constexpr Successors successors(uint8_t op, const uint8_t* b) {
  const int32_t length = instructionLength(op, b);
  if (kInstructions[op].endsStep || length <= 0) return {{}, 0};
  if (op == Op::PushAlternative) return {{{readS8(b + 1), Way::Alternative}, {length, Way::Next}}, 2};
  if (op == Op::OpenVarEmpty || op == Op::OpenVarFirstTerm) {
    return {{{length, Way::Lengthen}, {length + 1, Way::Next}}, 2};
  }
  return {{{length, Way::Next}, {}}, 1};
}

}  // namespace refrun
