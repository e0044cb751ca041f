// Built-ins for 32-bit arithmetic, comparison, counting and conversion.
// Arithmetic wraps around modulo 2^32.
#include <cstdio>

#include "builtins/builtin_util.h"

namespace refrun {

using namespace builtin;

namespace {

int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

int32_t firstValue(const Machine& m) { return m.store[argFirst(m)].info; }
int32_t secondValue(const Machine& m) { return m.store[m.store[argFirst(m)].next].info; }

int number(Machine& m, int32_t value) {
  return produce(m, TagNumber, value) ? BuiltinDone : BuiltinNoMemory;
}

}  // namespace

// AddOne (#21)
int AddOne(Machine& m) {
  if (!argOneLink(m)) return BuiltinRejected;
  return number(m, wrap(static_cast<int64_t>(firstValue(m)) + 1));
}

// AddTwo (#22)
int AddTwo(Machine& m) {
  if (!argOneLink(m)) return BuiltinRejected;
  return number(m, wrap(static_cast<int64_t>(firstValue(m)) + 2));
}

// CompareValues (#30): '<', '=' or '>'.
int CompareValues(Machine& m) {
  if (!argTwoLinks(m)) return BuiltinRejected;
  const int32_t a = firstValue(m);
  const int32_t b = secondValue(m);
  const int32_t c = a == b ? '=' : (a < b ? '<' : '>');
  return produce(m, TagChar, c) ? BuiltinDone : BuiltinNoMemory;
}

// AddValues (#31)
int AddValues(Machine& m) {
  if (!argTwoLinks(m)) return BuiltinRejected;
  return number(m, wrap(static_cast<int64_t>(firstValue(m)) + secondValue(m)));
}

// SubtractValues (#32)
int SubtractValues(Machine& m) {
  if (!argTwoLinks(m)) return BuiltinRejected;
  return number(m, wrap(static_cast<int64_t>(firstValue(m)) - secondValue(m)));
}

// MultiplyValues (#33): the low 32 bits of the product.
int MultiplyValues(Machine& m) {
  if (!argTwoLinks(m)) return BuiltinRejected;
  return number(m, wrap(static_cast<int64_t>(firstValue(m)) * secondValue(m)));
}

// DivideValues (#34): quotient truncated toward zero, then the remainder
// with the sign of the dividend. Division by zero rejects the argument; the
// one quotient that does not fit, -2147483648 / -1, wraps to -2147483648
// with remainder 0.
int DivideValues(Machine& m) {
  if (!argTwoLinks(m)) return BuiltinRejected;
  const int64_t a = firstValue(m);
  const int64_t b = secondValue(m);
  if (b == 0) return m.reject("division by zero");
  if (int r = number(m, wrap(a / b)); r != BuiltinDone) return r;
  return number(m, wrap(a % b));
}

// CountTerms (#25): the number of terms, followed by the argument itself.
int CountTerms(Machine& m) {
  if (!m.takeLink()) return BuiltinNoMemory;
  const LinkNo l = m.resultTail;
  m.store[l].tag = TagNumber;
  int32_t count = 0;
  int32_t walked = 0;
  for (LinkNo cur = argFirst(m); cur != m.argRight; cur = m.store[cur].next) {
    if (++walked > m.store.size()) return runawayArgument(m);
    ++count;
    if (m.store[cur].tag == TagOpen) {
      cur = m.store[cur].info;
      if (!m.store.valid(cur)) {
        m.abort("bracket in the argument of CountTerms names no partner");
        return BuiltinAbort;
      }
    }
  }
  m.store[l].info = count;
  if (count != 0) {
    const LinkNo t = m.store[l].next;
    const LinkNo first = argFirst(m);
    const LinkNo last = m.store[m.argRight].prev;
    m.store.linkPair(l, first);
    m.store.linkPair(last, t);
    m.store.linkPair(m.argLeft, m.argRight);
    m.resultTail = last;
  }
  return BuiltinDone;
}

// NumberToDigits (#36): the decimal characters of a number.
int NumberToDigits(Machine& m) {
  if (!argOneLink(m) || m.store[argFirst(m)].tag != TagNumber) return BuiltinRejected;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", firstValue(m));
  for (int i = 0; i < n; ++i) {
    if (!produce(m, TagChar, text[i])) return BuiltinNoMemory;
  }
  return BuiltinDone;
}

}  // namespace refrun
