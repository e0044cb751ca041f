/*
 * Maps built-in numbers to routines through a 256-slot table built from REFRUN_BUILTINS, and runs
 * a routine so that the links it takes from the free list are spliced into the call's place.
 */
#include "builtins/builtins.h"

#include <cstring>

namespace refrun {

namespace {
constexpr std::array<BuiltinRoutine, 256> buildBuiltinTable() {
  std::array<BuiltinRoutine, 256> table{};
#define REFRUN_ROUTINE(number, name, takes) table[number] = name;
  REFRUN_BUILTINS(REFRUN_ROUTINE)
#undef REFRUN_ROUTINE
  return table;
}
}  // namespace

const std::array<BuiltinRoutine, 256> BuiltinTable = buildBuiltinTable();

OpResult DispatchBuiltin(Machine& m, int number, const BuiltinCall& call) {
  // The uint8_t cast keeps the index within 0..255, so 257 reads slot 1.
  const BuiltinRoutine routine = BuiltinTable[static_cast<uint8_t>(number)];
  if (!routine) {
    m.abort("call of built-in function %d, which does not exist", number & 0xFF);
    return OpAbort;
  }
  const LinkNo savedTail = m.resultTail;
  // A routine's links are the free links from firstFree through resultTail.
  m.resultTail = FreeListHead;
  BuiltinCall c = call;
  c.firstFree = m.store[FreeListHead].next;
  const OpResult result = routine(m, c);
  // An unchanged resultTail means an empty result: nothing to splice.
  if (result == OpStepDone && m.resultTail != FreeListHead) {
    const LinkNo t = m.store[m.resultTail].next;
    m.store.linkPair(FreeListHead, t);
    m.store.linkPair(c.insertAfter, c.firstFree);
    m.store.linkPair(m.resultTail, c.insertBefore);
  }
  // Restored so the caller's own produced chain continues where it left off.
  m.resultTail = savedTail;
  return result;
}

}  // namespace refrun
