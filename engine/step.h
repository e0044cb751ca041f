// The start and the end of a step, shared by the checked engine and the
// fast engine: checking and entering the next pending call, and splicing
// the replacement in place of the call when the step is done.
#pragma once

#include "core/machine.h"
#include "core/protocol.h"

namespace refrun::step {

// The call whose TagCallClose is close can be entered: close and its
// partner are links of the store and a call's brackets. Otherwise the
// chain of pending calls is damaged.
inline bool soundCall(const Machine& m, LinkNo close) {
  const LinkStore& s = m.store;
  return s.valid(close) && s[close].tag == TagCallClose && s.valid(s[close].info) &&
         s[s[close].info].tag == TagCallOpen;
}

// Enters the sound call m.nextCall: the hole is its argument with the label
// (false when the link after the opening bracket is no label: the call
// cannot be matched), the call's brackets are elements 1 and 2, the first
// backtrack entry fails the call.
inline bool enterCall(Machine& m) {
  LinkStore& s = m.store;
  const LinkNo close = m.nextCall;
  const LinkNo open = s[close].info;
  m.holeRight = close;
  m.elements[2] = close;
  m.elements[1] = open;
  m.holeLeft = open;
  m.nextCall = s[open].info;
  m.newNextCall = m.nextCall;
  m.callPrev = s[open].prev;
  m.elements[0] = m.callPrev;
  m.elementNext = 3;
  m.backtrackDepth = 1;
  m.backtrack[0] = {open, close, 3, 0};
  m.backwardAlternatives = 0;
  m.marksPushed = 0;
  m.marksTaken = 0;
  m.holeLeft = s[open].next;
  if (s[m.holeLeft].tag != TagLabel) return false;
  m.codeStart = s[m.holeLeft].info;
  m.pc = 0;
  m.resultTail = FreeListHead;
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
