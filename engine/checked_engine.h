// The checked engine: runs the code of a step from the image as it stands,
// reading and checking every instruction as it goes with the routines of
// ops/. It is the reference the fast engine (fast_engine.h) is held to, and
// it runs every step of a run that counts its instructions (a budget, a
// profile) and the steps of every function the verifier refuses.
#pragma once

#include "core/machine.h"

namespace refrun {

// Sets up what the checked engine needs for a run: where instructions must
// be checked whole against the end of the program, the deadline of a time
// budget, and the first chunk of counted instructions.
void prepareCheckedEngine(Machine& m);

// Runs the code of the set-up step (m.codeStart, m.pc) until it ends: its
// outcome, with the registers left in the machine.
OpResult runCheckedStep(Machine& m);

// The same in a run that counts its instructions, noting for a profile the
// code the step ran and the instructions it executed.
OpResult runCountedStep(Machine& m);

}  // namespace refrun
