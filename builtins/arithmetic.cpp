// Built-ins for 32-bit arithmetic, comparison, counting and conversion.
// Arithmetic wraps around modulo 2^32.
#include <cstdio>

#include "builtins/arithmetic.h"
#include "builtins/builtin_util.h"

namespace refrun {

using namespace builtin;

namespace {

int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

int32_t firstValue(const Machine& m, const BuiltinCall& call) { return m.store[argFirst(m, call)].info; }

// The argument of one value and of two (arith::oneLink, arith::twoLinks).
bool oneValue(const Machine& m, const BuiltinCall& call, int32_t& x) {
  LinkNo a;
  if (!arith::oneLink(m.store, call.argLeft, call.argRight, a)) return false;
  x = m.store[a].info;
  return true;
}
bool twoValues(const Machine& m, const BuiltinCall& call, int32_t& x, int32_t& y) {
  LinkNo a, b;
  if (!arith::twoLinks(m.store, call.argLeft, call.argRight, a, b)) return false;
  x = m.store[a].info;
  y = m.store[b].info;
  return true;
}

OpResult number(Machine& m, int32_t value) {
  return produce(m, TagNumber, value) ? OpStepDone : OpNoMemory;
}

}  // namespace

// AddOne (#21)
OpResult AddOne(Machine& m, const BuiltinCall& call) {
  int32_t x;
  if (!oneValue(m, call, x)) return OpFail;
  return number(m, arith::add(x, 1));
}

// AddTwo (#22)
OpResult AddTwo(Machine& m, const BuiltinCall& call) {
  int32_t x;
  if (!oneValue(m, call, x)) return OpFail;
  return number(m, arith::add(x, 2));
}

// CompareValues (#30): '<', '=' or '>'.
OpResult CompareValues(Machine& m, const BuiltinCall& call) {
  int32_t x, y;
  if (!twoValues(m, call, x, y)) return OpFail;
  return produce(m, TagChar, arith::compare(x, y)) ? OpStepDone : OpNoMemory;
}

// AddValues (#31)
OpResult AddValues(Machine& m, const BuiltinCall& call) {
  int32_t x, y;
  if (!twoValues(m, call, x, y)) return OpFail;
  return number(m, arith::add(x, y));
}

// SubtractValues (#32)
OpResult SubtractValues(Machine& m, const BuiltinCall& call) {
  int32_t x, y;
  if (!twoValues(m, call, x, y)) return OpFail;
  return number(m, arith::subtract(x, y));
}

// MultiplyValues (#33): the low 32 bits of the product.
OpResult MultiplyValues(Machine& m, const BuiltinCall& call) {
  int32_t x, y;
  if (!twoValues(m, call, x, y)) return OpFail;
  return number(m, arith::multiply(x, y));
}

// DivideValues (#34): quotient truncated toward zero, then the remainder
// with the sign of the dividend. Division by zero rejects the argument; the
// one quotient that does not fit, -2147483648 / -1, wraps to -2147483648
// with remainder 0.
OpResult DivideValues(Machine& m, const BuiltinCall& call) {
  int32_t x, y;
  if (!twoValues(m, call, x, y)) return OpFail;
  const int64_t a = x;
  const int64_t b = y;
  if (b == 0) return m.reject("division by zero");
  if (const OpResult r = number(m, wrap(a / b)); r != OpStepDone) return r;
  return number(m, wrap(a % b));
}

// CountTerms (#25): the number of terms, followed by the argument itself.
OpResult CountTerms(Machine& m, const BuiltinCall& call) {
  if (!m.takeLink()) return OpNoMemory;
  const LinkNo l = m.resultTail;
  m.store[l].tag = TagNumber;
  int32_t count = 0;
  int32_t walked = 0;
  for (LinkNo cur = argFirst(m, call); cur != call.argRight; cur = m.store[cur].next) {
    if (++walked > m.store.size()) return runawayArgument(m);
    ++count;
    if (m.store[cur].tag == TagOpen) {
      cur = m.store[cur].info;
      if (!m.store.valid(cur)) {
        m.abort("bracket in the argument of CountTerms names no partner");
        return OpAbort;
      }
    }
  }
  m.store[l].info = count;
  if (count != 0) {
    const LinkNo t = m.store[l].next;
    const LinkNo first = argFirst(m, call);
    const LinkNo last = m.store[call.argRight].prev;
    m.store.linkPair(l, first);
    m.store.linkPair(last, t);
    m.store.linkPair(call.argLeft, call.argRight);
    m.resultTail = last;
  }
  return OpStepDone;
}

// NumberToDigits (#36): the decimal characters of a number.
OpResult NumberToDigits(Machine& m, const BuiltinCall& call) {
  if (!argOneLink(m, call) || m.store[argFirst(m, call)].tag != TagNumber) return OpFail;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", firstValue(m, call));
  for (int i = 0; i < n; ++i) {
    if (!produce(m, TagChar, text[i])) return OpNoMemory;
  }
  return OpStepDone;
}

}  // namespace refrun
