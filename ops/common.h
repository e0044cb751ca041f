// Helpers shared by the instruction routines. Every routine takes the
// machine and the code position registers (Hot), reads its operands from
// codeStart + pc + 1 on and returns an OpResult; on OpNext it leaves pc on
// its own last byte.
#pragma once

#include "core/machine.h"

// Every routine is inlined into the dispatch loop, which must never pass
// the address of its registers to code outside it.
#define REFRUN_OP inline __attribute__((always_inline))

namespace refrun::ops {

// The code position registers. The dispatch loop keeps them in a local
// object whose address never leaves it, so the compiler holds them in
// machine registers; the machine's fields of the same names hold them
// between steps. (Keeping the hole there too was measured slower: the
// loop runs out of machine registers.)
struct Hot {
  int32_t pc;
  int32_t codeStart;

  explicit Hot(const Machine& m) : pc(m.pc), codeStart(m.codeStart) {}
  void save(Machine& m) const {
    m.pc = pc;
    m.codeStart = codeStart;
  }
};

// Position of the current instruction byte in the image.
REFRUN_OP int32_t here(const Hot& h) { return h.codeStart + h.pc; }

// Takes a link from the left of the hole; false when the hole was empty.
REFRUN_OP bool takeLeft(Machine& m) {
  m.holeLeft = m.store[m.holeLeft].next;
  return m.holeLeft != m.holeRight;
}

// Takes a link from the right of the hole; false when the hole was empty.
REFRUN_OP bool takeRight(Machine& m) {
  m.holeRight = m.store[m.holeRight].prev;
  return m.holeLeft != m.holeRight;
}

// Room for k more elements at elementNext.
REFRUN_OP bool roomFor(const Machine& m, int k) { return m.elementNext + k <= kElementSlots; }
REFRUN_OP OpResult noRoom(Machine& m) { return m.abort("more than %d elements in one step", kElementSlots - 1); }

// Element n was recorded earlier in this step.
REFRUN_OP bool recorded(const Machine& m, int n) { return n >= 0 && n < m.elementNext; }
// Elements n-1 and n (an expression pair named by its second element) were.
REFRUN_OP bool recordedPair(const Machine& m, int n) { return n >= 1 && n < m.elementNext; }
REFRUN_OP OpResult notRecorded(Machine& m, int n) {
  return m.abort("element %d was not recorded in this step", n);
}

// The partner named by a bracket's info, which must be a link of the store.
REFRUN_OP bool partnerOf(Machine& m, LinkNo bracket, LinkNo& partner) {
  partner = m.store[bracket].info;
  return m.store.valid(partner);
}
REFRUN_OP OpResult noPartner(Machine& m, LinkNo bracket) {
  return m.abort("bracket link %d names no partner link (%d)", bracket, m.store[bracket].info);
}

// Walks that follow a list stop after this many links: a damaged list can
// never make them run forever.
REFRUN_OP int32_t walkLimit(const Machine& m) { return m.store.size(); }
REFRUN_OP OpResult runaway(Machine& m, const char* what) {
  return m.abort("%s does not end within the link store", what);
}

// A count byte that the instruction set defines only for 0 to 127.
REFRUN_OP OpResult negativeCount(Machine& m, Hot& h, int n) {
  return m.abort("negative count %d at code offset %d", n, h.pc);
}

// Code runs only from the program: an instruction must end within it.
REFRUN_OP OpResult pastProgram(Machine& m, int32_t pos) {
  return m.abort("instruction at image offset %d runs past the end of the program (%d bytes)", pos,
                 m.programLength);
}

// The count n of an instruction with n bytes after its count byte: it must
// be 0 to 127 and the bytes must lie in the program.
REFRUN_OP bool countFits(const Machine& m, const Hot& h, int n) {
  return n >= 0 && here(h) + 2 + n <= m.programLength;
}
REFRUN_OP OpResult badCount(Machine& m, Hot& h, int n) {
  return n < 0 ? negativeCount(m, h, n) : pastProgram(m, here(h));
}

}  // namespace refrun::ops
