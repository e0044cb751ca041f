// The built-in functions and their dispatcher.
#pragma once

#include <array>

#include "builtins/builtin_table.h"
#include "core/machine.h"

namespace refrun {

// What a built-in routine returns.
enum BuiltinResult : int {
  BuiltinDone = 0,      // success; the result is the produced chain
  BuiltinRejected = 1,  // the argument does not have the required shape
  BuiltinNoMemory = 2,  // the free list ran out
  BuiltinAbort = 3,     // outside what the routine can do safely; reason recorded
};

using BuiltinRoutine = int (*)(Machine&);

// The BuiltinTable: routines by slot; empty slots are null.
extern const std::array<BuiltinRoutine, kBuiltinSlots> BuiltinTable;

// Runs the built-in of the given number on the argument between argLeft
// and argRight and, on success, puts its produced chain between
// insertAfter and insertBefore. On failure nothing is spliced and holeLeft
// is as it was.
int DispatchBuiltin(Machine& m, int number);

#define REFRUN_DECLARE(number, slot, name) int name(Machine& m);
REFRUN_BUILTINS(REFRUN_DECLARE)
#undef REFRUN_DECLARE

}  // namespace refrun
