// How instructions are written, by operand layout: shared by the
// assembler, the disassembler and the compiler's code generator (their
// lengths come from the instruction table, format/instructions.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/instructions.h"
#include "format/tags.h"

namespace refrun {

struct TagName {
  const char* name;
  uint8_t value;
};

inline constexpr TagName kTagNames[] = {
    {"TagChar", TagChar},   {"TagOpen", TagOpen},         {"TagLabel", TagLabel},         {"TagClose", TagClose},
    {"TagNumber", TagNumber}, {"TagCallOpen", TagCallOpen}, {"TagCallClose", TagCallClose},
};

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
