// The step engine: seeds the view field with a call of the function at
// offset 0, runs steps until no call is pending, a call cannot be matched
// or the free list runs out, and writes the trace and the final report.
#pragma once

#include "core/machine.h"

namespace refrun {

// Runs the loaded program to its end. completionCode and stepCount tell
// how it ended; everything else went to the protocol (and, for a stop made
// by a safety check, one line to diagnostics).
void runEngine(Machine& m);

// The same run in pieces, for whoever looks at it between steps (a
// debugger): startEngine seeds the view field (false when the run ended
// there, its report written); continueEngine runs steps until stepCount
// reaches pauseAfter, returning false with the run paused between two
// steps, or until the run ends, returning true with the final report
// written. A run in pieces makes exactly the steps and the protocol of
// runEngine.
bool startEngine(Machine& m);
bool continueEngine(Machine& m, int64_t pauseAfter);

}  // namespace refrun
