// An image read as the listing shows it: a run of units, each an
// instruction or a lone byte, and what the units refer to. Shared by the
// disassembler and the element flow it annotates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/instructions.h"

namespace refrun::listing {

struct Unit {
  size_t offset;
  size_t length;
  const InstructionInfo* ins;  // nullptr: a lone byte
};

// The instruction at `at`, or a lone byte when the byte is no instruction,
// its operands run past the end or its count is negative.
Unit decodeAt(const uint8_t* b, size_t size, size_t at);

// The image's units from offset 0 on, one after the other.
struct DecodedImage {
  DecodedImage(const uint8_t* bytes, size_t size);

  const uint8_t* b;
  size_t size;
  std::vector<Unit> units;
  std::vector<bool> starts;  // a unit starts at this offset

  bool isStart(int64_t at) const { return at >= 0 && static_cast<size_t>(at) < size && starts[static_cast<size_t>(at)]; }
};

// Where a unit refers to a code offset (a label value or an alternative's
// target), that offset; -1 otherwise.
int64_t codeReference(const uint8_t* b, const Unit& u);

// Does the unit refer to code: a label value, a called label or the target
// of an alternative?
bool refersToCode(const uint8_t* b, const Unit& u);

// The code offset a referring unit names, whatever its value.
int64_t referenceTarget(const uint8_t* b, const Unit& u);

}  // namespace refrun::listing
