// The fast engine: runs the code of a step on the decoded form of its
// function (core/decoded_code.h). A function is decoded and verified at its
// first call (engine/verifier.h); what the verifier proves about it (operands inside the
// program, alternatives forward and on instruction boundaries, elements
// recorded before they are named and never more than the table holds, at
// most kBacktrackSlots entries, every Transplant with its mark) is not
// checked again while it runs. A function the verifier refuses runs on the
// checked engine, which stays the reference: both give the same protocol,
// the same link store and the same stop for every image.
#pragma once

#include "core/machine.h"

namespace refrun {

// Where the fast engine hands the run back between steps: after step
// lastStep (the last before a traced step or the step budget's end), and
// once the protocol holds more than protocolLimit bytes.
struct DecodedBounds {
  int64_t lastStep;
  int64_t protocolLimit;
};

// Runs the code of the set-up step from the decoded entry, and the steps
// after it while their functions are decoded and the bounds allow. Returns
// OpStepDone when the steps ended well, their replacements spliced in (the
// run goes on with the next step), or the outcome of a step that did not
// end well, with the registers the checked engine leaves.
OpResult runDecoded(Machine& m, int32_t entry, const DecodedBounds& bounds);

}  // namespace refrun
