// Matching instructions for symbols, strings, brackets, holes and variables.
// They narrow the hole, record what they matched as elements and return
// OpNext or OpFail; they never change a link. An instruction records only
// once it has matched, so the limit of the ElementTable is checked there: a
// mismatch near the limit is an ordinary mismatch.
#pragma once

#include "ops/common.h"

namespace refrun::ops {

// Tag and value of the first (or last) link of the hole.
REFRUN_OP OpResult matchSymbol(Machine& m, Hot& h, bool fromLeft) {
  if (!(fromLeft ? takeLeft(m) : takeRight(m))) return OpFail;
  const int32_t at = here(h);
  const LinkNo x = fromLeft ? m.holeLeft : m.holeRight;
  const Link link = m.store[x];
  if (m.image.s8(at + 1) != static_cast<int8_t>(link.tag)) return OpFail;
  if (m.image.s16(at + 2) != link.info) return OpFail;
  if (!roomFor(m, 1)) return noRoom(m);
  m.elements[m.elementNext++] = x;
  h.pc += 3;
  return OpNext;
}

// MatchSymbolLeft (A)
REFRUN_OP OpResult opMatchSymbolLeft(Machine& m, Hot& h) { return matchSymbol(m, h, true); }
// MatchSymbolRight (a)
REFRUN_OP OpResult opMatchSymbolRight(Machine& m, Hot& h) { return matchSymbol(m, h, false); }

// MatchCharsLeft (M): the hole begins with the n characters of the operand.
REFRUN_OP OpResult opMatchCharsLeft(Machine& m, Hot& h) {
  const int32_t at = here(h);
  const int n = m.image.s8(at + 1);
  if (!countFits(m, h, n)) return badCount(m, h, n);
  const LinkNo first = m.store[m.holeLeft].next;
  for (int i = 0; i < n; ++i) {
    if (!takeLeft(m)) return OpFail;
    const Link link = m.store[m.holeLeft];
    if (link.tag != TagChar || link.info != m.image.s8(at + 2 + i)) return OpFail;
  }
  if (!roomFor(m, 2)) return noRoom(m);
  const int32_t e = m.elementNext;
  m.elements[e] = first;
  m.elements[e + 1] = m.holeLeft;
  m.elementNext = e + 2;
  h.pc += n + 1;
  return OpNext;
}

// MatchCharsRight (m): the hole ends with the n characters of the operand.
REFRUN_OP OpResult opMatchCharsRight(Machine& m, Hot& h) {
  const int32_t at = here(h);
  const int n = m.image.s8(at + 1);
  if (!countFits(m, h, n)) return badCount(m, h, n);
  const LinkNo last = m.store[m.holeRight].prev;
  for (int i = n - 1; i >= 0; --i) {
    if (!takeRight(m)) return OpFail;
    const Link link = m.store[m.holeRight];
    if (link.tag != TagChar || link.info != m.image.s8(at + 2 + i)) return OpFail;
  }
  if (!roomFor(m, 2)) return noRoom(m);
  const int32_t e = m.elementNext;
  m.elements[e] = m.holeRight;
  m.elements[e + 1] = last;
  m.elementNext = e + 2;
  h.pc += n + 1;
  return OpNext;
}

// MatchEmpty (B)
REFRUN_OP OpResult opMatchEmpty(Machine& m, Hot&) {
  return m.store[m.holeLeft].next == m.holeRight ? OpNext : OpFail;
}

// Takes a structural opening bracket from the left of the hole and finds
// its partner. OpNext with open and close set, OpFail on an empty hole or
// another link, a safety stop on a partner outside the store.
REFRUN_OP OpResult takeOpenLeft(Machine& m, Hot&, LinkNo& open, LinkNo& close) {
  if (!takeLeft(m)) return OpFail;
  open = m.holeLeft;
  if (m.store[open].tag != TagOpen) return OpFail;
  if (!partnerOf(m, open, close)) return noPartner(m, open);
  return OpNext;
}

// EnterBracketsLeft (C): the hole becomes the inside of its first term.
REFRUN_OP OpResult opEnterBracketsLeft(Machine& m, Hot& h) {
  LinkNo open, close;
  if (const OpResult r = takeOpenLeft(m, h, open, close); r != OpNext) return r;
  if (!roomFor(m, 2)) return noRoom(m);
  m.holeRight = close;
  m.elements[m.elementNext] = open;
  m.elements[m.elementNext + 1] = close;
  m.elementNext += 2;
  return OpNext;
}

// SkipBracketsRight (c): the last term of the hole is bracketed; the hole
// becomes what lies left of it.
REFRUN_OP OpResult opSkipBracketsRight(Machine& m, Hot&) {
  if (!takeRight(m)) return OpFail;
  const LinkNo close = m.holeRight;
  if (m.store[close].tag != TagClose) return OpFail;
  LinkNo open;
  if (!partnerOf(m, close, open)) return noPartner(m, close);
  if (!roomFor(m, 2)) return noRoom(m);
  m.holeRight = open;
  m.elements[m.elementNext] = open;
  m.elements[m.elementNext + 1] = close;
  m.elementNext += 2;
  return OpNext;
}

// SkipBracketsLeft (the Cyrillic Es): the first term of the hole is
// bracketed; records it and its inside and goes on right of it.
REFRUN_OP OpResult opSkipBracketsLeft(Machine& m, Hot& h) {
  LinkNo open, close;
  if (const OpResult r = takeOpenLeft(m, h, open, close); r != OpNext) return r;
  if (!roomFor(m, 4)) return noRoom(m);
  int32_t* e = m.elements + m.elementNext;
  e[0] = open;
  e[1] = close;
  if (m.store[open].next == close) {
    e[2] = 0;
    e[3] = open;
  } else {
    e[2] = m.store[open].next;
    e[3] = m.store[close].prev;
  }
  m.elementNext += 4;
  m.holeLeft = close;
  return OpNext;
}

// SetHole (D): the hole between element a and element b; when b records an
// empty expression (0), the link after element b+1.
REFRUN_OP OpResult opSetHole(Machine& m, Hot& h) {
  const int32_t at = here(h);
  const int a = m.image.s8(at + 1);
  const int b = m.image.s8(at + 2);
  if (!recorded(m, a)) return notRecorded(m, a);
  if (!recorded(m, b)) return notRecorded(m, b);
  m.holeLeft = m.elements[a];
  m.holeRight = m.elements[b];
  if (m.holeRight == 0) {
    if (!recorded(m, b + 1)) return notRecorded(m, b + 1);
    m.holeRight = m.store[m.elements[b + 1]].next;
  }
  h.pc += 2;
  return OpNext;
}

// MatchSymbolVarLeft (E) / MatchSymbolVarRight (e)
REFRUN_OP OpResult matchSymbolVar(Machine& m, Hot&, bool fromLeft) {
  if (!(fromLeft ? takeLeft(m) : takeRight(m))) return OpFail;
  const LinkNo x = fromLeft ? m.holeLeft : m.holeRight;
  if (isBracketTag(m.store[x].tag)) return OpFail;
  if (!roomFor(m, 1)) return noRoom(m);
  m.elements[m.elementNext++] = x;
  return OpNext;
}
REFRUN_OP OpResult opMatchSymbolVarLeft(Machine& m, Hot& h) { return matchSymbolVar(m, h, true); }
REFRUN_OP OpResult opMatchSymbolVarRight(Machine& m, Hot& h) { return matchSymbolVar(m, h, false); }

// MatchTermVarLeft (I) / MatchTermVarRight (i): a symbol, or a bracketed
// term taken whole, at either end of the hole. The pair records the term's
// first and last link.
REFRUN_OP OpResult matchTermVar(Machine& m, Hot&, bool fromLeft) {
  if (!(fromLeft ? takeLeft(m) : takeRight(m))) return OpFail;
  const LinkNo x = fromLeft ? m.holeLeft : m.holeRight;
  const uint8_t tag = m.store[x].tag;
  if (isBracketTag(tag) && tag != (fromLeft ? TagOpen : TagClose)) return OpFail;
  if (!roomFor(m, 2)) return noRoom(m);
  LinkNo partner = x;
  if (isBracketTag(tag)) {
    if (!partnerOf(m, x, partner)) return noPartner(m, x);
    (fromLeft ? m.holeLeft : m.holeRight) = partner;
  }
  const int32_t e = m.elementNext;
  m.elements[e] = fromLeft ? x : partner;
  m.elements[e + 1] = fromLeft ? partner : x;
  m.elementNext = e + 2;
  return OpNext;
}
REFRUN_OP OpResult opMatchTermVarLeft(Machine& m, Hot& h) { return matchTermVar(m, h, true); }
REFRUN_OP OpResult opMatchTermVarRight(Machine& m, Hot& h) { return matchTermVar(m, h, false); }

// MatchSameSymbolLeft (F) / MatchSameSymbolRight (f): a link equal in tag
// and info to element n.
REFRUN_OP OpResult matchSameSymbol(Machine& m, Hot& h, bool fromLeft) {
  if (!(fromLeft ? takeLeft(m) : takeRight(m))) return OpFail;
  const int n = m.image.s8(here(h) + 1);
  if (!recorded(m, n)) return notRecorded(m, n);
  const LinkNo x = fromLeft ? m.holeLeft : m.holeRight;
  const Link link = m.store[x];
  const Link earlier = m.store[m.elements[n]];
  if (link.tag != earlier.tag || link.info != earlier.info) return OpFail;
  if (!roomFor(m, 1)) return noRoom(m);
  m.elements[m.elementNext++] = x;
  h.pc += 1;
  return OpNext;
}
REFRUN_OP OpResult opMatchSameSymbolLeft(Machine& m, Hot& h) { return matchSameSymbol(m, h, true); }
REFRUN_OP OpResult opMatchSameSymbolRight(Machine& m, Hot& h) { return matchSameSymbol(m, h, false); }

// MatchRest (G) / MatchRestNonEmpty (g): the whole hole as an expression.
REFRUN_OP OpResult matchRest(Machine& m, Hot&, bool nonEmpty) {
  const LinkNo first = m.store[m.holeLeft].next;
  if (nonEmpty && first == m.holeRight) return OpFail;
  if (!roomFor(m, 2)) return noRoom(m);
  const int32_t e = m.elementNext;
  if (first == m.holeRight) {
    m.elements[e] = 0;
    m.elements[e + 1] = m.holeLeft;
  } else {
    m.elements[e] = first;
    m.elements[e + 1] = m.store[m.holeRight].prev;
  }
  m.elementNext = e + 2;
  return OpNext;
}
REFRUN_OP OpResult opMatchRest(Machine& m, Hot& h) { return matchRest(m, h, false); }
REFRUN_OP OpResult opMatchRestNonEmpty(Machine& m, Hot& h) { return matchRest(m, h, true); }

// Two links agree when their tags are equal and their infos are equal or
// they are brackets (whose info only names a partner).
REFRUN_OP bool agree(const Link& a, const Link& b) {
  return a.tag == b.tag && (a.info == b.info || isBracketTag(a.tag));
}

// MatchSameExpressionLeft (H): the hole begins with a copy of the
// expression in elements n-1, n.
REFRUN_OP OpResult opMatchSameExpressionLeft(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  if (!recordedPair(m, n)) return notRecorded(m, n);
  const LinkNo first = m.elements[n - 1];
  const LinkNo last = m.elements[n];
  const int32_t e = m.elementNext;
  if (first == 0) {
    if (!roomFor(m, 2)) return noRoom(m);
    m.elements[e] = 0;
    m.elements[e + 1] = m.holeLeft;
  } else {
    const LinkNo copyFirst = m.store[m.holeLeft].next;
    LinkNo cur = first;
    for (int32_t walked = 0;; ++walked) {
      if (walked == walkLimit(m)) return runaway(m, "a repeated expression");
      if (!takeLeft(m)) return OpFail;
      if (!agree(m.store[cur], m.store[m.holeLeft])) return OpFail;
      if (cur == last) break;
      cur = m.store[cur].next;
    }
    if (!roomFor(m, 2)) return noRoom(m);
    m.elements[e] = copyFirst;
    m.elements[e + 1] = m.holeLeft;
  }
  m.elementNext = e + 2;
  h.pc += 1;
  return OpNext;
}

// MatchSameExpressionRight (h): the hole ends with such a copy. An empty
// earlier expression records 0 and the link before the empty place.
REFRUN_OP OpResult opMatchSameExpressionRight(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  if (!recordedPair(m, n)) return notRecorded(m, n);
  const LinkNo first = m.elements[n - 1];
  const LinkNo last = m.elements[n];
  const int32_t e = m.elementNext;
  if (first == 0) {
    if (!roomFor(m, 2)) return noRoom(m);
    m.elements[e] = 0;
    m.elements[e + 1] = m.store[m.holeRight].prev;
  } else {
    const LinkNo copyLast = m.store[m.holeRight].prev;
    LinkNo cur = last;
    for (int32_t walked = 0;; ++walked) {
      if (walked == walkLimit(m)) return runaway(m, "a repeated expression");
      if (!takeRight(m)) return OpFail;
      if (!agree(m.store[cur], m.store[m.holeRight])) return OpFail;
      if (cur == first) break;
      cur = m.store[cur].prev;
    }
    if (!roomFor(m, 2)) return noRoom(m);
    m.elements[e] = m.holeRight;
    m.elements[e + 1] = copyLast;
  }
  m.elementNext = e + 2;
  h.pc += 1;
  return OpNext;
}

}  // namespace refrun::ops
