// The protocol: every byte a run writes to the protocol file is written
// here, and counted here alone (Machine::protocolBytes, which the protocol
// budget reads). The lines of a traced step ("S:", "I:", "O:"), the final
// report, the printed form of expressions, what the built-ins print and the
// line that says the result file could not be written. Without a protocol
// file nothing is written and nothing counted.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/machine.h"

namespace refrun {

// Writes label, then " " and the printed form of each link from first to
// last inclusive, then "\n". The range is empty when prev[first] is last.
void printExpression(Machine& m, const char* label, LinkNo first, LinkNo last);

// The same, writing at most maxLinks links (none when maxLinks <= 0).
void printExpressionLimited(Machine& m, const char* label, LinkNo first, LinkNo last,
                            int32_t maxLinks);

// One byte a built-in prints.
inline void writeProtocolByte(Machine& m, int byte) {
  if (!m.protocol) return;
  std::putc(byte, m.protocol);
  m.protocolBytes += 1;
}

// Sends what the protocol's buffer holds on (before a read that waits on a
// terminal, so that a prompt shows).
inline void flushProtocol(Machine& m) {
  if (m.protocol) std::fflush(m.protocol);
}

// The first lines of a traced step: "S:" with the step's number, and "I:"
// with the call it enters, from the link before the hole to its right end.
void writeStepStart(Machine& m, int64_t step);

// The "O:" line of a traced step: the links first to last of its
// replacement, or none when empty.
void writeOutputLine(Machine& m, bool empty, LinkNo first, LinkNo last);

// The report that ends a run: with a trace or after an abnormal end, the
// step count and completion code, the view field and the bury store; after
// an abnormal end whose step was not traced, the step that did not complete
// and the call it stopped at. The view field and that call are cut after
// 1000 links when the free list ran out.
void writeFinalReport(Machine& m);

// The line that says the result file could not be written, after the run.
void writeOutputError(Machine& m);

}  // namespace refrun
