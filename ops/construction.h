// Construction of the replacement. Links are taken one after another from
// the front of the free list (takeLink); they stay chained there in order
// and the end of the step splices the whole chain in at once.
#pragma once

#include <utility>

#include "ops/common.h"

namespace refrun::ops {

// BuildChars (y): n characters from the operand bytes.
REFRUN_OP OpResult opBuildChars(Machine& m, Hot& h) {
  const int32_t at = here(h);
  const int n = m.image.s8(at + 1);
  if (!countFits(m, h, n)) return badCount(m, h, n);
  LinkStore& links = m.store;
  const uint8_t* const chars = m.image.bytes + at + 2;
  LinkNo tail = m.resultTail;
  for (int i = 0; i < n; ++i) {
    tail = links.next(tail);
    if (tail == FreeListHead) {
      m.resultTail = tail;
      return OpNoMemory;
    }
    links.tag(tail) = TagChar;
    links.info(tail) = static_cast<int8_t>(chars[i]);
  }
  m.resultTail = tail;
  h.pc += n + 1;
  return OpNext;
}

// BuildSymbol (Y): a link with the operand's tag byte and 16-bit value.
REFRUN_OP OpResult opBuildSymbol(Machine& m, Hot& h) {
  const int32_t at = here(h);
  if (!m.takeLink()) return OpNoMemory;
  auto link = m.store[m.resultTail];
  link.tag = m.image.bytes[at + 1];
  link.info = m.image.s16(at + 2);
  h.pc += 3;
  return OpNext;
}

// CopySymbol (X): a copy of the tag and info of element n.
REFRUN_OP OpResult opCopySymbol(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  if (!recorded(m, n)) return notRecorded(m, n);
  if (!m.takeLink()) return OpNoMemory;
  const Link from = m.store[m.elements[n]];
  auto link = m.store[m.resultTail];
  link.tag = from.tag;
  link.info = from.info;
  h.pc += 1;
  return OpNext;
}

REFRUN_OP OpResult unbalanced(Machine& m, const char* what) {
  return m.abort("%s closes a bracket that was never opened", what);
}

// Pairs a new TagClose c with the innermost open TagOpen of the replacement.
REFRUN_OP bool closeParen(Machine& m, LinkNo c) {
  const LinkNo o = m.openParenChain;
  if (o == 0 || !m.store.valid(o)) return false;
  m.openParenChain = m.store[o].info;
  m.store[o].info = c;
  m.store[c].info = o;
  m.store[c].tag = TagClose;
  return true;
}

// Makes the new link x a TagOpen on top of the open chain.
REFRUN_OP void openParen(Machine& m, LinkNo x) {
  m.store[x].tag = TagOpen;
  m.store[x].info = m.openParenChain;
  m.openParenChain = x;
}

// CopyExpression (W): a copy of the expression in elements n-1, n, whose
// brackets pair among themselves.
REFRUN_OP OpResult opCopyExpression(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  if (!recordedPair(m, n)) return notRecorded(m, n);
  const LinkNo first = m.elements[n - 1];
  const LinkNo last = m.elements[n];
  if (first != 0) {
    // The loop keeps the chain's end and the open-bracket chain in locals:
    // the link writes would otherwise make the compiler reload them.
    LinkStore& links = m.store;
    const int32_t limit = walkLimit(m);
    LinkNo tail = m.resultTail;
    LinkNo openChain = m.openParenChain;
    OpResult result = OpNext;
    LinkNo cur = first;
    for (int32_t walked = 0;; ++walked) {
      if (walked == limit) {
        result = runaway(m, "a copied expression");
        break;
      }
      tail = links.next(tail);
      if (tail == FreeListHead) {
        result = OpNoMemory;
        break;
      }
      const Link from = std::as_const(links)[cur];
      links.tag(tail) = from.tag;
      if (from.tag == TagOpen) {
        links.info(tail) = openChain;
        openChain = tail;
      } else if (from.tag == TagClose) {
        const LinkNo o = openChain;
        if (o == 0 || !m.store.valid(o)) {
          result = unbalanced(m, "a copied expression");
          break;
        }
        openChain = links.info(o);
        links.info(o) = tail;
        links.info(tail) = o;
      } else {
        links.info(tail) = from.info;
      }
      if (cur == last) break;
      cur = from.next;
    }
    m.resultTail = tail;
    m.openParenChain = openChain;
    if (result != OpNext) return result;
  }
  h.pc += 1;
  return OpNext;
}

// MarkTransplant (v): remembers the end of the chain as a new element.
REFRUN_OP OpResult opMarkTransplant(Machine& m, Hot&) {
  if (!roomFor(m, 1)) return noRoom(m);
  m.elements[m.elementNext++] = m.resultTail;
  m.marksPushed += 1;
  return OpNext;
}

// Transplant (V): moves the expression in elements n-1, n out of the
// argument to right after the most recent mark.
REFRUN_OP OpResult opTransplant(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  if (m.marksTaken == m.marksPushed) return m.abort("Transplant at code offset %d has no mark", h.pc);
  Machine::MovedStretch& moved = m.moved[m.marksTaken++ & (Machine::kMovedLog - 1)];
  const LinkNo mark = m.elements[--m.elementNext];
  if (!recordedPair(m, n)) return notRecorded(m, n);
  const LinkNo first = m.elements[n - 1];
  const LinkNo last = m.elements[n];
  moved.first = first;
  if (first != 0) {
    if (mark == m.resultTail) m.resultTail = last;
    const LinkNo before = m.store[first].prev;
    moved.last = last;
    moved.before = before;
    m.store.linkPair(before, m.store[last].next);
    const LinkNo next = m.store[mark].next;
    m.store.linkPair(mark, first);
    m.store.linkPair(last, next);
  }
  h.pc += 1;
  return OpNext;
}

// OpenParen (U)
REFRUN_OP OpResult opOpenParen(Machine& m, Hot&) {
  if (!m.takeLink()) return OpNoMemory;
  openParen(m, m.resultTail);
  return OpNext;
}

// CloseParen (T)
REFRUN_OP OpResult opCloseParen(Machine& m, Hot&) {
  if (!m.takeLink()) return OpNoMemory;
  if (!closeParen(m, m.resultTail)) return unbalanced(m, "CloseParen");
  return OpNext;
}

// OpenCall (S)
REFRUN_OP OpResult opOpenCall(Machine& m, Hot& h) {
  if (!m.takeLink()) return OpNoMemory;
  auto link = m.store[m.resultTail];
  link.tag = TagCallOpen;
  link.info = m.openCallChain;
  m.openCallChain = m.resultTail;
  if (m.callOrigin) m.recordOrigin(m.resultTail, here(h), m.elements[1]);
  return OpNext;
}

// OpenLabelledCall (s): OpenCall followed by the label of the operand.
REFRUN_OP OpResult opOpenLabelledCall(Machine& m, Hot& h) {
  if (const OpResult r = opOpenCall(m, h); r != OpNext) return r;
  if (!m.takeLink()) return OpNoMemory;
  auto link = m.store[m.resultTail];
  link.tag = TagLabel;
  link.info = m.image.s16(here(h) + 1);
  h.pc += 2;
  return OpNext;
}

// CloseCall (R): closes the innermost open call and enters it into the
// active-call chain, after the calls this replacement closed before it and
// ahead of the calls that were pending.
REFRUN_OP OpResult opCloseCall(Machine& m, Hot&) {
  if (!m.takeLink()) return OpNoMemory;
  const LinkNo c = m.resultTail;
  const LinkNo o = m.openCallChain;
  if (o == 0 || !m.store.valid(o)) return unbalanced(m, "CloseCall");
  if (m.lastClosedCall == 0) {
    m.newNextCall = c;
  } else {
    m.store[m.lastClosedCall].info = c;
  }
  const LinkNo older = m.store[o].info;
  m.store[o].info = m.nextCall;
  m.store[c].info = o;
  m.store[c].tag = TagCallClose;
  m.lastClosedCall = o;
  m.openCallChain = older;
  return OpNext;
}

}  // namespace refrun::ops
