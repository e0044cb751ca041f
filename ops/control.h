// Step control, built-in calls and static boxes.
#pragma once

#include "builtins/builtins.h"
#include "memory/printer.h"
#include "ops/common.h"

namespace refrun::ops {

// Fail (z)
inline int opFail(Machine&) { return OpFail; }

// EndStep (Z)
inline int opEndStep(Machine&) { return OpStepDone; }

// SkipName (0): steps over a name header.
inline int opSkipName(Machine& m) {
  const int length = m.image.s8(here(m) + 1);
  if (length < 0) return m.abort("negative name length %d at code offset %d", length, m.pc);
  m.pc += length + 1;
  return OpNext;
}

// The "O:" line of a step whose output a built-in or a box call has already
// put in front of the call: the links strictly between after and before.
inline void traceOutputBetween(Machine& m, LinkNo after, LinkNo before) {
  if (!m.outputOwed) return;
  if (m.store[after].next == before) {
    m.write("O:\n");
  } else {
    printExpression(m, "O:", m.store[after].next, m.store[before].prev);
  }
  m.outputOwed = false;
}

// CallBuiltin (the zero byte): hands the call's argument to the built-in
// of the number that follows. The result stands in front of the call.
inline int opCallBuiltin(Machine& m) {
  const int number = m.image.bytes[here(m) + 1];
  m.argLeft = m.holeLeft;
  m.argRight = m.holeRight;
  m.insertAfter = m.callPrev;
  m.insertBefore = m.store[m.callPrev].next;
  switch (DispatchBuiltin(m, number)) {
    case BuiltinDone:
      break;
    case BuiltinRejected:
      return OpFail;
    case BuiltinNoMemory:
      return OpNoMemory;
    default:
      return OpAbort;
  }
  traceOutputBetween(m, m.insertAfter, m.insertBefore);
  return OpStepDone;
}

// DeclareBox (1): takes a free link for the box's head and writes its
// number into the slot after the box's 0x32 byte.
inline int opDeclareBox(Machine& m) {
  const LinkNo h = m.store[m.resultTail].next;
  if (h == FreeListHead) return OpNoMemory;
  int32_t p = here(m) + 1;
  if (m.image.bytes[p] == 0x30) {
    const int length = m.image.s8(p + 1);
    if (length < 0) return m.abort("negative name length %d in a box declaration", length);
    p += length + 2;
  }
  if (p + 2 >= kImageSize) return m.abort("box declaration runs past the end of the image");
  m.store.linkPair(m.store[h].prev, m.store[h].next);
  m.store[h].next = h;
  m.store[h].prev = h;
  m.store[h].info = m.store[BoxChainHead].info;
  m.store[BoxChainHead].info = h;
  m.boxHead[h] = 1;
  m.image.bytes[p + 1] = static_cast<uint8_t>(h & 0xFF);
  m.image.bytes[p + 2] = static_cast<uint8_t>((h >> 8) & 0xFF);
  m.pc = p + 2 - m.codeStart;
  return OpNext;
}

// ExchangeBox (2): the box's contents take the call's place and the call's
// argument becomes the box's contents.
inline int opExchangeBox(Machine& m) {
  const LinkNo h = m.image.s16(here(m) + 1);
  if (!m.store.valid(h) || !m.boxHead[h]) {
    return m.abort("call of a static box that was not declared (head %d)", h);
  }
  const LinkNo callOpen = m.store[m.callPrev].next;
  if (m.store[h].next != h) {
    m.store.linkPair(m.callPrev, m.store[h].next);
    m.store.linkPair(m.store[h].prev, callOpen);
    m.store[h].next = h;
    m.store[h].prev = h;
    traceOutputBetween(m, m.callPrev, callOpen);
  }
  if (m.store[m.holeRight].prev != m.holeLeft) {
    m.store.linkPair(h, m.store[m.holeLeft].next);
    m.store.linkPair(m.store[m.holeRight].prev, h);
    m.store.linkPair(m.holeLeft, m.holeRight);
  }
  return OpStepDone;
}

}  // namespace refrun::ops
