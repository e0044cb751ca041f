// Helpers shared by the built-in routines.
#pragma once

#include "builtins/builtins.h"

namespace refrun::builtin {

// First link of the argument (argRight when it is empty).
inline LinkNo argFirst(const Machine& m) { return m.store[m.argLeft].next; }

inline bool argEmpty(const Machine& m) { return argFirst(m) == m.argRight; }

// The argument is exactly one link.
inline bool argOneLink(const Machine& m) {
  const LinkNo a = argFirst(m);
  return a != m.argRight && m.store[a].next == m.argRight;
}

// The argument is exactly two links.
inline bool argTwoLinks(const Machine& m) {
  const LinkNo a = argFirst(m);
  if (a == m.argRight) return false;
  const LinkNo b = m.store[a].next;
  return b != m.argRight && m.store[b].next == m.argRight;
}

// Number of links from `from` up to, not including, argRight; -1 when
// argRight is not reached within the store.
inline int32_t linksUpToArgRight(const Machine& m, LinkNo from) {
  int32_t count = 0;
  for (LinkNo cur = from; cur != m.argRight; cur = m.store[cur].next) {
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

inline int runawayArgument(Machine& m) {
  m.abort("the argument of a built-in does not end within the link store");
  return BuiltinAbort;
}

}  // namespace refrun::builtin
