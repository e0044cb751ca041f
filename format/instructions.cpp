/*
 * Looks up an instruction's description by routine name with a linear scan of kInstructions;
 * nullptr when none matches.
 */
#include "format/instructions.h"

#include <cstring>

namespace refrun {

const InstructionInfo* findInstruction(const char* name) {
  for (const auto& ins : kInstructions) {
    if (std::strcmp(ins.name, name) == 0) return &ins;
  }
  return nullptr;
}

}  // namespace refrun
