// The verifier of the fast engine: decodes a function's code at its first
// call into the machine's DecodedCode (core/decoded_code.h), proving on the
// way, for every path through it, what the code alone decides (see
// docs/hacking.md, "The fast engine"). A function it refuses runs on the
// checked engine. Each decoded instruction names its handler by number
// (engine/handlers.h); the fast engine binds the numbers to its code.
#pragma once

#include "core/machine.h"

namespace refrun {

// Forgets every decoded function; done when a run starts.
void resetDecodedCode(Machine& m);

// The decoded entry of the function at m.codeStart, decoding and verifying
// it at its first call; -1 when it runs on the checked engine. A box
// declaration since the last call (Machine::imageWrites) drops every
// decoded function first.
int32_t decodedEntry(Machine& m);

}  // namespace refrun
