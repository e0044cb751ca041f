// Helpers shared by the instruction routines. Every routine takes the
// machine, reads its operands from codeStart + pc + 1 on and returns an
// OpResult; on OpNext it leaves pc on its own last byte.
#pragma once

#include "core/machine.h"

namespace refrun::ops {

// Position of the current instruction byte in the image.
inline int32_t here(const Machine& m) { return m.codeStart + m.pc; }

// Takes a link from the left of the hole; false when the hole was empty.
inline bool takeLeft(Machine& m) {
  m.holeLeft = m.store[m.holeLeft].next;
  return m.holeLeft != m.holeRight;
}

// Takes a link from the right of the hole; false when the hole was empty.
inline bool takeRight(Machine& m) {
  m.holeRight = m.store[m.holeRight].prev;
  return m.holeLeft != m.holeRight;
}

// Room for k more elements at elementNext.
inline bool roomFor(const Machine& m, int k) { return m.elementNext + k <= kElementSlots; }
inline int noRoom(Machine& m) { return m.abort("more than %d elements in one step", kElementSlots - 1); }

// Element n was recorded earlier in this step.
inline bool recorded(const Machine& m, int n) { return n >= 0 && n < m.elementNext; }
// Elements n-1 and n (an expression pair named by its second element) were.
inline bool recordedPair(const Machine& m, int n) { return n >= 1 && n < m.elementNext; }
inline int notRecorded(Machine& m, int n) {
  return m.abort("element %d was not recorded in this step", n);
}

// The partner named by a bracket's info, which must be a link of the store.
inline bool partnerOf(Machine& m, LinkNo bracket, LinkNo& partner) {
  partner = m.store[bracket].info;
  return m.store.valid(partner);
}
inline int noPartner(Machine& m, LinkNo bracket) {
  return m.abort("bracket link %d names no partner link (%d)", bracket, m.store[bracket].info);
}

// Walks that follow a list stop after this many links: a damaged list can
// never make them run forever.
inline int32_t walkLimit(const Machine& m) { return m.store.size(); }
inline int runaway(Machine& m, const char* what) {
  return m.abort("%s does not end within the link store", what);
}

// A count byte that the instruction set defines only for 0 to 127.
inline int negativeCount(Machine& m, int n) {
  return m.abort("negative count %d at code offset %d", n, m.pc);
}

}  // namespace refrun::ops
