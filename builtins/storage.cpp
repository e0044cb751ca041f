// Built-ins for the bury store and the static boxes.
#include "builtins/builtin_util.h"

namespace refrun {

using namespace builtin;

namespace {

// Copies the links from `from` up to, not including, `stop` into the
// produced chain; the copy's brackets pair among themselves.
OpResult copyStretch(Machine& m, LinkNo from, LinkNo stop) {
  LinkNo openChain = 0;
  int32_t count = 0;
  for (LinkNo b = from; b != stop; b = m.store[b].next) {
    if (++count > m.store.size()) return runawayArgument(m);
    if (!m.takeLink()) return OpNoMemory;
    const LinkNo n = m.resultTail;
    const Link src = m.store[b];
    if (src.tag == TagOpen) {
      m.store[n].info = openChain;
      openChain = n;
    } else if (src.tag == TagClose) {
      if (openChain == 0) {
        m.abort("a copied expression closes a bracket that was never opened");
        return OpAbort;
      }
      const LinkNo p = openChain;
      openChain = m.store[p].info;
      m.store[p].info = n;
      m.store[n].info = p;
    } else {
      m.store[n].info = src.info;
    }
    m.store[n].tag = src.tag;
  }
  return OpStepDone;
}

// Finds the newest bury-store entry whose contents start with the argument
// followed by '='. Returns its TagOpen (0 when none) and the separator.
// Returns -1 when the store is damaged beyond a bounded walk.
LinkNo findEntry(Machine& m, const BuiltinCall& call, LinkNo& separator) {
  int32_t budget = m.store.size();
  for (LinkNo o = m.store[BuryStoreHead].next; o != BuryStoreHead;) {
    const LinkNo c = m.store[o].info;
    if (!m.store.valid(c)) return -1;
    LinkNo a = argFirst(m, call);
    LinkNo e = m.store[o].next;
    while (a != call.argRight) {
      if (--budget < 0) return -1;
      if (e == c || m.store[a].tag != m.store[e].tag || m.store[a].info != m.store[e].info) break;
      a = m.store[a].next;
      e = m.store[e].next;
    }
    if (a == call.argRight && e != c && m.store[e].tag == TagChar && m.store[e].info == '=') {
      separator = e;
      return o;
    }
    if (--budget < 0) return -1;
    o = m.store[c].next;
  }
  return 0;
}

OpResult damagedBuryStore(Machine& m) {
  m.abort("the bury store is damaged");
  return OpAbort;
}

// The head of the static box whose label is `label`, or 0 with the result
// to return: rejected when the code is no box, and rejected with a reason
// when the box was never declared (its slot names no box head).
LinkNo boxHeadOf(Machine& m, LinkNo label, OpResult& result) {
  int64_t p = static_cast<int64_t>(m.store[label].info);
  result = OpFail;
  if (p < 0 || p >= kImageSize) return 0;
  if (isNameHeader(m.image.bytes + p)) {
    p += nameLength(m.image.bytes + p) + 2;
    if (p < 0 || p >= kImageSize) return 0;
  }
  if (m.image.bytes[p] != instruction(ExchangeBox).byte || p + 2 >= kImageSize) return 0;
  const LinkNo h = m.image.s16(static_cast<int32_t>(p + 1));
  if (!m.store.valid(h) || !m.store.boxHead(h)) {
    result = m.reject("static box at code offset %d was not declared", m.store[label].info);
    return 0;
  }
  return h;
}

}  // namespace

// PushEntry (#10): the argument, in brackets, becomes the newest entry.
OpResult PushEntry(Machine& m, const BuiltinCall& call) {
  if (argEmpty(m, call)) return OpFail;
  if (!m.takeLink()) return OpNoMemory;
  const LinkNo o = m.resultTail;
  if (!m.takeLink()) return OpNoMemory;
  const LinkNo c = m.resultTail;
  m.store[o].tag = TagOpen;
  m.store[o].info = c;
  m.store[c].tag = TagClose;
  m.store[c].info = o;
  const LinkNo t = m.store[c].next;
  m.store.linkPair(o, argFirst(m, call));
  m.store.linkPair(m.store[call.argRight].prev, c);
  m.store.linkPair(call.argLeft, call.argRight);
  m.store.linkPair(FreeListHead, t);
  m.resultTail = FreeListHead;
  const LinkNo f = m.store[BuryStoreHead].next;
  m.store.linkPair(BuryStoreHead, o);
  m.store.linkPair(c, f);
  return OpStepDone;
}

// TakeEntry (#11): the value of the newest entry of that name takes the
// call's place; the entry leaves the store.
OpResult TakeEntry(Machine& m, const BuiltinCall& call) {
  if (argEmpty(m, call)) return OpFail;
  LinkNo e = 0;
  const LinkNo o = findEntry(m, call, e);
  if (o < 0) return damagedBuryStore(m);
  if (o == 0) return OpStepDone;
  const LinkNo c = m.store[o].info;
  if (m.store[c].prev != e) {
    const LinkNo first = m.store[e].next;
    const LinkNo last = m.store[c].prev;
    m.store.linkPair(call.insertAfter, first);
    m.store.linkPair(last, call.insertBefore);
    m.store.linkPair(e, c);
  }
  m.store.linkPair(m.store[o].prev, m.store[c].next);
  m.store.linkPair(c, call.firstFree);
  m.store.linkPair(FreeListHead, o);
  return OpStepDone;
}

// CopyEntry (#12): a copy of the value of the newest entry of that name.
OpResult CopyEntry(Machine& m, const BuiltinCall& call) {
  if (argEmpty(m, call)) return OpFail;
  LinkNo e = 0;
  const LinkNo o = findEntry(m, call, e);
  if (o < 0) return damagedBuryStore(m);
  if (o == 0) return OpStepDone;
  return copyStretch(m, m.store[e].next, m.store[o].info);
}

// BoxCopy (#40): a copy of a static box's contents.
OpResult BoxCopy(Machine& m, const BuiltinCall& call) {
  if (!argOneLink(m, call) || m.store[argFirst(m, call)].tag != TagLabel) return OpFail;
  OpResult result = OpStepDone;
  const LinkNo h = boxHeadOf(m, argFirst(m, call), result);
  if (h == 0) return result;
  return copyStretch(m, m.store[h].next, h);
}

// BoxAppend (#41): the rest of the argument goes to the end of the box.
OpResult BoxAppend(Machine& m, const BuiltinCall& call) {
  const LinkNo label = argFirst(m, call);
  if (label == call.argRight || m.store[label].tag != TagLabel) return OpFail;
  OpResult result = OpStepDone;
  const LinkNo h = boxHeadOf(m, label, result);
  if (h == 0) return result;
  if (m.store[label].next == call.argRight) return OpStepDone;
  const LinkNo first = m.store[label].next;
  const LinkNo last = m.store[call.argRight].prev;
  m.store.linkPair(m.store[h].prev, first);
  m.store.linkPair(last, h);
  m.store.linkPair(label, call.argRight);
  return OpStepDone;
}

}  // namespace refrun
