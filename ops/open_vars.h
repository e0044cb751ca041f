// Open expression variables, alternatives and restricted variables: the
// matching instructions that push on the BacktrackStack.
#pragma once

#include <cstring>

#include "ops/common.h"

namespace refrun::ops {

REFRUN_OP OpResult fullStack(Machine& m) {
  return m.abort("more than %d backtrack entries in one step", kBacktrackSlots);
}

// OpenVarEmpty (J): the variable starts empty; its entry resumes at the
// byte after J, the instruction that lengthens it.
REFRUN_OP OpResult opOpenVarEmpty(Machine& m, Hot& h) {
  if (m.backtrackDepth >= kBacktrackSlots) return fullStack(m);
  if (!roomFor(m, 2)) return noRoom(m);
  const int32_t e = m.elementNext;
  h.pc += 1;
  m.backtrack[m.backtrackDepth++] = {m.holeLeft, m.holeRight, e, h.pc};
  m.elements[e] = 0;
  m.elements[e + 1] = m.holeLeft;
  m.elementNext = e + 2;
  return OpNext;
}

// Steps over the term that starts at the taken link x: a bracketed term is
// taken whole. Only structural brackets start a term here; any other
// bracket would send the variable backwards or out of the argument.
REFRUN_OP OpResult extendByTerm(Machine& m, Hot&, LinkNo x) {
  const uint8_t tag = m.store[x].tag;
  if (!isBracketTag(tag)) return OpNext;
  if (tag != TagOpen) {
    return m.abort("open variable meets bracket link %d (tag %d) that starts no term", x, tag);
  }
  LinkNo close;
  if (!partnerOf(m, x, close)) return noPartner(m, x);
  m.holeLeft = close;
  return OpNext;
}

// OpenVarFirstTerm (j): the variable starts with one term.
REFRUN_OP OpResult opOpenVarFirstTerm(Machine& m, Hot& h) {
  if (m.backtrackDepth >= kBacktrackSlots) return fullStack(m);
  const int32_t e = m.elementNext;
  h.pc += 1;
  m.backtrack[m.backtrackDepth] = {m.holeLeft, m.holeRight, e, h.pc};
  if (!takeLeft(m)) return OpFail;
  if (!roomFor(m, 2)) return noRoom(m);
  m.elements[e] = m.holeLeft;
  if (const OpResult r = extendByTerm(m, h, m.holeLeft); r != OpNext) return r;
  m.backtrackDepth += 1;
  m.elements[e + 1] = m.holeLeft;
  m.elementNext = e + 2;
  return OpNext;
}

// LengthenOpenVar (K): runs as the resume instruction of the entry the
// engine has just popped, and lengthens the variable by one term.
REFRUN_OP OpResult opLengthenOpenVar(Machine& m, Hot& h) {
  const int32_t d = m.backtrackDepth;
  if (d >= kBacktrackSlots || m.backtrack[d].resumePc != h.pc ||
      m.backtrack[d].elementNext != m.elementNext) {
    return m.abort("LengthenOpenVar at code offset %d has no open variable to lengthen", h.pc);
  }
  const int32_t e = m.elementNext;
  if (!roomFor(m, 2)) return noRoom(m);
  if (m.elements[e] == 0) m.elements[e] = m.store[m.holeLeft].next;
  m.holeLeft = m.elements[e + 1];
  if (!takeLeft(m)) return OpFail;
  const LinkNo x = m.holeLeft;
  if (x < kHeadLinks || m.store.boxHead(x)) {
    return m.abort("open variable runs past the end of its list");
  }
  if (const OpResult r = extendByTerm(m, h, x); r != OpNext) return r;
  m.backtrackDepth = d + 1;
  m.elements[e + 1] = m.holeLeft;
  m.elementNext = e + 2;
  return OpNext;
}

// PushAlternative (L): when everything after it fails, matching resumes n
// bytes after L with the hole and elementNext of now.
REFRUN_OP OpResult opPushAlternative(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  if (n == 0) return m.abort("alternative at code offset %d resumes at itself", h.pc);
  if (n < 0 && ++m.backwardAlternatives > m.backwardAlternativeLimit) {
    return m.abort("more than %lld backward alternatives in one step",
                   static_cast<long long>(m.backwardAlternativeLimit));
  }
  if (m.backtrackDepth >= kBacktrackSlots) return fullStack(m);
  m.backtrack[m.backtrackDepth++] = {m.holeLeft, m.holeRight, m.elementNext, h.pc + n};
  h.pc += 1;
  return OpNext;
}

// RestrictBegin (the Cyrillic Tse): starts a check of the range that
// element k records, by the kind letter t, u or z.
REFRUN_OP OpResult opRestrictBegin(Machine& m, Hot& h) {
  const int32_t at = here(h);
  const int mode = m.image.s8(at + 1);
  const int kind = m.image.bytes[at + 2];
  const int k = m.image.s8(at + 3);
  if (kind != RestrictTerm && kind != RestrictOpenVariable && kind != RestrictExpression) {
    return m.abort("restriction kind byte 0x%02X is none of t, u, z", kind);
  }
  if (kind == RestrictTerm ? !recorded(m, k) : !recordedPair(m, k)) return notRecorded(m, k);
  m.restrictViolated = 0;
  m.restrictMode = mode;
  m.restrictKind = static_cast<RestrictKind>(kind);
  m.restrictLast = m.elements[k];
  if (kind == RestrictExpression || (kind == RestrictOpenVariable && m.elements[k - 1] == 0)) {
    m.restrictFirst = kind == RestrictExpression ? m.elements[k - 1] : 0;
  } else if (!isBracketTag(m.store[m.restrictLast].tag)) {
    m.restrictFirst = m.restrictLast;
  } else {
    LinkNo open;
    if (!partnerOf(m, m.restrictLast, open)) return noPartner(m, m.restrictLast);
    m.restrictFirst = open;
  }
  h.pc += 3;
  return OpNext;
}

// RestrictClass (the Cyrillic small Shcha): tests the range against a list
// of characters; mode 1 wants every term listed, mode 2 none.
REFRUN_OP OpResult opRestrictClass(Machine& m, Hot& h) {
  const int32_t at = here(h);
  const int n = m.image.s8(at + 1);
  if (!countFits(m, h, n)) return badCount(m, h, n);
  if (m.restrictViolated >= 0 && m.restrictFirst > 0) {
    const uint8_t* list = m.image.bytes + at + 2;
    const LinkNo stop = m.store[m.restrictLast].next;
    LinkNo cur = m.restrictFirst;
    for (int32_t walked = 0; cur != stop; ++walked) {
      if (walked == walkLimit(m) || !m.store.valid(cur)) return runaway(m, "a restricted range");
      const Link link = m.store[cur];
      if (link.tag != TagChar) {
        if (m.restrictMode == RestrictAllListed) {
          m.restrictViolated = -1;
          break;
        }
        if (link.tag == TagOpen) {
          LinkNo close;
          if (!partnerOf(m, cur, close)) return noPartner(m, cur);
          cur = close;
        }
      } else {
        // The list holds signed bytes: only infos in their range can be listed.
        const bool listed = link.info >= -128 && link.info <= 127 &&
                            std::memchr(list, link.info & 0xFF, static_cast<size_t>(n)) != nullptr;
        if ((m.restrictMode == RestrictAllListed && !listed) ||
            (m.restrictMode == RestrictNoneListed && listed)) {
          m.restrictViolated = -1;
          break;
        }
      }
      cur = m.store[cur].next;
    }
  }
  h.pc += n + 1;
  return OpNext;
}

// RestrictVerdict (the Cyrillic Sha): fails after a violation; for kind u
// the open variable's entry goes too, since every longer binding would hold
// the same term.
REFRUN_OP OpResult opRestrictVerdict(Machine& m, Hot&) {
  if (m.restrictViolated >= 0) return OpNext;
  if (m.restrictKind == RestrictOpenVariable && m.backtrackDepth > 0) m.backtrackDepth -= 1;
  return OpFail;
}

}  // namespace refrun::ops
