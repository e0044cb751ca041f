// Open expression variables, alternatives and restricted variables: the
// matching instructions that push on the BacktrackStack, and the way back
// to the most recent entry when something fails.
//
// Where an entry goes differs between the engines: the checked engine keeps
// the depth in the machine, the fast engine knows it at every instruction
// from the verifier. So the kernels take the depth as an operand, and what
// an entry holds is written here alone.
#pragma once

#include <cstring>

#include "ops/common.h"

namespace refrun::ops {

REFRUN_OP OpResult fullStack(Machine& m) {
  return aborted(m.abort("more than %d backtrack entries in one step", kBacktrackSlots));
}

// --- Kernels ----------------------------------------------------------------

// Pushes the entry that resumes at code offset resumePc with the hole and
// the elements of now, as the depth-th entry.
template <class P>
REFRUN_OP OpResult pushEntry(Regs r, int32_t depth, int32_t resumePc) {
  if (P::kChecks && depth >= kBacktrackSlots) return fullStack(r.m);
  r.m.backtrack[depth] = {r.hl, r.hr, r.en, resumePc};
  return OpNext;
}

// OpenVarEmpty: the variable starts empty; its entry (the depth-th)
// resumes at the byte after it, lengthenPc, the instruction that lengthens
// it.
template <class P>
REFRUN_OP OpResult openVarEmpty(Regs r, int32_t depth, int32_t lengthenPc) {
  if (P::kChecks && depth >= kBacktrackSlots) return fullStack(r.m);
  if (!room<P>(r, 2)) return noRoom(r.m);
  r.m.backtrack[depth] = {r.hl, r.hr, r.en, lengthenPc};
  r.E[r.en] = 0;
  r.E[r.en + 1] = r.hl;
  r.en += 2;
  return OpNext;
}

// The open variable whose first element is recorded ends with the term
// that starts at the taken link hl: a bracketed term is taken whole. Only
// structural brackets start a term here; any other bracket would send the
// variable backwards or out of the argument.
REFRUN_OP OpResult endWithTerm(Regs r) {
  const uint8_t tag = r.S[r.hl].tag;
  if (isBracketTag(tag)) {
    if (tag != TagOpen) {
      return aborted(r.m.abort("open variable meets bracket link %d (tag %d) that starts no term", r.hl, tag));
    }
    const LinkNo close = r.S[r.hl].info;
    if (!r.S.valid(close)) return noPartner(r.m, r.hl);
    r.hl = close;
  }
  r.E[r.en + 1] = r.hl;
  r.en += 2;
  return OpNext;
}

// OpenVarFirstTerm: the variable starts with one term. Its entry is the
// depth-th; it is on the stack only once the term was there.
template <class P>
REFRUN_OP OpResult openVarFirstTerm(Regs r, int32_t depth, int32_t lengthenPc) {
  if (P::kChecks && depth >= kBacktrackSlots) return fullStack(r.m);
  r.m.backtrack[depth] = {r.hl, r.hr, r.en, lengthenPc};
  if (!take<true>(r)) return OpFail;
  if (!room<P>(r, 2)) return noRoom(r.m);
  r.E[r.en] = r.hl;
  return endWithTerm(r);
}

// LengthenOpenVar: runs as the resume instruction of the entry just popped
// (the hole and the elements are the OpenVar's), and lengthens the
// variable by one term.
template <class P>
REFRUN_OP OpResult lengthenOpenVar(Regs r) {
  if (!room<P>(r, 2)) return noRoom(r.m);
  if (r.E[r.en] == 0) r.E[r.en] = r.S[r.hl].next;
  r.hl = r.E[r.en + 1];
  if (!take<true>(r)) return OpFail;
  if (r.hl < kHeadLinks || r.S.boxHead(r.hl)) return aborted(r.m.abort("open variable runs past the end of its list"));
  return endWithTerm(r);
}

// RestrictBegin: starts a check of the range that element k records, by
// the kind letter t, u or z, in the mode (a RestrictMode, or neither).
template <class P>
REFRUN_OP OpResult restrictBegin(Regs r, int mode, int kind, int k) {
  if constexpr (P::kChecks) {
    if (kind != RestrictTerm && kind != RestrictOpenVariable && kind != RestrictExpression) {
      return aborted(r.m.abort("restriction kind byte 0x%02X is none of t, u, z", kind));
    }
    if (kind == RestrictTerm ? !has<P>(r, k) : !hasPair<P>(r, k)) return notRecorded(r.m, k);
  }
  Machine& m = r.m;
  const LinkNo last = r.E[k];
  m.restrictViolated = 0;
  m.restrictMode = mode;
  m.restrictKind = static_cast<RestrictKind>(kind);
  m.restrictLast = last;
  if (kind == RestrictExpression || (kind == RestrictOpenVariable && r.E[k - 1] == 0)) {
    m.restrictFirst = kind == RestrictExpression ? r.E[k - 1] : 0;
  } else if (!isBracketTag(r.S[last].tag)) {
    m.restrictFirst = last;
  } else {
    LinkNo open;
    if (!partnerOf(m, last, open)) return noPartner(m, last);
    m.restrictFirst = open;
  }
  return OpNext;
}

// RestrictClass: tests the range against a list of characters (listed(c)
// for a byte value c); mode 1 wants every term listed, mode 2 none.
template <class Listed>
REFRUN_OP OpResult restrictClass(Regs r, const Listed& listed) {
  Machine& m = r.m;
  if (m.restrictViolated < 0 || m.restrictFirst <= 0) return OpNext;
  const int32_t mode = m.restrictMode;
  const int32_t limit = walkLimit(m);
  const LinkNo stop = r.S[m.restrictLast].next;
  LinkNo cur = m.restrictFirst;
  for (int32_t walked = 0; cur != stop; ++walked) {
    if (walked == limit || !r.S.valid(cur)) return runaway(m, "a restricted range");
    const uint8_t tag = r.S[cur].tag;
    if (tag != TagChar) {
      if (mode == RestrictAllListed) {
        m.restrictViolated = -1;
        break;
      }
      if (tag == TagOpen) {
        LinkNo close;
        if (!partnerOf(m, cur, close)) return noPartner(m, cur);
        cur = close;
      }
    } else {
      // The list holds signed bytes: only infos in their range can be listed.
      const int32_t info = r.S[cur].info;
      const bool in = info >= -128 && info <= 127 && listed(static_cast<uint8_t>(info));
      if ((mode == RestrictAllListed && !in) || (mode == RestrictNoneListed && in)) {
        m.restrictViolated = -1;
        break;
      }
    }
    cur = r.S[cur].next;
  }
  return OpNext;
}

// RestrictVerdict: fails after a violation, depth being the entries on the
// stack; for kind u the open variable's entry goes too, since every longer
// binding would hold the same term.
REFRUN_OP OpResult restrictVerdict(Regs r, int32_t& depth) {
  if (r.m.restrictViolated >= 0) return OpNext;
  if (r.m.restrictKind == RestrictOpenVariable && depth > 0) depth -= 1;
  return OpFail;
}

// A mismatch with depth entries on the stack: resumes from the most recent
// (depth becomes its index) and gives the code offset it resumes at, with
// the hole and the elements it kept; false when the step has failed. (The
// engine then forgets a built-in's reason for rejecting its argument: an
// alternative has taken over.) The
// first entry, which the step's start pushes, fails the call with the hole
// its brackets (the fast engine does not write it while steps run back to
// back, so it is not read).
REFRUN_OP bool resume(Regs r, int32_t& depth, int32_t& resumePc) {
  if (depth <= 0) return false;
  if (--depth == 0) {
    r.hl = r.E[1];
    r.hr = r.E[2];
    r.en = 3;
    return false;
  }
  const BacktrackEntry& e = r.m.backtrack[depth];
  r.hl = e.holeLeft;
  r.hr = e.holeRight;
  r.en = e.elementNext;
  resumePc = e.resumePc;
  return true;
}

// --- The checked engine's routines --------------------------------------------

// OpenVarEmpty (J): its entry resumes at the byte after J.
REFRUN_OP OpResult opOpenVarEmpty(Machine& m, Hot& h) {
  h.pc += 1;
  const OpResult r = openVarEmpty<Checked>(machineRegs(m), m.backtrackDepth, h.pc);
  if (r == OpNext) m.backtrackDepth += 1;
  return r;
}

// OpenVarFirstTerm (j)
REFRUN_OP OpResult opOpenVarFirstTerm(Machine& m, Hot& h) {
  h.pc += 1;
  const OpResult r = openVarFirstTerm<Checked>(machineRegs(m), m.backtrackDepth, h.pc);
  if (r == OpNext) m.backtrackDepth += 1;
  return r;
}

// LengthenOpenVar (K): only as the resume instruction of an open
// variable's entry, which is the one just popped.
REFRUN_OP OpResult opLengthenOpenVar(Machine& m, Hot& h) {
  const int32_t d = m.backtrackDepth;
  if (d >= kBacktrackSlots || m.backtrack[d].resumePc != h.pc || m.backtrack[d].elementNext != m.elementNext) {
    return aborted(m.abort("LengthenOpenVar at code offset %d has no open variable to lengthen", h.pc));
  }
  const OpResult r = lengthenOpenVar<Checked>(machineRegs(m));
  if (r == OpNext) m.backtrackDepth = d + 1;
  return r;
}

// PushAlternative (L): when everything after it fails, matching resumes n
// bytes after L with the hole and elementNext of now.
REFRUN_OP OpResult opPushAlternative(Machine& m, Hot& h) {
  const int n = m.image.s8(here(h) + 1);
  if (n == 0) return aborted(m.abort("alternative at code offset %d resumes at itself", h.pc));
  if (n < 0 && ++m.backwardAlternatives > m.backwardAlternativeLimit) {
    return aborted(m.abort("more than %lld backward alternatives in one step",
                   static_cast<long long>(m.backwardAlternativeLimit)));
  }
  const OpResult r = pushEntry<Checked>(machineRegs(m), m.backtrackDepth, h.pc + n);
  if (r == OpNext) m.backtrackDepth += 1;
  h.pc += 1;
  return r;
}

// RestrictBegin (the Cyrillic Tse): the mode, the kind letter and the
// element.
REFRUN_OP OpResult opRestrictBegin(Machine& m, Hot& h) {
  const int32_t at = here(h);
  h.pc += 3;
  return restrictBegin<Checked>(machineRegs(m), m.image.s8(at + 1), m.image.bytes[at + 2], m.image.s8(at + 3));
}

// RestrictClass (the Cyrillic small Shcha): a count n and the n characters
// of the list.
REFRUN_OP OpResult opRestrictClass(Machine& m, Hot& h) {
  const int32_t at = here(h);
  const int n = m.image.s8(at + 1);
  if (!countFits(m, h, n)) return badCount(m, h, n);
  h.pc += n + 1;
  const uint8_t* const list = m.image.bytes + at + 2;
  return restrictClass(machineRegs(m),
                       [&](uint8_t c) { return std::memchr(list, c, static_cast<size_t>(n)) != nullptr; });
}

// RestrictVerdict (the Cyrillic Sha)
REFRUN_OP OpResult opRestrictVerdict(Machine& m, Hot&) { return restrictVerdict(machineRegs(m), m.backtrackDepth); }

}  // namespace refrun::ops
