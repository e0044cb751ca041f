// The start and the end of a step, shared by the checked engine and the
// fast engine: checking and entering the next pending call, and splicing
// the replacement in place of the call when the step is done. (The way back
// when something fails is ops::resume.)
#pragma once

#include "core/machine.h"
#include "core/protocol.h"
#include "ops/common.h"

namespace refrun::step {

// The call whose TagCallClose is close can be entered: close and its
// partner are links of the store and a call's brackets. Otherwise the
// chain of pending calls is damaged. Link 0 is no call at all.
inline __attribute__((always_inline)) bool soundCall(ops::Regs r, LinkNo close) {
  const LinkStore& s = r.S;
  return ops::linkAfterZero(r, close) && s[close].tag == TagCallClose && s.valid(s[close].info) &&
         s[s[close].info].tag == TagCallOpen;
}
inline bool soundCall(Machine& m, LinkNo close) { return soundCall(ops::machineRegs(m), close); }

// The step's start on either engine, over its registers: elements 0 to 2
// are the link before the sound call open .. close and its brackets, the
// hole is its argument with the label, nothing is built yet. Returns the
// call that runs next unless the replacement closes one: the one the
// opening bracket names.
inline __attribute__((always_inline)) LinkNo enter(ops::Regs r, LinkNo open, LinkNo close) {
  const LinkStore& s = r.S;
  r.E[2] = close;
  r.E[1] = open;
  const LinkNo next = s[open].info;
  r.E[0] = s[open].prev;
  r.hl = s[open].next;
  r.hr = close;
  r.rt = FreeListHead;
  r.en = 3;
  return next;
}

// Enters the sound call m.nextCall, with the registers only the checked
// engine reads: the first backtrack entry fails the call, the code starts
// at the label's function (false when the link after the opening bracket
// is no label: the call cannot be matched).
inline bool enterCall(Machine& m) {
  const LinkNo close = m.nextCall;
  const LinkNo open = m.store[close].info;
  m.nextCall = m.newNextCall = enter(ops::machineRegs(m), open, close);
  m.callPrev = m.elements[0];
  m.backtrackDepth = 1;
  m.backtrack[0] = {open, close, 3, 0};
  m.backwardAlternatives = 0;
  m.marksPushed = 0;
  m.marksTaken = 0;
  if (m.store[m.holeLeft].tag != TagLabel) return false;
  m.codeStart = m.store[m.holeLeft].info;
  m.pc = 0;
  m.lastClosedCall = 0;
  return true;
}

// Writes the "O:" line a traced step owes: its replacement, the links
// from the free list's head to resultTail, before it goes in.
inline void writeOwedOutput(Machine& m, LinkNo resultTail) {
  if (!m.outputOwed) return;
  writeOutputLine(m, resultTail == FreeListHead, m.store[FreeListHead].next, resultTail);
  m.outputOwed = false;
}

// The step's end on either engine, over its registers: the replacement,
// the links from the free list's head to resultTail, goes in after the
// call's neighbour, and the call's brackets go to the front of the free
// list, their neighbours joined. elements are the step's element table:
// elements 0 to 2 are the neighbour and the brackets, read only where they
// are needed (read before the splice, they would hold three registers
// across it on the fast engine).
inline __attribute__((always_inline)) void spliceReplacement(LinkStore& s, LinkNo resultTail,
                                                             const int32_t* elements) {
  const LinkNo rest = s[resultTail].next;
  if (resultTail != FreeListHead) {
    const LinkNo first = s[FreeListHead].next;
    const LinkNo callPrev = elements[0];
    const LinkNo b = s[callPrev].next;
    s.linkPair(callPrev, first);
    s.linkPair(resultTail, b);
  }
  const LinkNo open = elements[1];
  const LinkNo close = elements[2];
  const LinkNo p = s[open].prev;
  const LinkNo n = s[close].next;
  s.linkPair(FreeListHead, open);
  s.linkPair(close, rest);
  s.linkPair(p, n);
}

// Splices the replacement in place of the call and frees the call.
inline void endStep(Machine& m) {
  writeOwedOutput(m, m.resultTail);
  spliceReplacement(m.store, m.resultTail, m.elements);  // elements[0] is callPrev
  m.nextCall = m.newNextCall;
  ++m.stepCount;
}

}  // namespace refrun::step
