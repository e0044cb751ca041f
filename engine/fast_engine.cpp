#include "engine/fast_engine.h"

#include "builtins/arithmetic.h"
#include "engine/handlers.h"
#include "engine/step.h"
#include "format/builtin_table.h"
#include "ops/construction.h"
#include "ops/control.h"
#include "ops/matching.h"
#include "ops/open_vars.h"

namespace refrun {

using ops::Closing;
using ops::Proven;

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
  const ops::Regs R{m, S, E, hl, hr, en, rt, static_cast<uint32_t>(m.store.size()) - 1u};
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
// Runs a kernel: on OpNext the handler goes on, a mismatch fails, any
// other result ends the run of steps (OpNoMemory leaves rt at the free
// list's head). DO also goes on to the next instruction, SKIP_ONE to the
// one after it.
#define RUN(...)                             \
  do {                                       \
    const OpResult done_ = __VA_ARGS__;      \
    if (done_ == OpFail) FAIL();             \
    if (done_ == OpNoMemory) goto no_memory; \
    if (done_ != OpNext) ABORT(done_);       \
  } while (0)
#define DO(...)     \
  RUN(__VA_ARGS__); \
  NEXT()
#define SKIP_ONE() \
  ip += 2;         \
  goto* ip->handler.address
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

  // Each handler runs its instruction's kernel (ops/) over the registers
  // in locals, with the operands the verifier unpacked.
L_MatchSymbolLeft:
  DO(ops::matchSymbol<Proven, true>(R, ip->a, ip->b));
L_MatchSymbolRight:
  DO(ops::matchSymbol<Proven, false>(R, ip->a, ip->b));
L_MatchCharsLeft:
  DO(ops::matchChars<Proven, true>(R, reinterpret_cast<const int8_t*>(bytes + ip->a), ip->b));
L_MatchCharsRight:
  DO(ops::matchChars<Proven, false>(R, reinterpret_cast<const int8_t*>(bytes + ip->a), ip->b));
L_MatchEmpty:
  DO(ops::matchEmpty(R));
L_EnterBracketsLeft:
  DO(ops::enterBracketsLeft<Proven>(R));
L_SkipBracketsRight:
  DO(ops::skipBracketsRight<Proven>(R));
L_SkipBracketsLeft:
  DO(ops::skipBracketsLeft<Proven>(R));
L_SetHole:
  DO(ops::setHole<Proven>(R, ip->a, ip->b));
L_MatchSymbolVarLeft:
  DO(ops::matchSymbolVar<Proven, true>(R));
L_MatchSymbolVarRight:
  DO(ops::matchSymbolVar<Proven, false>(R));
L_MatchTermVarLeft:
  DO(ops::matchTermVar<Proven, true>(R));
L_MatchTermVarRight:
  DO(ops::matchTermVar<Proven, false>(R));
L_MatchSameSymbolLeft:
  DO(ops::matchSameSymbol<Proven, true>(R, ip->a));
L_MatchSameSymbolRight:
  DO(ops::matchSameSymbol<Proven, false>(R, ip->a));
L_MatchRest:
  DO(ops::matchRest<Proven>(R));
L_MatchRestNonEmpty:
  DO(ops::matchRestNonEmpty<Proven>(R));
  // A variable or a hole, then the rest of the hole: the MatchRest after
  // it is skipped.
L_SymbolVarThenRest:
  RUN(ops::matchSymbolVar<Proven, true>(R));
  RUN(ops::matchRest<Proven>(R));
  SKIP_ONE();
L_TermVarThenRest:
  RUN(ops::matchTermVar<Proven, true>(R));
  RUN(ops::matchRest<Proven>(R));
  SKIP_ONE();
L_SetHoleThenRest:
  RUN(ops::setHole<Proven>(R, ip->a, ip->b));
  RUN(ops::matchRest<Proven>(R));
  SKIP_ONE();
L_MatchSameExpressionLeft:
  DO(ops::matchSameExpression<Proven, true>(R, ip->a));
L_MatchSameExpressionRight:
  DO(ops::matchSameExpression<Proven, false>(R, ip->a));
  // The entries an open variable and an alternative push resume at the
  // decoded instruction ip->a, code offset ip->b. An open variable's
  // LengthenOpenVar, just after it, runs only when its entry resumes.
L_OpenVarFirstTerm:
  resumeAt[ip->depth] = ip->a;
  RUN(ops::openVarFirstTerm<Proven>(R, ip->depth, ip->b));
  SKIP_ONE();
L_OpenVarEmpty:
  resumeAt[ip->depth] = ip->a;
  RUN(ops::openVarEmpty<Proven>(R, ip->depth, ip->b));
  SKIP_ONE();
L_LengthenOpenVar:
  // Resumed at with the elements and entries of its OpenVar.
  DO(ops::lengthenOpenVar<Proven>(R));
L_PushAlternative:
  resumeAt[ip->depth] = ip->a;
  DO(ops::pushEntry<Proven>(R, ip->depth, ip->b));
L_BuildChars:
  DO(ops::buildChars(R, reinterpret_cast<const int8_t*>(bytes + ip->a), ip->b));
L_BuildSymbol:
  DO(ops::buildSymbol(R, ip->a, ip->b));
L_CopySymbol:
  DO(ops::copySymbol<Proven>(R, ip->a));
L_CopyExpression:
  DO(ops::copyExpression<Proven>(R, ip->a));
L_MarkTransplant:
  DO(ops::markTransplant<Proven>(R));
  // A Transplant logs the link it followed in the slot of the step's move
  // (ip->moves); logMoves finds the rest if memory runs out.
L_Transplant:
  --en;
  DO(ops::transplant<Proven>(R, E[en], ip->a, m.movedBefore[ip->moves]));
  // MarkTransplant records the end of the chain as the mark, and the
  // Transplant right after it takes that mark back (a fused MarkTransplant
  // has the Transplant's operand and slot).
#define MOVE_AFTER_MARK() RUN(ops::transplant<Proven>(R, rt, ip->a, m.movedBefore[ip->moves]))
L_MoveAfterMark:
  MOVE_AFTER_MARK();
  SKIP_ONE();
L_OpenParen:
  DO(ops::openParen(R));
L_CloseParen:
  DO(ops::closeParen(R));
L_OpenCall:
  DO(ops::openCall(R));
L_OpenLabelledCall:
  RUN(ops::openCall(R));
  DO(ops::callLabel(R, ip->a));
  // The same, noting where the call was written (Machine::recordOrigin).
L_OpenCallRecorded:
  RUN(ops::openCall(R));
  m.recordOrigin(rt, ip->start + ip->pc, E[1]);
  NEXT();
L_OpenLabelledCallRecorded:
  RUN(ops::openCall(R));
  m.recordOrigin(rt, ip->start + ip->pc, E[1]);
  DO(ops::callLabel(R, ip->a));
  // The verifier knows whether the call closed is the step's first: the
  // first is the next call to run.
L_CloseCall:
  DO(ops::closeCall<Closing::First>(R));
L_CloseLaterCall:
  DO(ops::closeCall<Closing::Later>(R));
L_CloseCallAndEnd:
  RUN(ops::closeCall<Closing::First>(R));
  goto step_done;
L_CloseLaterCallAndEnd:
  RUN(ops::closeCall<Closing::Later>(R));
  goto step_done;
  // The fused move is two instructions; the closing pair is the next.
L_MoveThenCloseCallAndEnd:
  MOVE_AFTER_MARK();
  ip += 2;
  RUN(ops::closeCall<Closing::First>(R));
  goto step_done;
L_MoveThenCloseLaterCallAndEnd:
  MOVE_AFTER_MARK();
  ip += 2;
  RUN(ops::closeCall<Closing::Later>(R));
  goto step_done;
#undef MOVE_AFTER_MARK
L_Fail:
  FAIL();
L_EndStep:
  result = OpStepDone;
step_done: {
  // The step is done: its replacement goes in, and the next step runs
  // here too while it is untraced, within the budgets and decoded. This is
  // the step's end and start of engine/step.h over the registers in locals:
  // the registers only the checked engine reads are set when it runs a step,
  // and the first backtrack entry is written when the run of steps ends.
  // Only the last step of a run of steps can be traced (the first traced
  // step is the last the bounds allow).
#define SPLICE_REPLACEMENT() step::spliceReplacement(S, rt, E)
  if (--stepsLeft == 0) goto last_step_done;
  SPLICE_REPLACEMENT();
  // m.nextCall is set when the run of steps ends or the next starts.
{
  const LinkNo close = m.newNextCall;
  if (!step::soundCall(R, close)) goto steps_end;
  const LinkNo open = S[close].info;
  const LinkNo label = S[open].next;
  if (S[label].tag != TagLabel) goto steps_end;
  const int32_t start = S[label].info;
  if (static_cast<uint32_t>(start) >= static_cast<uint32_t>(kImageSize)) goto steps_end;
  // 1 + the decoded index of the function's first instruction, as
  // DecodedCode::entry keeps it.
  const int32_t known = m.decoded.entry[start];
  // A function not decoded yet is decoded by the run loop, which comes
  // back here with it; one the verifier refused runs on the checked
  // engine.
  if (known <= 0) goto steps_end;
  m.nextCall = m.newNextCall = step::enter(R, open, close);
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
  // two (the others), whatever their tags; the result is one link;
  // arithmetic wraps.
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
    // Into the chain, which the step's end puts in the call's place.
    RUN(ops::buildSymbol(R, tag, value));
    goto step_done;
  }
  // A restriction; the verifier has checked the kind and that the element
  // is recorded. The list is a set of byte values.
L_RestrictBegin:
  DO(ops::restrictBegin<Proven>(R, ip->b >> 8, ip->b & 0xFF, ip->a));
L_RestrictClass: {
  const CharacterSet& list = m.decoded.sets[ip->a];
  DO(ops::restrictClass(R, [&](uint8_t c) { return list.has(c); }));
}
L_RestrictVerdict:
  bd = ip->depth;
  if (ops::restrictVerdict(R, bd) == OpNext) NEXT();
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
  // A mismatch with bd backtrack entries: resume from the most recent. A
  // step that fails leaves its elements and depth in the machine (with no
  // entry left, the elements known at ip: the register is dead on the way
  // out).
  if (bd <= 0) {
    m.elementNext = ip->elements;
    m.backtrackDepth = bd;
    result = OpFail;
    goto out;
  }
  {
    int32_t resumePc;
    if (!ops::resume(R, bd, resumePc)) {
      m.elementNext = en;
      m.backtrackDepth = bd;
      result = OpFail;
      goto out;
    }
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
#undef RUN
#undef DO
#undef SKIP_ONE
#undef ABORT
#undef HAND_OVER
#undef CALL_CHECKED
}

}  // namespace refrun
