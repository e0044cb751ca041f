// The built-in functions and their dispatcher.
#pragma once

#include <array>

#include "format/builtin_table.h"
#include "core/machine.h"

namespace refrun {

// What CallBuiltin hands to a built-in routine. A routine builds its
// result on the free list (from resultTail on) and returns OpStepDone, or
// OpFail for an argument it does not take, OpNoMemory or OpAbort.
struct BuiltinCall {
  LinkNo argLeft;       // the argument lies strictly between argLeft
  LinkNo argRight;      // and argRight;
  LinkNo insertAfter;   // the result goes strictly between insertAfter
  LinkNo insertBefore;  // and insertBefore;
  LinkNo firstFree;     // the first free link when the call began
};

using BuiltinRoutine = OpResult (*)(Machine&, const BuiltinCall&);

// The routine of each built-in number; null where the number has none.
extern const std::array<BuiltinRoutine, 256> BuiltinTable;

// Runs the built-in of the given number on the call's argument and, when it
// succeeds (OpStepDone), puts the chain it produced between insertAfter and
// insertBefore. On failure nothing is spliced.
OpResult DispatchBuiltin(Machine& m, int number, const BuiltinCall& call);

#define REFRUN_DECLARE(number, name, takes) OpResult name(Machine& m, const BuiltinCall& call);
REFRUN_BUILTINS(REFRUN_DECLARE)
#undef REFRUN_DECLARE

}  // namespace refrun
