/*
 * Splits a program image into units, each either a decoded instruction or a lone byte, and finds
 * the code offsets those units refer to. DecodedImage walks the image from offset 0 with decodeAt,
 * recording every unit and marking where each one starts. codeReference joins refersToCode and
 * referenceTarget, and addNote gathers notes per offset.
 */
#include "tools/image_units.h"

#include "tools/instruction_forms.h"
#include "tools/text_bytes.h"

namespace refrun::listing {

Unit decodeAt(const uint8_t* b, size_t size, size_t at) {
  const uint8_t op = kOpcodeMap.entry[b[at]];
  if (op == kNoOperation) return {at, 1, nullptr};
  const InstructionInfo& ins = instruction(op);
  size_t length = fixedLength(ins.layout);
  if (length == 0) {
    // A count byte of 5 gives a length of 7: the opcode, the count and 5 bytes. A missing or
    // negative count leaves a lone byte instead.
    if (at + 1 >= size || s8(b, at + 1) < 0) return {at, 1, nullptr};
    length = 2 + static_cast<size_t>(b[at + 1]);
  }
  if (at + length > size) return {at, 1, nullptr};
  return {at, length, &ins};
}

DecodedImage::DecodedImage(const uint8_t* bytes, size_t imageSize) : b(bytes), size(imageSize), starts(imageSize, false) {
  // Every unit is at least one byte long, so the walk always advances and stops at size.
  for (size_t at = 0; at < size;) {
    units.push_back(decodeAt(b, size, at));
    starts[at] = true;
    at += units.back().length;
  }
}

int64_t codeReference(const uint8_t* b, const Unit& u) { return refersToCode(b, u) ? referenceTarget(b, u) : -1; }

bool refersToCode(const uint8_t* b, const Unit& u) {
  if (!u.ins) return false;
  switch (u.ins->layout) {
    case Layout::TagValue: return b[u.offset + 1] == TagLabel;
    case Layout::Word: return u.ins->op == OpenLabelledCall;
    case Layout::Offset8: return true;
    default: return false;
  }
}

// Only meaningful for units where refersToCode holds. Offset8 is relative to the unit itself: a
// unit at 10 with operand 0xFE names offset 8.
int64_t referenceTarget(const uint8_t* b, const Unit& u) {
  switch (u.ins->layout) {
    case Layout::TagValue: return s16(b, u.offset + 2);
    case Layout::Word: return s16(b, u.offset + 1);
    default: return static_cast<int64_t>(u.offset) + s8(b, u.offset + 1);
  }
}

void addNote(Notes& notes, size_t offset, const std::string& note) {
  std::string& s = notes[offset];
  s += (s.empty() ? "" : "; ") + note;
}

}  // namespace refrun::listing
