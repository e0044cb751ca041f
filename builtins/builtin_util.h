// Helpers shared by the built-in routines.
#pragma once

#include "builtins/builtins.h"

namespace refrun::builtin {

// First link of the argument (argRight when it is empty).
inline LinkNo argFirst(const Machine& m, const BuiltinCall& call) { return m.store[call.argLeft].next; }

inline bool argEmpty(const Machine& m, const BuiltinCall& call) { return argFirst(m, call) == call.argRight; }

// The argument is exactly one link.
inline bool argOneLink(const Machine& m, const BuiltinCall& call) {
  const LinkNo a = argFirst(m, call);
  return a != call.argRight && m.store[a].next == call.argRight;
}

// The argument is exactly two links.
inline bool argTwoLinks(const Machine& m, const BuiltinCall& call) {
  const LinkNo a = argFirst(m, call);
  if (a == call.argRight) return false;
  const LinkNo b = m.store[a].next;
  return b != call.argRight && m.store[b].next == call.argRight;
}

// Number of links from `from` up to, not including, argRight; -1 when
// argRight is not reached within the store.
inline int32_t linksUpToArgRight(const Machine& m, const BuiltinCall& call, LinkNo from) {
  int32_t count = 0;
  for (LinkNo cur = from; cur != call.argRight; cur = m.store[cur].next) {
    if (++count > m.store.size()) return -1;
  }
  return count;
}

// Takes the next free link for the produced chain and gives it tag and
// info; false when the free list is exhausted.
inline bool produce(Machine& m, uint8_t tag, int32_t info) {
  if (!m.takeLink()) return false;
  m.store[m.resultTail].tag = tag;
  m.store[m.resultTail].info = info;
  return true;
}

inline OpResult runawayArgument(Machine& m) {
  m.abort("the argument of a built-in does not end within the link store");
  return OpAbort;
}

}  // namespace refrun::builtin
