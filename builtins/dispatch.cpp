#include "builtins/builtins.h"

#include <cstring>

namespace refrun {

namespace {
constexpr std::array<BuiltinRoutine, kBuiltinSlots> buildBuiltinTable() {
  std::array<BuiltinRoutine, kBuiltinSlots> table{};
#define REFRUN_SLOT(number, slot, name) table[slot] = name;
  REFRUN_BUILTINS(REFRUN_SLOT)
#undef REFRUN_SLOT
  return table;
}
}  // namespace

const std::array<BuiltinRoutine, kBuiltinSlots> BuiltinTable = buildBuiltinTable();

const BuiltinInfo* findBuiltin(const char* name) {
  for (const auto& b : kBuiltins) {
    if (std::strcmp(b.name, name) == 0) return &b;
  }
  return nullptr;
}

const BuiltinInfo* findBuiltinByNumber(int number) {
  for (const auto& b : kBuiltins) {
    if (b.number == number) return &b;
  }
  return nullptr;
}

int DispatchBuiltin(Machine& m, int number) {
  const uint8_t slot = kBuiltinMap.entry[number & 0xFF];
  if (slot == kNoBuiltin || BuiltinTable[slot] == nullptr) {
    m.abort("call of built-in function %d, which does not exist", number & 0xFF);
    return BuiltinAbort;
  }
  const LinkNo savedTail = m.resultTail;
  const LinkNo savedHoleLeft = m.holeLeft;
  m.resultTail = FreeListHead;
  m.holeLeft = m.store[FreeListHead].next;
  const int result = BuiltinTable[slot](m);
  if (result != BuiltinDone) {
    // The failing call is reported as it stood, from its label on.
    m.holeLeft = savedHoleLeft;
    m.resultTail = savedTail;
    return result;
  }
  if (m.resultTail != FreeListHead) {
    const LinkNo t = m.store[m.resultTail].next;
    m.store.linkPair(FreeListHead, t);
    m.store.linkPair(m.insertAfter, m.holeLeft);
    m.store.linkPair(m.resultTail, m.insertBefore);
  }
  m.resultTail = savedTail;
  m.holeLeft = savedHoleLeft;
  return BuiltinDone;
}

}  // namespace refrun
