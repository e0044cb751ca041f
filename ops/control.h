// Step control, built-in calls and static boxes. These have no separate
// kernel: Fail and EndStep are a jump of either engine, SkipName does
// nothing, CallBuiltin and ExchangeBox run this routine on both engines (the
// fast engine hands its registers over for it), and DeclareBox runs only
// on the checked engine.
#pragma once

#include "builtins/builtins.h"
#include "core/protocol.h"
#include "ops/common.h"

namespace refrun::ops {

// Fail (z)
REFRUN_OP OpResult opFail(Machine&, Hot&) { return OpFail; }

// EndStep (Z)
REFRUN_OP OpResult opEndStep(Machine&, Hot&) { return OpStepDone; }

// SkipName (0): steps over a name header.
REFRUN_OP OpResult opSkipName(Machine& m, Hot& h) {
  const int length = m.image.s8(here(h) + 1);
  if (length < 0) return aborted(m.abort("negative name length %d at code offset %d", length, h.pc));
  if (here(h) + 2 + length > m.programLength) return pastProgram(m, here(h));
  h.pc += length + 1;
  return OpNext;
}

// The "O:" line of a step whose output a built-in or a box call has already
// put in front of the call: the links strictly between after and before.
REFRUN_OP void traceOutputBetween(Machine& m, LinkNo after, LinkNo before) {
  if (!m.outputOwed) return;
  writeOutputLine(m, m.store[after].next == before, m.store[after].next, m.store[before].prev);
  m.outputOwed = false;
}

// CallBuiltin (the zero byte): hands the call's argument to the built-in
// of the number that follows. The result stands in front of the call.
REFRUN_OP OpResult opCallBuiltin(Machine& m, Hot& h) {
  const int number = m.image.bytes[here(h) + 1];
  m.builtinCalled = true;
  const LinkNo before = m.store[m.callPrev].next;
  const OpResult result = DispatchBuiltin(m, number, {m.holeLeft, m.holeRight, m.callPrev, before, 0});
  if (result == OpStepDone) traceOutputBetween(m, m.callPrev, before);
  return result;
}

// DeclareBox (1): takes a free link for the box's head and writes its
// number into the slot after the box's 0x32 byte.
REFRUN_OP OpResult opDeclareBox(Machine& m, Hot& h) {
  const LinkNo head = m.store[m.resultTail].next;
  if (head == FreeListHead) return OpNoMemory;
  const uint8_t* const box = m.image.bytes + here(h) + 1;
  const int32_t exchange = boxExchangeAt(box);
  if (exchange < 0) return aborted(m.abort("negative name length %d in a box declaration", nameLength(box)));
  const int32_t p = here(h) + 1 + exchange;
  if (p + 2 >= m.programLength) return pastProgram(m, here(h));
  // The slot holds 16 bits, read back signed: a head past them (only a
  // store larger than the ordinary one has such links) could not be named
  // by it, and its low bits might name another box.
  if (head > INT16_MAX) return aborted(m.abort("box head link %d does not fit in the 16 bits of the box's slot", head));
  m.store.linkPair(m.store[head].prev, m.store[head].next);
  m.store[head].next = head;
  m.store[head].prev = head;
  m.store[head].info = m.store[BoxChainHead].info;
  m.store[BoxChainHead].info = head;
  m.store.boxHead(head) = 1;
  m.imageWrites += 1;
  m.image.bytes[p + 1] = static_cast<uint8_t>(head & 0xFF);
  m.image.bytes[p + 2] = static_cast<uint8_t>((head >> 8) & 0xFF);
  h.pc = p + 2 - h.codeStart;
  return OpNext;
}

// ExchangeBox (2): the box's contents take the call's place and the call's
// argument becomes the box's contents.
REFRUN_OP OpResult opExchangeBox(Machine& m, Hot& h) {
  const LinkNo head = m.image.s16(here(h) + 1);
  if (!m.store.valid(head) || !m.store.boxHead(head)) {
    return aborted(m.abort("call of a static box that was not declared (head %d)", head));
  }
  const LinkNo callOpen = m.store[m.callPrev].next;
  if (m.store[head].next != head) {
    m.store.linkPair(m.callPrev, m.store[head].next);
    m.store.linkPair(m.store[head].prev, callOpen);
    m.store[head].next = head;
    m.store[head].prev = head;
    traceOutputBetween(m, m.callPrev, callOpen);
  }
  if (m.store[m.holeRight].prev != m.holeLeft) {
    m.store.linkPair(head, m.store[m.holeLeft].next);
    m.store.linkPair(m.store[m.holeRight].prev, head);
    m.store.linkPair(m.holeLeft, m.holeRight);
  }
  return OpStepDone;
}

}  // namespace refrun::ops
