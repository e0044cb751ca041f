// How instructions are written and how many bytes they take, by operand
// layout: shared by the assembler, the disassembler and the compiler's code
// generator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/instructions.h"
#include "memory/link_store.h"

namespace refrun {

struct TagName {
  const char* name;
  uint8_t value;
};

inline constexpr TagName kTagNames[] = {
    {"TagChar", TagChar},   {"TagOpen", TagOpen},         {"TagLabel", TagLabel},         {"TagClose", TagClose},
    {"TagNumber", TagNumber}, {"TagCallOpen", TagCallOpen}, {"TagCallClose", TagCallClose},
};

// Bytes an instruction of this layout occupies, its own byte included; 0
// for the two layouts whose length comes from a count byte.
constexpr size_t fixedLength(Layout layout) {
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

// Number of operands an instruction of this layout is written with.
constexpr size_t operandCount(Layout layout) {
  switch (layout) {
    case Layout::None: return 0;
    case Layout::TagValue: return 2;
    case Layout::TwoElements: return 2;
    case Layout::Restrict: return 3;
    default: return 1;
  }
}

}  // namespace refrun
