/*
 * Splits a program image into units: decodeAt reads one instruction at an offset, or a one-byte
 * unit with no instruction when the opcode is unknown or the instruction cannot be read whole.
 * DecodedImage walks the units from offset 0, each starting where the last ended, and marks those
 * starts. The other functions find a unit's code reference.
 */
#include "listing/image_units.h"

#include "listing/instruction_forms.h"
#include "listing/text_bytes.h"

namespace refrun::listing {

Unit decodeAt(const uint8_t* b, size_t size, size_t at) {
  const uint8_t op = kOpcodeMap.entry[b[at]];
  if (op == kNoOperation) return {at, 1, nullptr};
  const InstructionInfo& ins = instruction(op);
  // A count byte must be there to be read.
  if (fixedLength(ins.layout) == 0 && at + 1 >= size) return {at, 1, nullptr};
  const size_t length = static_cast<size_t>(writtenLength(op, b + at));
  // A length of 0 from writtenLength, or one running past the image, makes this byte a raw unit.
  if (length == 0 || at + length > size) return {at, 1, nullptr};
  return {at, length, &ins};
}

DecodedImage::DecodedImage(const uint8_t* bytes, size_t imageSize) : b(bytes), size(imageSize), starts(imageSize, false) {
  // Every unit is at least one byte long, so the walk always advances.
  for (size_t at = 0; at < size;) {
    units.push_back(decodeAt(b, size, at));
    starts[at] = true;
    at += units.back().length;
  }
}

// refersToCode is checked first because referenceTarget reads u.ins without a null check.
int64_t codeReference(const uint8_t* b, const Unit& u) { return refersToCode(b, u) ? referenceTarget(b, u) : -1; }

bool refersToCode(const uint8_t* b, const Unit& u) {
  if (!u.ins) return false;
  switch (u.ins->code) {
    case CodeRef::TaggedValue: return b[u.offset + 1] == TagLabel;
    case CodeRef::Word:
    case CodeRef::Offset8: return true;
    case CodeRef::None: return false;
  }
  return false;
}

int64_t referenceTarget(const uint8_t* b, const Unit& u) {
  switch (u.ins->code) {
    case CodeRef::TaggedValue: return s16(b, u.offset + 2);
    case CodeRef::Word: return s16(b, u.offset + 1);
    // An Offset8 target is relative to the unit's own offset: a unit at 10 with byte -4 points at
    // 6.
    default: return static_cast<int64_t>(u.offset) + s8(b, u.offset + 1);
  }
}

}  // namespace refrun::listing
