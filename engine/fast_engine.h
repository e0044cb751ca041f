// The fast engine: runs the code of a step on the decoded form of its
// function (core/decoded_code.h). A function is decoded and verified at its
// first call; what the verifier proves about it (operands inside the
// program, alternatives forward and on instruction boundaries, elements
// recorded before they are named and never more than the table holds, at
// most kBacktrackSlots entries, every Transplant with its mark) is not
// checked again while it runs. A function the verifier refuses runs on the
// checked engine, which stays the reference: both give the same protocol,
// the same link store and the same stop for every image.
#pragma once

#include "core/machine.h"

namespace refrun {

// Forgets every decoded function; done when a run starts.
void resetDecodedCode(Machine& m);

// The decoded entry of the function at m.codeStart, decoding and verifying
// it at its first call; -1 when it runs on the checked engine.
int32_t decodedEntry(Machine& m);

// Runs the code of the set-up step from the decoded entry until the step
// ends; the same outcome and the same registers as the checked engine.
OpResult runDecoded(Machine& m, int32_t entry);

}  // namespace refrun
