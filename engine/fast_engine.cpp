#include "engine/fast_engine.h"

#include "builtins/arithmetic.h"
#include "engine/handlers.h"
#include "format/builtin_table.h"
#include <cstring>
#include "engine/step.h"

#include "ops/construction.h"
#include "ops/control.h"
#include "ops/matching.h"
#include "ops/open_vars.h"

namespace refrun {

namespace {

// The decoded instructions from code[d.bound] on name their handlers by
// number: each gets its handler's address.
void bindHandlers(DecodedCode& d, const void* const* handlers) {
  for (int32_t i = d.bound; i < d.used; ++i) d.code[i].handler.address = handlers[d.code[i].handler.index];
  d.bound = d.used;
}

// The moves of a step that ran out of free links at ip, into the log the
// engine undoes them from: they are the Transplants just before ip, each
// with the stretch its elements still record and the link it followed.
__attribute__((noinline)) void logMoves(Machine& m, const DecodedInstruction* ip) {
  const int moves = ip->moves;
  m.marksTaken = moves;
  for (int found = 0; found < moves;) {
    --ip;
    if (ip->op != Op::Transplant) continue;
    Machine::MovedStretch& moved = m.moved[ip->moves];
    moved.first = m.elements[ip->a - 1];
    moved.last = m.elements[ip->a];
    moved.before = m.movedBefore[ip->moves];
    ++found;
  }
}

}  // namespace

OpResult runDecoded(Machine& m, int32_t entry, const DecodedBounds& bounds) {
  static const void* const kHandlers[kHandlerCount] = {
#define REFRUN_LABEL(num, byte, chr, name, ...) &&L_##name,
      REFRUN_INSTRUCTIONS(REFRUN_LABEL)
#undef REFRUN_LABEL
      &&L_MoveAfterMark, &&L_CloseCallAndEnd, &&L_CloseLaterCall, &&L_CloseLaterCallAndEnd,
      &&L_SymbolVarThenRest, &&L_TermVarThenRest, &&L_SetHoleThenRest,
      &&L_MoveThenCloseCallAndEnd, &&L_MoveThenCloseLaterCallAndEnd, &&L_AddInPlace,
      &&L_AddValuesInPlace, &&L_SubtractValuesInPlace, &&L_MultiplyValuesInPlace,
      &&L_CompareValuesInPlace, &&L_OpenCallRecorded, &&L_OpenLabelledCallRecorded,
  };
  if (m.decoded.bound != m.decoded.used) bindHandlers(m.decoded, kHandlers);

  // Steps end here until stepsLeft is 0 (the one at entry at least); the
  // step count is stepsBase - stepsLeft and reaches the machine when the
  // run of steps ends. A built-in that writes the protocol past its budget
  // ends the run of steps at the end of its step.
  const int64_t stepsAtEntry = m.stepCount;
  int64_t stepsLeft = bounds.lastStep > stepsAtEntry + 1 ? bounds.lastStep - stepsAtEntry : 1;
  int64_t stepsBase = stepsAtEntry + stepsLeft;
  const int64_t protocolLimit = bounds.protocolLimit;
  LinkStore& S = m.store;
  int32_t* const E = m.elements;
  const DecodedInstruction* const code = m.decoded.code;
  const uint8_t* const bytes = m.image.bytes;
  const int32_t storeSize = m.store.size();
  // A link of the store other than link 0 (the view field's head), in one
  // unsigned comparison: 0 wraps round to the largest number.
  const uint32_t linksAfterZero = static_cast<uint32_t>(storeSize) - 1;
#define LINK_AFTER_ZERO(x) (static_cast<uint32_t>(x) - 1u < linksAfterZero)
  LinkNo hl = m.holeLeft;
  LinkNo hr = m.holeRight;
  // The elements recorded and the backtrack entries on the stack are
  // known at every instruction (ip->elements, ip->depth). A handler that
  // pushes an entry, and the fail path, take the depth from there. The
  // element count stays in a register, since a store whose address waits
  // for a load made the steps slower by the clock; the hand-over takes it
  // from the instruction, so that the register is dead on the way out.
  int32_t en = m.elementNext;
  LinkNo rt = m.resultTail;
  int32_t bd = 0;
  const DecodedInstruction* ip = code + entry;
  OpResult result = OpNext;
  LinkNo x, y;
  // Where each backtrack entry resumes in the decoded code. The entries
  // themselves hold what the checked engine's hold: a later step on the
  // checked engine reads the entry above its stack when it lengthens an
  // open variable.
  int32_t resumeAt[kBacktrackSlots];

#define NEXT()            \
  do {                    \
    ++ip;                 \
    goto* ip->handler.address;    \
  } while (0)
#define FAIL()      \
  do {              \
    bd = ip->depth; \
    goto fail;      \
  } while (0)
#define TAKE_LEFT() \
  if ((hl = S[hl].next) == hr) FAIL()
#define TAKE_RIGHT() \
  if ((hr = S[hr].prev) == hl) FAIL()
#define TAKE_LINK() \
  if ((rt = S[rt].next) == FreeListHead) goto no_memory
// The registers the checked engine's routines read, from the locals: the
// call's neighbour and the function's start are kept in the machine only
// when the fast engine hands over.
#define HAND_OVER_LINKS()    \
  do {                       \
    m.holeLeft = hl;         \
    m.holeRight = hr;        \
    m.callPrev = E[0];       \
    m.codeStart = ip->start; \
  } while (0)
#define HAND_OVER()                   \
  do {                                \
    HAND_OVER_LINKS();                \
    m.resultTail = rt;                \
    m.elementNext = ip->elements;     \
    m.backtrackDepth = ip->depth;     \
  } while (0)
// Runs the checked engine's routine for the instruction at ip, its result
// in result: the registers go to the machine and come back.
#define CALL_CHECKED(routine)     \
  do {                            \
    HAND_OVER();                  \
    ops::Hot h(m);                \
    h.pc = ip->pc;                \
    result = ops::routine(m, h);  \
    hl = m.holeLeft;              \
    hr = m.holeRight;             \
    rt = m.resultTail;            \
  } while (0)
#define ABORT(expr)  \
  do {               \
    result = (expr); \
    goto out;        \
  } while (0)

  goto* ip->handler.address;

L_MatchSymbolLeft:
  TAKE_LEFT();
  if (S[hl].tag != ip->a || S[hl].info != ip->b) FAIL();
  E[en++] = hl;
  NEXT();
L_MatchSymbolRight:
  TAKE_RIGHT();
  if (S[hr].tag != ip->a || S[hr].info != ip->b) FAIL();
  E[en++] = hr;
  NEXT();
L_MatchCharsLeft: {
  const int8_t* chars = reinterpret_cast<const int8_t*>(bytes + ip->a);
  const LinkNo first = S[hl].next;
  for (int i = 0, n = ip->b; i < n; ++i) {
    TAKE_LEFT();
    if (S[hl].tag != TagChar || S[hl].info != chars[i]) FAIL();
  }
  E[en] = first;
  E[en + 1] = hl;
  en += 2;
  NEXT();
}
L_MatchCharsRight: {
  const int8_t* chars = reinterpret_cast<const int8_t*>(bytes + ip->a);
  const LinkNo last = S[hr].prev;
  for (int i = ip->b - 1; i >= 0; --i) {
    TAKE_RIGHT();
    if (S[hr].tag != TagChar || S[hr].info != chars[i]) FAIL();
  }
  E[en] = hr;
  E[en + 1] = last;
  en += 2;
  NEXT();
}
L_MatchEmpty:
  if (S[hl].next != hr) FAIL();
  NEXT();
L_EnterBracketsLeft:
  TAKE_LEFT();
  if (S[hl].tag != TagOpen) FAIL();
  y = S[hl].info;
  if (!m.store.valid(y)) ABORT(ops::noPartner(m, hl));
  E[en] = hl;
  E[en + 1] = y;
  en += 2;
  hr = y;
  NEXT();
L_SkipBracketsRight:
  TAKE_RIGHT();
  if (S[hr].tag != TagClose) FAIL();
  y = S[hr].info;
  if (!m.store.valid(y)) ABORT(ops::noPartner(m, hr));
  E[en] = y;
  E[en + 1] = hr;
  en += 2;
  hr = y;
  NEXT();
L_SkipBracketsLeft:
  TAKE_LEFT();
  x = hl;
  if (S[x].tag != TagOpen) FAIL();
  y = S[x].info;
  if (!m.store.valid(y)) ABORT(ops::noPartner(m, x));
  E[en] = x;
  E[en + 1] = y;
  if (S[x].next == y) {
    E[en + 2] = 0;
    E[en + 3] = x;
  } else {
    E[en + 2] = S[x].next;
    E[en + 3] = S[y].prev;
  }
  en += 4;
  hl = y;
  NEXT();
L_SetHole:
  hl = E[ip->a];
  hr = E[ip->b];
  if (hr == 0) hr = S[E[ip->b + 1]].next;
  NEXT();
L_MatchSymbolVarLeft:
  TAKE_LEFT();
  if (isBracketTag(S[hl].tag)) FAIL();
  E[en++] = hl;
  NEXT();
L_MatchSymbolVarRight:
  TAKE_RIGHT();
  if (isBracketTag(S[hr].tag)) FAIL();
  E[en++] = hr;
  NEXT();
#define MATCH_TERM_VAR_LEFT()                                     \
  do {                                                            \
    TAKE_LEFT();                                                  \
    x = hl;                                                       \
    const uint8_t tag = S[x].tag;                                 \
    y = x;                                                        \
    if (__builtin_expect(isBracketTag(tag), 0)) {                 \
      if (tag != TagOpen) FAIL();                                 \
      y = S[x].info;                                              \
      if (!m.store.valid(y)) ABORT(ops::noPartner(m, x));         \
      hl = y;                                                     \
    }                                                             \
    E[en] = x;                                                    \
    E[en + 1] = y;                                                \
    en += 2;                                                      \
  } while (0)
L_MatchTermVarLeft:
  MATCH_TERM_VAR_LEFT();
  NEXT();
L_MatchTermVarRight: {
  TAKE_RIGHT();
  x = hr;
  const uint8_t tag = S[x].tag;
  y = x;
  if (isBracketTag(tag)) {
    if (tag != TagClose) FAIL();
    y = S[x].info;
    if (!m.store.valid(y)) ABORT(ops::noPartner(m, x));
    hr = y;
  }
  E[en] = y;
  E[en + 1] = x;
  en += 2;
  NEXT();
}
L_MatchSameSymbolLeft: {
  TAKE_LEFT();
  const Link earlier = S[E[ip->a]];
  if (S[hl].tag != earlier.tag || S[hl].info != earlier.info) FAIL();
  E[en++] = hl;
  NEXT();
}
L_MatchSameSymbolRight: {
  TAKE_RIGHT();
  const Link earlier = S[E[ip->a]];
  if (S[hr].tag != earlier.tag || S[hr].info != earlier.info) FAIL();
  E[en++] = hr;
  NEXT();
}
  // The rest of the hole: its first and last link, or 0 and the link
  // before it when it is empty. Each element is stored once.
#define MATCH_REST()                    \
  do {                                  \
    LinkNo first = S[hl].next;          \
    LinkNo last = S[hr].prev;           \
    if (first == hr) {                  \
      first = 0;                        \
      last = hl;                        \
    }                                   \
    E[en] = first;                      \
    E[en + 1] = last;                   \
    en += 2;                            \
  } while (0)
L_MatchRest:
  MATCH_REST();
  NEXT();
L_SymbolVarThenRest:
  TAKE_LEFT();
  if (isBracketTag(S[hl].tag)) FAIL();
  E[en++] = hl;
  MATCH_REST();
  ip += 2;
  goto* ip->handler.address;
L_TermVarThenRest:
  MATCH_TERM_VAR_LEFT();
  MATCH_REST();
  ip += 2;
  goto* ip->handler.address;
L_SetHoleThenRest:
  hl = E[ip->a];
  hr = E[ip->b];
  if (hr == 0) hr = S[E[ip->b + 1]].next;
  MATCH_REST();
  ip += 2;
  goto* ip->handler.address;
L_MatchRestNonEmpty:
  x = S[hl].next;
  if (x == hr) FAIL();
  E[en] = x;
  E[en + 1] = S[hr].prev;
  en += 2;
  NEXT();
L_MatchSameExpressionLeft: {
  const LinkNo first = E[ip->a - 1];
  const LinkNo last = E[ip->a];
  if (first == 0) {
    E[en] = 0;
    E[en + 1] = hl;
  } else {
    const LinkNo copyFirst = S[hl].next;
    LinkNo cur = first;
    for (int32_t walked = 0;; ++walked) {
      if (walked == storeSize) ABORT(ops::runaway(m, "a repeated expression"));
      TAKE_LEFT();
      if (!ops::agree(S[cur], S[hl])) FAIL();
      if (cur == last) break;
      cur = S[cur].next;
    }
    E[en] = copyFirst;
    E[en + 1] = hl;
  }
  en += 2;
  NEXT();
}
L_MatchSameExpressionRight: {
  const LinkNo first = E[ip->a - 1];
  const LinkNo last = E[ip->a];
  if (first == 0) {
    E[en] = 0;
    E[en + 1] = S[hr].prev;
  } else {
    const LinkNo copyLast = S[hr].prev;
    LinkNo cur = last;
    for (int32_t walked = 0;; ++walked) {
      if (walked == storeSize) ABORT(ops::runaway(m, "a repeated expression"));
      TAKE_RIGHT();
      if (!ops::agree(S[cur], S[hr])) FAIL();
      if (cur == first) break;
      cur = S[cur].prev;
    }
    E[en] = hr;
    E[en + 1] = copyLast;
  }
  en += 2;
  NEXT();
}
L_OpenVarFirstTerm:
  bd = ip->depth;
  m.backtrack[bd] = {hl, hr, en, ip->b};
  resumeAt[bd] = ip->a;
  TAKE_LEFT();
  E[en] = hl;
  goto extend_open_variable;
L_OpenVarEmpty:
  bd = ip->depth;
  resumeAt[bd] = ip->a;
  m.backtrack[bd] = {hl, hr, en, ip->b};
  E[en] = 0;
  E[en + 1] = hl;
  en += 2;
  ip += 2;
  goto* ip->handler.address;
L_LengthenOpenVar:
  // Resumed at with the elements and entries of its OpenVar, which stands
  // just before it; en is restored from the OpenVar's entry.
  if (E[en] == 0) E[en] = S[hl].next;
  hl = E[en + 1];
  TAKE_LEFT();
  if (hl < kHeadLinks || m.store.boxHead(hl)) ABORT(m.abort("open variable runs past the end of its list"));
  --ip;  // extend_open_variable goes on two instructions further
extend_open_variable: {
  // The variable ends with the term that starts at hl: a bracketed term
  // is taken whole. ip is the OpenVar.
  const uint8_t tag = S[hl].tag;
  if (isBracketTag(tag)) {
    if (tag != TagOpen) {
      ABORT(m.abort("open variable meets bracket link %d (tag %d) that starts no term", hl, tag));
    }
    y = S[hl].info;
    if (!m.store.valid(y)) ABORT(ops::noPartner(m, hl));
    hl = y;
  }
  E[en + 1] = hl;
  en += 2;
  ip += 2;
  goto* ip->handler.address;
}
L_PushAlternative:
  bd = ip->depth;
  resumeAt[bd] = ip->a;
  m.backtrack[bd] = {hl, hr, en, ip->b};
  NEXT();
L_BuildChars: {
  const int8_t* chars = reinterpret_cast<const int8_t*>(bytes + ip->a);
  for (int i = 0, n = ip->b; i < n; ++i) {
    TAKE_LINK();
    S[rt].tag = TagChar;
    S[rt].info = chars[i];
  }
  NEXT();
}
L_BuildSymbol:
  TAKE_LINK();
  S[rt].tag = static_cast<uint8_t>(ip->a);
  S[rt].info = ip->b;
  NEXT();
L_CopySymbol: {
  TAKE_LINK();
  const Link from = S[E[ip->a]];
  S[rt].tag = from.tag;
  S[rt].info = from.info;
  NEXT();
}
L_CopyExpression: {
  const LinkNo first = E[ip->a - 1];
  const LinkNo last = E[ip->a];
  if (first != 0) {
    LinkNo openChain = m.openParenChain;
    LinkNo cur = first;
    for (int32_t walked = 0;; ++walked) {
      if (walked == storeSize) {
        m.openParenChain = openChain;
        ABORT(ops::runaway(m, "a copied expression"));
      }
      if ((rt = S[rt].next) == FreeListHead) {
        m.openParenChain = openChain;
        goto no_memory;
      }
      const Link from = S[cur];
      LinkStore::Ref to = S[rt];
      to.tag = from.tag;
      if (from.tag == TagOpen) {
        to.info = openChain;
        openChain = rt;
      } else if (from.tag == TagClose) {
        const LinkNo o = openChain;
        if (o == 0 || !m.store.valid(o)) {
          m.openParenChain = openChain;
          ABORT(ops::unbalanced(m, "a copied expression"));
        }
        openChain = S[o].info;
        S[o].info = rt;
        to.info = o;
      } else {
        to.info = from.info;
      }
      if (cur == last) break;
      cur = from.next;
    }
    m.openParenChain = openChain;
  }
  NEXT();
}
L_MarkTransplant:
  E[en++] = rt;
  NEXT();
  // Moves the stretch of elements ip->a - 1 and ip->a after the mark, and
  // logs the link it followed in the slot of the step's move (ip->moves:
  // a fused MarkTransplant has the Transplant's).
#define MOVE_STRETCH(MARK)                 \
  do {                                     \
    const LinkNo mark = (MARK);            \
    const LinkNo first = E[ip->a - 1];     \
    const LinkNo last = E[ip->a];          \
    if (first != 0) {                      \
      if (mark == rt) rt = last;           \
      const LinkNo before = S[first].prev; \
      m.movedBefore[ip->moves] = before;   \
      const LinkNo after = S[last].next;   \
      S[before].next = after;              \
      S[after].prev = before;              \
      const LinkNo next = S[mark].next;    \
      S[mark].next = first;                \
      S[first].prev = mark;                \
      S[last].next = next;                 \
      S[next].prev = last;                 \
    }                                      \
  } while (0)
L_Transplant:
  MOVE_STRETCH(E[--en]);
  NEXT();
  // MarkTransplant records the end of the chain as the mark, and the
  // Transplant right after it takes that mark back.
#define MOVE_AFTER_MARK() \
  do {                    \
    MOVE_STRETCH(rt);     \
    ip += 2;              \
  } while (0)
L_MoveAfterMark:
  MOVE_AFTER_MARK();
  goto* ip->handler.address;
L_OpenParen:
  TAKE_LINK();
  S[rt].tag = TagOpen;
  S[rt].info = m.openParenChain;
  m.openParenChain = rt;
  NEXT();
L_CloseParen: {
  TAKE_LINK();
  const LinkNo o = m.openParenChain;
  if (!LINK_AFTER_ZERO(o)) ABORT(ops::unbalanced(m, "CloseParen"));
  m.openParenChain = S[o].info;
  S[o].info = rt;
  S[rt].info = o;
  S[rt].tag = TagClose;
  NEXT();
}
#define OPEN_CALL()            \
  do {                         \
    TAKE_LINK();               \
    S[rt].tag = TagCallOpen;   \
    S[rt].info = m.openCallChain; \
    m.openCallChain = rt;      \
  } while (0)
#define LABEL_OF_CALL()  \
  do {                   \
    TAKE_LINK();         \
    S[rt].tag = TagLabel; \
    S[rt].info = ip->a;  \
  } while (0)
L_OpenCall:
  OPEN_CALL();
  NEXT();
L_OpenLabelledCall:
  OPEN_CALL();
  LABEL_OF_CALL();
  NEXT();
  // The same, noting where the call was written (Machine::recordOrigin).
L_OpenCallRecorded:
  OPEN_CALL();
  m.recordOrigin(rt, ip->start + ip->pc, E[1]);
  NEXT();
L_OpenLabelledCallRecorded:
  OPEN_CALL();
  m.recordOrigin(rt, ip->start + ip->pc, E[1]);
  LABEL_OF_CALL();
  NEXT();
  // The verifier knows whether the call closed is the step's first: the
  // first is the next call to run.
#define CLOSE_CALL(LATER)                                                                     \
  do {                                                                                        \
    TAKE_LINK();                                                                              \
    const LinkNo o = m.openCallChain;                                                         \
    if (!LINK_AFTER_ZERO(o)) ABORT(ops::unbalanced(m, "CloseCall"));                          \
    if (LATER) {                             \
      S[m.lastClosedCall].info = rt;         \
    } else {                                 \
      m.newNextCall = rt;                    \
    }                                        \
    const LinkNo older = S[o].info;          \
    S[o].info = m.nextCall;                  \
    S[rt].info = o;                          \
    S[rt].tag = TagCallClose;                \
    m.lastClosedCall = o;                    \
    m.openCallChain = older;                 \
  } while (0)
L_CloseCall:
  CLOSE_CALL(false);
  NEXT();
L_CloseLaterCall:
  CLOSE_CALL(true);
  NEXT();
L_CloseCallAndEnd:
  CLOSE_CALL(false);
  goto step_done;
L_CloseLaterCallAndEnd:
  CLOSE_CALL(true);
  goto step_done;
L_MoveThenCloseCallAndEnd:
  MOVE_AFTER_MARK();
  CLOSE_CALL(false);
  goto step_done;
L_MoveThenCloseLaterCallAndEnd:
  MOVE_AFTER_MARK();
  CLOSE_CALL(true);
  goto step_done;
#undef CLOSE_CALL
#undef OPEN_CALL
#undef LABEL_OF_CALL
#undef MOVE_AFTER_MARK
#undef MOVE_STRETCH
#undef MATCH_REST
#undef MATCH_TERM_VAR_LEFT
L_Fail:
  FAIL();
L_EndStep:
  result = OpStepDone;
step_done: {
  // The step is done: its replacement goes in, and the next step runs
  // here too while it is untraced, within the budgets and decoded. This is
  // step::endStep and step::enterCall with the registers in locals: the
  // registers only the checked engine reads are set when it runs a step,
  // and the first backtrack entry is written when the run of steps ends.
  // Only the last step of a run of steps can be traced (the first traced
  // step is the last the bounds allow).
#define SPLICE_REPLACEMENT() step::spliceReplacement(S, rt, E)
  if (--stepsLeft == 0) goto last_step_done;
  SPLICE_REPLACEMENT();
  // m.nextCall is set when the run of steps ends or the next starts.
{
  const LinkNo close = m.newNextCall;
  // The checks of step::soundCall; link 0 is no call at all.
  if (!LINK_AFTER_ZERO(close) || S[close].tag != TagCallClose) goto steps_end;
  if (!m.store.valid(S[close].info) || S[S[close].info].tag != TagCallOpen) goto steps_end;
  const LinkNo open = S[close].info;
  if (S[S[open].next].tag != TagLabel) goto steps_end;
  const int32_t start = S[S[open].next].info;
  if (static_cast<uint32_t>(start) >= static_cast<uint32_t>(kImageSize)) goto steps_end;
  // 1 + the decoded index of the function's first instruction, as
  // DecodedCode::entry keeps it.
  const int32_t known = m.decoded.entry[start];
  // A function not decoded yet is decoded by the run loop, which comes
  // back here with it; one the verifier refused runs on the checked
  // engine.
  if (known <= 0) goto steps_end;
  E[2] = close;
  E[1] = open;
  m.nextCall = m.newNextCall = S[open].info;
  E[0] = S[open].prev;
  hl = S[open].next;
  hr = close;
  rt = FreeListHead;
  en = 3;
  ip = code + known - 1;
  goto* ip->handler.address;
}
}
last_step_done:
  step::writeOwedOutput(m, rt);  // a traced step's "O:" line
  SPLICE_REPLACEMENT();
#undef SPLICE_REPLACEMENT
steps_end:
  result = OpStepDone;
  goto leave;
L_SkipName:
  NEXT();
L_CallBuiltin: {
  CALL_CHECKED(opCallBuiltin);
  if (m.protocolBytes > protocolLimit) {
    // The run of steps ends with this one.
    stepsBase -= stepsLeft - 1;
    stepsLeft = 1;
  }
  if (result == OpFail) FAIL();
  if (result == OpStepDone) goto step_done;
  goto out;
}
  // The arithmetic and comparison built-ins, as CallBuiltin and their
  // routines do them: the argument must be one link (AddOne, AddTwo) or
  // two (the others), whatever their tags; the result is one link taken
  // from the free list and put in front of the call; arithmetic wraps.
  {
    uint8_t tag;
    int32_t value;
    LinkNo a, b;
L_AddInPlace:  // AddOne, AddTwo: b is what they add
    if (!arith::oneLink(S, hl, hr, a)) FAIL();
    tag = TagNumber;
    value = arith::add(S[a].info, ip->b);
    goto in_place_result;
#define TWO_VALUES() \
  if (!arith::twoLinks(S, hl, hr, a, b)) FAIL(); \
  tag = TagNumber
L_AddValuesInPlace:
    TWO_VALUES();
    value = arith::add(S[a].info, S[b].info);
    goto in_place_result;
L_SubtractValuesInPlace:
    TWO_VALUES();
    value = arith::subtract(S[a].info, S[b].info);
    goto in_place_result;
L_MultiplyValuesInPlace:
    TWO_VALUES();
    value = arith::multiply(S[a].info, S[b].info);
    goto in_place_result;
L_CompareValuesInPlace:
    TWO_VALUES();
    value = arith::compare(S[a].info, S[b].info);
    tag = TagChar;
    goto in_place_result;
#undef TWO_VALUES
in_place_result:
    const LinkNo callPrev = E[0];
    const LinkNo before = S[callPrev].next;
    const LinkNo first = S[FreeListHead].next;
    if (first == FreeListHead) goto no_memory;
    S[first].tag = tag;
    S[first].info = value;
    const LinkNo rest = S[first].next;
    S[FreeListHead].next = rest;
    S[rest].prev = FreeListHead;
    S[callPrev].next = first;
    S[first].prev = callPrev;
    S[first].next = before;
    S[before].prev = first;
    ops::traceOutputBetween(m, callPrev, before);
    goto step_done;
  }
  // A restriction, as the checked engine's routines do it; the verifier
  // has checked the kind and that the element is recorded.
L_RestrictBegin: {
  const int kind = ip->b & 0xFF;
  const LinkNo last = E[ip->a];
  m.restrictViolated = 0;
  m.restrictMode = ip->b >> 8;
  m.restrictKind = static_cast<RestrictKind>(kind);
  m.restrictLast = last;
  if (kind == RestrictExpression || (kind == RestrictOpenVariable && E[ip->a - 1] == 0)) {
    m.restrictFirst = kind == RestrictExpression ? E[ip->a - 1] : 0;
  } else if (!isBracketTag(S[last].tag)) {
    m.restrictFirst = last;
  } else {
    y = S[last].info;
    if (!m.store.valid(y)) ABORT(ops::noPartner(m, last));
    m.restrictFirst = y;
  }
  NEXT();
}
L_RestrictClass:
  if (m.restrictViolated >= 0 && m.restrictFirst > 0) {
    const CharacterSet& list = m.decoded.sets[ip->a];
    const int32_t mode = m.restrictMode;
    const LinkNo stop = S[m.restrictLast].next;
    LinkNo cur = m.restrictFirst;
    for (int32_t walked = 0; cur != stop; ++walked) {
      if (walked == storeSize || !m.store.valid(cur)) ABORT(ops::runaway(m, "a restricted range"));
      const uint8_t tag = S[cur].tag;
      if (tag != TagChar) {
        if (mode == RestrictAllListed) {
          m.restrictViolated = -1;
          break;
        }
        if (tag == TagOpen) {
          y = S[cur].info;
          if (!m.store.valid(y)) ABORT(ops::noPartner(m, cur));
          cur = y;
        }
      } else {
        // The list holds signed bytes: only infos in their range can be listed.
        const int32_t info = S[cur].info;
        const bool listed = info >= -128 && info <= 127 && list.has(static_cast<uint8_t>(info));
        if ((mode == RestrictAllListed && !listed) || (mode == RestrictNoneListed && listed)) {
          m.restrictViolated = -1;
          break;
        }
      }
      cur = S[cur].next;
    }
  }
  NEXT();
L_RestrictVerdict:
  if (m.restrictViolated >= 0) NEXT();
  // For an open variable every longer binding holds the same term: its
  // entry goes too.
  bd = ip->depth;
  if (m.restrictKind == RestrictOpenVariable && bd > 0) bd -= 1;
  goto fail;
L_ExchangeBox: {
  // Rare enough to run the checked engine's routine itself, reading its
  // operands from the image.
  CALL_CHECKED(opExchangeBox);
  if (result == OpStepDone) goto step_done;
  goto out;
}
L_DeclareBox:
  // Never decoded; the table needs an address for every instruction.
  ABORT(m.abort("byte 0x%02X at code offset %d is no instruction", bytes[ip->start + ip->pc], ip->pc));

fail:
  // A mismatch: resume from the most recent of the bd backtrack entries.
  // A step that fails leaves its elements and depth in the machine.
  if (bd <= 0) {
    m.elementNext = ip->elements;
    m.backtrackDepth = bd;
    result = OpFail;
    goto out;
  }
  {
    if (--bd == 0) {
      // The entry of the step's set-up: no sentence matched.
      hl = E[1];
      hr = E[2];
      m.elementNext = 3;
      m.backtrackDepth = 0;
      result = OpFail;
      goto out;
    }
    const BacktrackEntry& e = m.backtrack[bd];
    hl = e.holeLeft;
    hr = e.holeRight;
    en = e.elementNext;
    ip = code + resumeAt[bd];
  }
  m.abortReason[0] = 0;
  goto* ip->handler.address;

no_memory:
  // The free list ran out: the end of the chain is its head.
  result = OpNoMemory;
  m.resultTail = FreeListHead;
  logMoves(m, ip);
  goto leave_links;
out:
  if (result == OpNoMemory) logMoves(m, ip);
leave:
  m.resultTail = rt;
leave_links:
  m.stepCount = stepsBase - stepsLeft;
  if (result == OpStepDone) {
    m.nextCall = m.newNextCall;
    m.decodedSteps += m.stepCount - stepsAtEntry;
  } else {
    m.decodedSteps += m.stepCount - stepsAtEntry + 1;  // and the step that stopped
  }
  // The registers as the checked engine keeps them (the end of the chain
  // is set).
  HAND_OVER_LINKS();
  if (result != OpFail) {
    // The fail path has set the elements and the depth.
    m.elementNext = ip->elements;
    m.backtrackDepth = ip->depth;
  }
  m.pc = ip->pc;
  m.backtrack[0] = {E[1], E[2], 3, 0};
  return result;

#undef NEXT
#undef FAIL
#undef TAKE_LEFT
#undef TAKE_RIGHT
#undef TAKE_LINK
#undef ABORT
#undef HAND_OVER
#undef CALL_CHECKED
#undef LINK_AFTER_ZERO
}

}  // namespace refrun
