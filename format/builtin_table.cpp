/*
 * Looks up built-ins in kBuiltins by routine name or by number, scanning in table order; the first
 * match wins, and nullptr means none matched.
 */
#include "format/builtin_table.h"

#include <cstring>

namespace refrun {

const BuiltinInfo* findBuiltin(const char* name) {
  for (const auto& b : kBuiltins) {
    if (std::strcmp(b.name, name) == 0) return &b;
  }
  return nullptr;
}

const BuiltinInfo* findBuiltinByNumber(int number) {
  for (const auto& b : kBuiltins) {
    if (b.number == number) return &b;
  }
  return nullptr;
}

}  // namespace refrun
