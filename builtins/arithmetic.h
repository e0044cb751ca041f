// The arithmetic and comparison built-ins' one definition of what they take
// and what they compute, for their routines (builtins/arithmetic.cpp) and
// for the fast engine, which does them in place. Values are 32 bits and
// arithmetic wraps around modulo 2^32.
#pragma once

#include <cstdint>

#include "memory/link_store.h"

// Inlined into the routine or handler that uses it.
#define REFRUN_KERNEL inline __attribute__((always_inline))

namespace refrun::arith {

// The argument strictly between left and right is exactly one link, a.
REFRUN_KERNEL bool oneLink(const LinkStore& s, LinkNo left, LinkNo right, LinkNo& a) {
  a = s[left].next;
  return a != right && s[a].next == right;
}

// The argument is exactly two links, a and b.
REFRUN_KERNEL bool twoLinks(const LinkStore& s, LinkNo left, LinkNo right, LinkNo& a, LinkNo& b) {
  a = s[left].next;
  if (a == right) return false;
  b = s[a].next;
  return b != right && s[b].next == right;
}

REFRUN_KERNEL int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
REFRUN_KERNEL int32_t subtract(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// The low 32 bits of the product.
REFRUN_KERNEL int32_t multiply(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// CompareValues: the character '<', '=' or '>'.
REFRUN_KERNEL int32_t compare(int32_t a, int32_t b) { return a == b ? '=' : (a < b ? '<' : '>'); }

}  // namespace refrun::arith
