// Construction of the replacement. Links are taken one after another from
// the front of the free list (takeFree); they stay chained there in order
// and the end of the step splices the whole chain in at once.
//
// Each instruction is a kernel (see ops/common.h) and, after it, the
// checked engine's routine that decodes its operands.
#pragma once

#include <utility>

#include "ops/common.h"

namespace refrun::ops {

REFRUN_OP OpResult unbalanced(Machine& m, const char* what) {
  return aborted(m.abort("%s closes a bracket that was never opened", what));
}

// --- Kernels ----------------------------------------------------------------

// BuildChars: the n characters at chars.
REFRUN_OP OpResult buildChars(Regs r, const int8_t* chars, int n) {
  for (int i = 0; i < n; ++i) {
    if (!takeFree(r)) return OpNoMemory;
    r.S[r.rt].tag = TagChar;
    r.S[r.rt].info = chars[i];
  }
  return OpNext;
}

// BuildSymbol: a link with this tag and info.
REFRUN_OP OpResult buildSymbol(Regs r, int32_t tag, int32_t info) {
  if (!takeFree(r)) return OpNoMemory;
  r.S[r.rt].tag = static_cast<uint8_t>(tag);
  r.S[r.rt].info = info;
  return OpNext;
}

// CopySymbol: a copy of the tag and info of element n.
template <class P>
REFRUN_OP OpResult copySymbol(Regs r, int n) {
  if (!has<P>(r, n)) return notRecorded(r.m, n);
  if (!takeFree(r)) return OpNoMemory;
  const Link from = r.S[r.E[n]];
  r.S[r.rt].tag = from.tag;
  r.S[r.rt].info = from.info;
  return OpNext;
}

// CopyExpression: a copy of the expression in elements n-1, n, whose
// brackets pair among themselves. The loop keeps the chain's end and the
// open-bracket chain in locals: the link writes would otherwise make the
// compiler reload them.
template <class P>
REFRUN_OP OpResult copyExpression(Regs r, int n) {
  if (!hasPair<P>(r, n)) return notRecorded(r.m, n);
  const LinkNo first = r.E[n - 1];
  const LinkNo last = r.E[n];
  if (first == 0) return OpNext;
  LinkStore& S = r.S;
  const int32_t limit = walkLimit(r.m);
  LinkNo tail = r.rt;
  LinkNo openChain = r.m.openParenChain;
  OpResult result = OpNext;
  LinkNo cur = first;
  for (int32_t walked = 0;; ++walked) {
    if (walked == limit) {
      result = runaway(r.m, "a copied expression");
      break;
    }
    if ((tail = S[tail].next) == FreeListHead) {
      result = OpNoMemory;
      break;
    }
    const Link from = std::as_const(S)[cur];
    S.tag(tail) = from.tag;
    if (from.tag == TagOpen) {
      S.info(tail) = openChain;
      openChain = tail;
    } else if (from.tag == TagClose) {
      const LinkNo o = openChain;
      if (o == 0 || !S.valid(o)) {
        result = unbalanced(r.m, "a copied expression");
        break;
      }
      openChain = S.info(o);
      S.info(o) = tail;
      S.info(tail) = o;
    } else {
      S.info(tail) = from.info;
    }
    if (cur == last) break;
    cur = from.next;
  }
  r.rt = tail;
  r.m.openParenChain = openChain;
  return result;
}

// MarkTransplant: remembers the end of the chain as a new element.
template <class P>
REFRUN_OP OpResult markTransplant(Regs r) {
  if (!room<P>(r, 1)) return noRoom(r.m);
  r.E[r.en++] = r.rt;
  return OpNext;
}

// Transplant: moves the expression in elements n-1, n out of the argument
// to right after mark, the most recent mark (taken off the elements); before
// gets the link the expression followed, when there was one to move.
template <class P>
REFRUN_OP OpResult transplant(Regs r, LinkNo mark, int n, LinkNo& before) {
  if (!hasPair<P>(r, n)) return notRecorded(r.m, n);
  const LinkNo first = r.E[n - 1];
  const LinkNo last = r.E[n];
  if (first == 0) return OpNext;
  LinkStore& S = r.S;
  if (mark == r.rt) r.rt = last;
  const LinkNo b = S[first].prev;
  before = b;
  S.linkPair(b, S[last].next);
  const LinkNo next = S[mark].next;
  S.linkPair(mark, first);
  S.linkPair(last, next);
  return OpNext;
}

// OpenParen: a TagOpen on top of the open-bracket chain.
REFRUN_OP OpResult openParen(Regs r) {
  if (!takeFree(r)) return OpNoMemory;
  r.S[r.rt].tag = TagOpen;
  r.S[r.rt].info = r.m.openParenChain;
  r.m.openParenChain = r.rt;
  return OpNext;
}

// CloseParen: a TagClose paired with the innermost open TagOpen.
REFRUN_OP OpResult closeParen(Regs r) {
  if (!takeFree(r)) return OpNoMemory;
  const LinkNo o = r.m.openParenChain;
  if (!linkAfterZero(r, o)) return unbalanced(r.m, "CloseParen");
  r.m.openParenChain = r.S[o].info;
  r.S[o].info = r.rt;
  r.S[r.rt].info = o;
  r.S[r.rt].tag = TagClose;
  return OpNext;
}

// OpenCall: a TagCallOpen on top of the open-call chain.
REFRUN_OP OpResult openCall(Regs r) {
  if (!takeFree(r)) return OpNoMemory;
  r.S[r.rt].tag = TagCallOpen;
  r.S[r.rt].info = r.m.openCallChain;
  r.m.openCallChain = r.rt;
  return OpNext;
}

// The label of a call just opened (OpenLabelledCall's second half).
REFRUN_OP OpResult callLabel(Regs r, int32_t label) {
  if (!takeFree(r)) return OpNoMemory;
  r.S[r.rt].tag = TagLabel;
  r.S[r.rt].info = label;
  return OpNext;
}

// Whether the call CloseCall closes is the step's first, which is the next
// to run: the fast engine knows from the code, the checked engine looks.
enum class Closing { Unknown, First, Later };

// CloseCall: closes the innermost open call and enters it into the
// active-call chain, after the calls this replacement closed before it and
// ahead of the calls that were pending.
template <Closing C>
REFRUN_OP OpResult closeCall(Regs r) {
  if (!takeFree(r)) return OpNoMemory;
  Machine& m = r.m;
  const LinkNo o = m.openCallChain;
  if (!linkAfterZero(r, o)) return unbalanced(m, "CloseCall");
  if (C == Closing::Later || (C == Closing::Unknown && m.lastClosedCall != 0)) {
    r.S[m.lastClosedCall].info = r.rt;
  } else {
    m.newNextCall = r.rt;
  }
  const LinkNo older = r.S[o].info;
  r.S[o].info = m.nextCall;
  r.S[r.rt].info = o;
  r.S[r.rt].tag = TagCallClose;
  m.lastClosedCall = o;
  m.openCallChain = older;
  return OpNext;
}

// --- The checked engine's routines --------------------------------------------

// BuildChars (y): a count n and n characters.
REFRUN_OP OpResult opBuildChars(Machine& m, Hot& h) {
  const int32_t at = here(h);
  const int n = m.image.s8(at + 1);
  if (!countFits(m, h, n)) return badCount(m, h, n);
  h.pc += n + 1;
  return buildChars(machineRegs(m), reinterpret_cast<const int8_t*>(m.image.bytes + at + 2), n);
}

// BuildSymbol (Y): a tag byte and a 16-bit value.
REFRUN_OP OpResult opBuildSymbol(Machine& m, Hot& h) {
  const int32_t at = here(h);
  h.pc += 3;
  return buildSymbol(machineRegs(m), m.image.bytes[at + 1], m.image.s16(at + 2));
}

// CopySymbol (X), CopyExpression (W): an element number.
REFRUN_OP OpResult opCopySymbol(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  h.pc += 1;
  return copySymbol<Checked>(machineRegs(m), n);
}
REFRUN_OP OpResult opCopyExpression(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  h.pc += 1;
  return copyExpression<Checked>(machineRegs(m), n);
}

// MarkTransplant (v): the checked engine counts the marks, so that a
// Transplant without one stops the run.
REFRUN_OP OpResult opMarkTransplant(Machine& m, Hot&) {
  const OpResult r = markTransplant<Checked>(machineRegs(m));
  if (r == OpNext) m.marksPushed += 1;
  return r;
}

// Transplant (V): an element number. What it moved is logged, so that a
// step that runs out of memory can put it back (Machine::undoTransplants).
REFRUN_OP OpResult opTransplant(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  if (m.marksTaken == m.marksPushed) return aborted(m.abort("Transplant at code offset %d has no mark", h.pc));
  h.pc += 1;
  Machine::MovedStretch& moved = m.moved[m.marksTaken++ & (Machine::kMovedLog - 1)];
  const LinkNo mark = m.elements[--m.elementNext];
  const OpResult r = transplant<Checked>(machineRegs(m), mark, n, moved.before);
  if (r == OpNext) {
    moved.first = m.elements[n - 1];
    moved.last = m.elements[n];
  }
  return r;
}

// OpenParen (U), CloseParen (T)
REFRUN_OP OpResult opOpenParen(Machine& m, Hot&) { return openParen(machineRegs(m)); }
REFRUN_OP OpResult opCloseParen(Machine& m, Hot&) { return closeParen(machineRegs(m)); }

// OpenCall (S): a run that records where calls were written notes it.
REFRUN_OP OpResult opOpenCall(Machine& m, Hot& h) {
  const OpResult r = openCall(machineRegs(m));
  if (r == OpNext && m.callOrigin) m.recordOrigin(m.resultTail, here(h), m.elements[1]);
  return r;
}

// OpenLabelledCall (s): OpenCall followed by the label of the operand, a
// 16-bit value.
REFRUN_OP OpResult opOpenLabelledCall(Machine& m, Hot& h) {
  if (const OpResult r = opOpenCall(m, h); r != OpNext) return r;
  const int32_t label = m.image.s16(here(h) + 1);
  h.pc += 2;
  return callLabel(machineRegs(m), label);
}

// CloseCall (R)
REFRUN_OP OpResult opCloseCall(Machine& m, Hot&) { return closeCall<Closing::Unknown>(machineRegs(m)); }

}  // namespace refrun::ops
