// Matching instructions for symbols, strings, brackets, holes and variables.
// They narrow the hole, record what they matched as elements and return
// OpNext or OpFail; they never change a link. An instruction records only
// once it has matched, so the limit of the ElementTable is checked there: a
// mismatch near the limit is an ordinary mismatch.
//
// Each instruction is a kernel (see ops/common.h) and, after it, the
// checked engine's routine that decodes its operands.
#pragma once

#include "ops/common.h"

namespace refrun::ops {

// --- Kernels ----------------------------------------------------------------

// MatchSymbolLeft / MatchSymbolRight: the first (last) link of the hole has
// this tag and info.
template <class P, bool Left>
REFRUN_OP OpResult matchSymbol(Regs r, int32_t tag, int32_t info) {
  if (!take<Left>(r)) return OpFail;
  const LinkNo x = Left ? r.hl : r.hr;
  if (r.S[x].tag != tag || r.S[x].info != info) return OpFail;
  if (!room<P>(r, 1)) return noRoom(r.m);
  r.E[r.en++] = x;
  return OpNext;
}

// MatchCharsLeft / MatchCharsRight: the hole begins (ends) with the n
// characters at chars.
template <class P, bool Left>
REFRUN_OP OpResult matchChars(Regs r, const int8_t* chars, int n) {
  if constexpr (Left) {
    const LinkNo first = r.S[r.hl].next;
    for (int i = 0; i < n; ++i) {
      if (!take<true>(r)) return OpFail;
      if (r.S[r.hl].tag != TagChar || r.S[r.hl].info != chars[i]) return OpFail;
    }
    if (!room<P>(r, 2)) return noRoom(r.m);
    r.E[r.en] = first;
    r.E[r.en + 1] = r.hl;
  } else {
    const LinkNo last = r.S[r.hr].prev;
    for (int i = n - 1; i >= 0; --i) {
      if (!take<false>(r)) return OpFail;
      if (r.S[r.hr].tag != TagChar || r.S[r.hr].info != chars[i]) return OpFail;
    }
    if (!room<P>(r, 2)) return noRoom(r.m);
    r.E[r.en] = r.hr;
    r.E[r.en + 1] = last;
  }
  r.en += 2;
  return OpNext;
}

// MatchEmpty
REFRUN_OP OpResult matchEmpty(Regs r) { return r.S[r.hl].next == r.hr ? OpNext : OpFail; }

// EnterBracketsLeft: the hole becomes the inside of its first term, which
// is bracketed.
template <class P>
REFRUN_OP OpResult enterBracketsLeft(Regs r) {
  if (!take<true>(r)) return OpFail;
  const LinkNo open = r.hl;
  if (r.S[open].tag != TagOpen) return OpFail;
  LinkNo close;
  if (!partnerOf(r.m, open, close)) return noPartner(r.m, open);
  if (!room<P>(r, 2)) return noRoom(r.m);
  r.E[r.en] = open;
  r.E[r.en + 1] = close;
  r.en += 2;
  r.hr = close;
  return OpNext;
}

// SkipBracketsRight: the last term of the hole is bracketed; the hole
// becomes what lies left of it.
template <class P>
REFRUN_OP OpResult skipBracketsRight(Regs r) {
  if (!take<false>(r)) return OpFail;
  const LinkNo close = r.hr;
  if (r.S[close].tag != TagClose) return OpFail;
  LinkNo open;
  if (!partnerOf(r.m, close, open)) return noPartner(r.m, close);
  if (!room<P>(r, 2)) return noRoom(r.m);
  r.E[r.en] = open;
  r.E[r.en + 1] = close;
  r.en += 2;
  r.hr = open;
  return OpNext;
}

// SkipBracketsLeft: the first term of the hole is bracketed; records it and
// its inside (0 and the opening bracket when it is empty) and goes on right
// of it.
template <class P>
REFRUN_OP OpResult skipBracketsLeft(Regs r) {
  if (!take<true>(r)) return OpFail;
  const LinkNo open = r.hl;
  if (r.S[open].tag != TagOpen) return OpFail;
  LinkNo close;
  if (!partnerOf(r.m, open, close)) return noPartner(r.m, open);
  if (!room<P>(r, 4)) return noRoom(r.m);
  int32_t* const e = r.E + r.en;
  e[0] = open;
  e[1] = close;
  if (r.S[open].next == close) {
    e[2] = 0;
    e[3] = open;
  } else {
    e[2] = r.S[open].next;
    e[3] = r.S[close].prev;
  }
  r.en += 4;
  r.hl = close;
  return OpNext;
}

// SetHole: the hole between element a and element b; when b records an
// empty expression (0), the link after element b+1.
template <class P>
REFRUN_OP OpResult setHole(Regs r, int a, int b) {
  if (!has<P>(r, a)) return notRecorded(r.m, a);
  if (!has<P>(r, b)) return notRecorded(r.m, b);
  r.hl = r.E[a];
  r.hr = r.E[b];
  if (r.hr == 0) {
    if (!has<P>(r, b + 1)) return notRecorded(r.m, b + 1);
    r.hr = r.S[r.E[b + 1]].next;
  }
  return OpNext;
}

// MatchSymbolVarLeft / MatchSymbolVarRight: any link but a bracket.
template <class P, bool Left>
REFRUN_OP OpResult matchSymbolVar(Regs r) {
  if (!take<Left>(r)) return OpFail;
  const LinkNo x = Left ? r.hl : r.hr;
  if (isBracketTag(r.S[x].tag)) return OpFail;
  if (!room<P>(r, 1)) return noRoom(r.m);
  r.E[r.en++] = x;
  return OpNext;
}

// MatchTermVarLeft / MatchTermVarRight: a symbol, or a bracketed term taken
// whole, at either end of the hole. The pair records the term's first and
// last link.
template <class P, bool Left>
REFRUN_OP OpResult matchTermVar(Regs r) {
  if (!take<Left>(r)) return OpFail;
  const LinkNo x = Left ? r.hl : r.hr;
  const uint8_t tag = r.S[x].tag;
  LinkNo y = x;
  if (__builtin_expect(isBracketTag(tag), 0)) {
    if (tag != (Left ? TagOpen : TagClose)) return OpFail;
    if (!room<P>(r, 2)) return noRoom(r.m);
    if (!partnerOf(r.m, x, y)) return noPartner(r.m, x);
    (Left ? r.hl : r.hr) = y;
  } else if (!room<P>(r, 2)) {
    return noRoom(r.m);
  }
  r.E[r.en] = Left ? x : y;
  r.E[r.en + 1] = Left ? y : x;
  r.en += 2;
  return OpNext;
}

// MatchSameSymbolLeft / MatchSameSymbolRight: a link equal in tag and info
// to element n.
template <class P, bool Left>
REFRUN_OP OpResult matchSameSymbol(Regs r, int n) {
  if (!take<Left>(r)) return OpFail;
  if (!has<P>(r, n)) return notRecorded(r.m, n);
  const LinkNo x = Left ? r.hl : r.hr;
  const Link earlier = r.S[r.E[n]];
  if (r.S[x].tag != earlier.tag || r.S[x].info != earlier.info) return OpFail;
  if (!room<P>(r, 1)) return noRoom(r.m);
  r.E[r.en++] = x;
  return OpNext;
}

// MatchRest: the whole hole as an expression, its first and last link, or
// 0 and the link before it when it is empty. Each element is stored once.
template <class P>
REFRUN_OP OpResult matchRest(Regs r) {
  if (!room<P>(r, 2)) return noRoom(r.m);
  LinkNo first = r.S[r.hl].next;
  LinkNo last = r.S[r.hr].prev;
  if (first == r.hr) {
    first = 0;
    last = r.hl;
  }
  r.E[r.en] = first;
  r.E[r.en + 1] = last;
  r.en += 2;
  return OpNext;
}

// MatchRestNonEmpty: the same, for a hole that must not be empty.
template <class P>
REFRUN_OP OpResult matchRestNonEmpty(Regs r) {
  const LinkNo first = r.S[r.hl].next;
  if (first == r.hr) return OpFail;
  if (!room<P>(r, 2)) return noRoom(r.m);
  r.E[r.en] = first;
  r.E[r.en + 1] = r.S[r.hr].prev;
  r.en += 2;
  return OpNext;
}

// Two links agree when their tags are equal and their infos are equal or
// they are brackets (whose info only names a partner).
REFRUN_OP bool agree(const Link& a, const Link& b) {
  return a.tag == b.tag && (a.info == b.info || isBracketTag(a.tag));
}

// MatchSameExpressionLeft / MatchSameExpressionRight: the hole begins
// (ends) with a copy of the expression in elements n-1, n. An empty earlier
// expression records 0 and the link before the empty place.
template <class P, bool Left>
REFRUN_OP OpResult matchSameExpression(Regs r, int n) {
  if (!hasPair<P>(r, n)) return notRecorded(r.m, n);
  const LinkNo first = r.E[n - 1];
  const LinkNo last = r.E[n];
  LinkNo from, to;
  if (first == 0) {
    from = 0;
    to = Left ? r.hl : r.S[r.hr].prev;
  } else {
    const LinkNo copyEnd = Left ? r.S[r.hl].next : r.S[r.hr].prev;
    const int32_t limit = walkLimit(r.m);
    LinkNo cur = Left ? first : last;
    for (int32_t walked = 0;; ++walked) {
      if (walked == limit) return runaway(r.m, "a repeated expression");
      if (!take<Left>(r)) return OpFail;
      if (!agree(r.S[cur], r.S[Left ? r.hl : r.hr])) return OpFail;
      if (cur == (Left ? last : first)) break;
      cur = Left ? r.S[cur].next : r.S[cur].prev;
    }
    from = Left ? copyEnd : r.hr;
    to = Left ? r.hl : copyEnd;
  }
  if (!room<P>(r, 2)) return noRoom(r.m);
  r.E[r.en] = from;
  r.E[r.en + 1] = to;
  r.en += 2;
  return OpNext;
}

// --- The checked engine's routines --------------------------------------------

// MatchSymbolLeft (A) / MatchSymbolRight (a): a tag byte and a 16-bit value.
template <bool Left>
REFRUN_OP OpResult opMatchSymbol(Machine& m, Hot& h) {
  const int32_t at = here(h);
  h.pc += 3;
  return matchSymbol<Checked, Left>(machineRegs(m), m.image.bytes[at + 1], m.image.s16(at + 2));
}
REFRUN_OP OpResult opMatchSymbolLeft(Machine& m, Hot& h) { return opMatchSymbol<true>(m, h); }
REFRUN_OP OpResult opMatchSymbolRight(Machine& m, Hot& h) { return opMatchSymbol<false>(m, h); }

// MatchCharsLeft (M) / MatchCharsRight (m): a count n and n characters.
template <bool Left>
REFRUN_OP OpResult opMatchChars(Machine& m, Hot& h) {
  const int32_t at = here(h);
  const int n = m.image.s8(at + 1);
  if (!countFits(m, h, n)) return badCount(m, h, n);
  h.pc += n + 1;
  return matchChars<Checked, Left>(machineRegs(m), reinterpret_cast<const int8_t*>(m.image.bytes + at + 2),
                                   n);
}
REFRUN_OP OpResult opMatchCharsLeft(Machine& m, Hot& h) { return opMatchChars<true>(m, h); }
REFRUN_OP OpResult opMatchCharsRight(Machine& m, Hot& h) { return opMatchChars<false>(m, h); }

// MatchEmpty (B)
REFRUN_OP OpResult opMatchEmpty(Machine& m, Hot&) { return matchEmpty(machineRegs(m)); }

// EnterBracketsLeft (C), SkipBracketsRight (c), SkipBracketsLeft (the
// Cyrillic Es)
REFRUN_OP OpResult opEnterBracketsLeft(Machine& m, Hot&) { return enterBracketsLeft<Checked>(machineRegs(m)); }
REFRUN_OP OpResult opSkipBracketsRight(Machine& m, Hot&) { return skipBracketsRight<Checked>(machineRegs(m)); }
REFRUN_OP OpResult opSkipBracketsLeft(Machine& m, Hot&) { return skipBracketsLeft<Checked>(machineRegs(m)); }

// SetHole (D): two element numbers.
REFRUN_OP OpResult opSetHole(Machine& m, Hot& h) {
  const int32_t at = here(h);
  h.pc += 2;
  return setHole<Checked>(machineRegs(m), m.image.s8(at + 1), m.image.s8(at + 2));
}

// MatchSymbolVarLeft (E) / MatchSymbolVarRight (e)
REFRUN_OP OpResult opMatchSymbolVarLeft(Machine& m, Hot&) { return matchSymbolVar<Checked, true>(machineRegs(m)); }
REFRUN_OP OpResult opMatchSymbolVarRight(Machine& m, Hot&) {
  return matchSymbolVar<Checked, false>(machineRegs(m));
}

// MatchTermVarLeft (I) / MatchTermVarRight (i)
REFRUN_OP OpResult opMatchTermVarLeft(Machine& m, Hot&) { return matchTermVar<Checked, true>(machineRegs(m)); }
REFRUN_OP OpResult opMatchTermVarRight(Machine& m, Hot&) { return matchTermVar<Checked, false>(machineRegs(m)); }

// MatchSameSymbolLeft (F) / MatchSameSymbolRight (f): an element number.
template <bool Left>
REFRUN_OP OpResult opMatchSameSymbol(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  h.pc += 1;
  return matchSameSymbol<Checked, Left>(machineRegs(m), n);
}
REFRUN_OP OpResult opMatchSameSymbolLeft(Machine& m, Hot& h) { return opMatchSameSymbol<true>(m, h); }
REFRUN_OP OpResult opMatchSameSymbolRight(Machine& m, Hot& h) { return opMatchSameSymbol<false>(m, h); }

// MatchRest (G) / MatchRestNonEmpty (g)
REFRUN_OP OpResult opMatchRest(Machine& m, Hot&) { return matchRest<Checked>(machineRegs(m)); }
REFRUN_OP OpResult opMatchRestNonEmpty(Machine& m, Hot&) { return matchRestNonEmpty<Checked>(machineRegs(m)); }

// MatchSameExpressionLeft (H) / MatchSameExpressionRight (h): the second
// element of a pair.
template <bool Left>
REFRUN_OP OpResult opMatchSameExpression(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  h.pc += 1;
  return matchSameExpression<Checked, Left>(machineRegs(m), n);
}
REFRUN_OP OpResult opMatchSameExpressionLeft(Machine& m, Hot& h) { return opMatchSameExpression<true>(m, h); }
REFRUN_OP OpResult opMatchSameExpressionRight(Machine& m, Hot& h) { return opMatchSameExpression<false>(m, h); }

}  // namespace refrun::ops
