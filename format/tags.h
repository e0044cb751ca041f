// The tags of a link: what kind of symbol or bracket it holds. Images
// name them in their operands, the store keeps them and the printer, the
// listing tools and the compiler name them.
#pragma once

#include <cstdint>

namespace refrun {

enum Tag : uint8_t {
  TagChar = 0,
  TagOpen = 1,
  TagLabel = 2,
  TagClose = 3,
  TagNumber = 4,
  TagCallOpen = 5,
  TagCallClose = 7,
};

// Brackets of every kind have the lowest tag bit set; symbols have it clear.
constexpr bool isBracketTag(uint8_t tag) { return (tag & 1) != 0; }

}  // namespace refrun
