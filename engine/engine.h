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

}  // namespace refrun
