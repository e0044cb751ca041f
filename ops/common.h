// What every instruction shares. Each instruction's behaviour is written
// once, as a kernel: an always-inline function over the step's registers
// (Regs) and the instruction's operands, taken as values, parameterised by
// a check policy (Checked or Proven). Both engines run the same kernels:
//
//   - the checked engine's routine op<Name>(Machine&, Hot&) reads the
//     operands from the image at codeStart + pc + 1 on, checks that they
//     fit, runs the kernel with Checked over the machine's own registers and
//     returns its OpResult; on OpNext it leaves pc on its own last byte;
//   - the fast engine's handler runs the kernel with Proven over registers
//     that live in locals of its loop, with the operands the verifier
//     unpacked.
//
// A kernel checks what depends on the store's contents (a bracket's partner,
// a walk's length, the brackets a replacement closes) under either policy;
// what the code alone decides (elements recorded, room for elements and
// backtrack entries) only under Checked, since the verifier has proven it
// for every function the fast engine runs.
#pragma once

#include "core/machine.h"

// Every kernel and routine is inlined into the engine that runs it, which
// must never pass the address of its registers to code outside it.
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

// The registers of a step, as references: the checked engine binds them to
// the machine's fields, the fast engine to locals of its loop (the kernels
// are inlined, so the references never outlive the handler that made them
// and the locals stay in machine registers).
struct Regs {
  Machine& m;
  LinkStore& S;
  int32_t* E;   // the element table
  LinkNo& hl;   // the hole: the links just outside it
  LinkNo& hr;
  int32_t& en;  // the elements recorded
  LinkNo& rt;   // the end of the chain the replacement is built in
  // The store's links but link 0: a link x of the store other than link 0
  // (the view field's head) is x - 1 below it, unsigned, where 0 wraps
  // round to the largest number. One comparison with a register.
  uint32_t linksAfterZero;
};

REFRUN_OP Regs machineRegs(Machine& m) {
  return {m,           m.store,      m.elements, m.holeLeft, m.holeRight, m.elementNext, m.resultTail,
          static_cast<uint32_t>(m.store.size()) - 1u};
}

// The check policies.
struct Checked {
  static constexpr bool kChecks = true;
};
struct Proven {
  static constexpr bool kChecks = false;
};

// What Machine::abort returns, as a constant the engines' branches on a
// kernel's result can see: return aborted(m.abort(...)).
REFRUN_OP OpResult aborted(OpResult) { return OpAbort; }

// Position of the current instruction byte in the image.
REFRUN_OP int32_t here(const Hot& h) { return h.codeStart + h.pc; }

// Takes a link from the left (right) of the hole; false when the hole was
// empty.
template <bool Left>
REFRUN_OP bool take(Regs r) {
  if constexpr (Left) {
    return (r.hl = r.S[r.hl].next) != r.hr;
  } else {
    return (r.hr = r.S[r.hr].prev) != r.hl;
  }
}

// A link of the store other than link 0 (the view field's head).
REFRUN_OP bool linkAfterZero(Regs r, LinkNo x) { return static_cast<uint32_t>(x) - 1u < r.linksAfterZero; }

// Takes the next free link onto the end of the chain; false when the free
// list ran out (the chain's end is then the free list's head).
REFRUN_OP bool takeFree(Regs r) { return (r.rt = r.S[r.rt].next) != FreeListHead; }

// Under Checked: room for k more elements; a kernel checks it once it has
// matched, so that a mismatch near the limit stays an ordinary mismatch.
template <class P>
REFRUN_OP bool room(Regs r, int k) {
  return !P::kChecks || r.en + k <= kElementSlots;
}
// Under Checked: element n (the pair n-1, n) was recorded in this step.
template <class P>
REFRUN_OP bool has(Regs r, int n) {
  return !P::kChecks || (n >= 0 && n < r.en);
}
template <class P>
REFRUN_OP bool hasPair(Regs r, int n) {
  return !P::kChecks || (n >= 1 && n < r.en);
}

// The safety stops of the checks above.
REFRUN_OP OpResult noRoom(Machine& m) { return aborted(m.abort("more than %d elements in one step", kElementSlots - 1)); }

REFRUN_OP OpResult notRecorded(Machine& m, int n) {
  return aborted(m.abort("element %d was not recorded in this step", n));
}

// The partner named by a bracket's info, which must be a link of the store.
REFRUN_OP bool partnerOf(Machine& m, LinkNo bracket, LinkNo& partner) {
  partner = m.store[bracket].info;
  return m.store.valid(partner);
}
REFRUN_OP OpResult noPartner(Machine& m, LinkNo bracket) {
  return aborted(m.abort("bracket link %d names no partner link (%d)", bracket, m.store[bracket].info));
}

// Walks that follow a list stop after this many links: a damaged list can
// never make them run forever.
REFRUN_OP int32_t walkLimit(const Machine& m) { return m.store.size(); }
REFRUN_OP OpResult runaway(Machine& m, const char* what) {
  return aborted(m.abort("%s does not end within the link store", what));
}

// A count byte that the instruction set defines only for 0 to 127.
REFRUN_OP OpResult negativeCount(Machine& m, Hot& h, int n) {
  return aborted(m.abort("negative count %d at code offset %d", n, h.pc));
}

// Code runs only from the program: an instruction must end within it.
REFRUN_OP OpResult pastProgram(Machine& m, int32_t pos) {
  return aborted(m.abort("instruction at image offset %d runs past the end of the program (%d bytes)", pos,
                 m.programLength));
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
