#include "engine/checked_engine.h"

#include <chrono>

#include "ops/construction.h"
#include "ops/control.h"
#include "ops/matching.h"
#include "ops/open_vars.h"

namespace refrun {

namespace {

static_assert(kImageGuard > kLongestInstruction);

// Checks an instruction that starts within reach of the end of the
// program: it must lie inside the program with all its operands.
bool instructionFits(Machine& m, int32_t pos, uint8_t op) {
  if (pos < 0 || pos >= kImageSize) {
    m.abort("code position %d is outside the program image", pos);
    return false;
  }
  // The ScratchArea and the ResultArea hold data the run wrote there, from
  // the input among others: it never becomes code.
  if (pos >= m.programLength) {
    m.abort("code position %d is past the end of the program (%d bytes)", pos, m.programLength);
    return false;
  }
  if (op == kNoOperation) return true;  // reported by the dispatch
  const int32_t length = instructionLength(op, m.image.bytes + pos);
  if (length > 0 && pos + length > m.programLength) {
    m.abort("instruction at image offset %d runs past the end of the program (%d bytes)", pos,
            m.programLength);
    return false;
  }
  return true;
}

// The time budget is checked after this many instructions at the most.
constexpr int64_t kClockChunk = 1 << 16;

int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Starts the next chunk of counted instructions: as many as the
// instruction budget has left, and no more than kClockChunk when the run
// has a time budget.
void nextChunk(Machine& m) {
  int64_t chunk = m.instructionLimit >= 0 ? m.instructionLimit - m.instructionsDone : INT64_MAX;
  if (m.deadline >= 0 && chunk > kClockChunk) chunk = kClockChunk;
  m.instructionsChunk = chunk;
  m.instructionsLeft = chunk;
}

// A chunk of counted instructions is used up and one more is about to run:
// false, with the reason recorded, when a budget ends the run here.
bool anotherChunk(Machine& m) {
  m.instructionsDone += m.instructionsChunk;
  if (m.instructionLimit >= 0 && m.instructionsDone >= m.instructionLimit) {
    m.instructionsLeft = 0;
    m.instructionsChunk = 0;
    m.budgetExhausted = true;
    m.abort("instruction budget of %lld used up", static_cast<long long>(m.instructionLimit));
    return false;
  }
  if (m.deadline >= 0 && steadyNanoseconds() > m.deadline) {
    nextChunk(m);
    m.budgetExhausted = true;
    m.abort("time budget used up");
    return false;
  }
  nextChunk(m);
  --m.instructionsLeft;  // the instruction about to run
  return true;
}

// Runs the code of the called function from codeStart until the step ends.
// Only a run that counts its instructions (a budget, a profile) compiles
// the counting in. The code position registers live in h, a local of
// runCode, for the whole step.
template <bool Counted>
OpResult runCodeFrom(Machine& m, ops::Hot& h) {
  for (;;) {
    if (Counted && --m.instructionsLeft < 0 && !anotherChunk(m)) return OpAbort;
    const int32_t pos = h.codeStart + h.pc;
    if (static_cast<uint32_t>(pos) >= m.checkFrom) {
      const uint8_t op =
          pos >= 0 && pos < kImageSize ? kOpcodeMap.entry[m.image.bytes[pos]] : kNoOperation;
      if (!instructionFits(m, pos, op)) return OpAbort;
    }
    // The switch goes by the instruction byte itself: its jump table is
    // indexed by the byte, with no opcode-map lookup on the way.
    OpResult r;
    switch (m.image.bytes[pos]) {
#define REFRUN_CASE(num, byte, chr, name, ...) \
  case byte:                                      \
    r = ops::op##name(m, h);                      \
    break;
      REFRUN_INSTRUCTIONS(REFRUN_CASE)
#undef REFRUN_CASE
      default:
        r = m.abort("byte 0x%02X at code offset %d is no instruction", m.image.bytes[pos], h.pc);
        break;
    }
    if (r == OpNext) {
      ++h.pc;
      continue;
    }
    if (r == OpStepDone) return OpStepDone;
    if (r == OpNoMemory) return OpNoMemory;
    if (r == OpAbort) return OpAbort;
    // A mismatch: resume from the most recent backtrack entry; one that
    // resumes at the function's start fails the step too.
    int32_t resumePc = 0;
    if (!ops::resume(ops::machineRegs(m), m.backtrackDepth, resumePc) || resumePc == 0) return OpFail;
    h.pc = resumePc;
    // A built-in's reason for rejecting its argument is forgotten once an
    // alternative takes over.
    m.abortReason[0] = 0;
  }
}

template <bool Counted>
OpResult runCode(Machine& m) {
  ops::Hot h(m);
  const OpResult outcome = runCodeFrom<Counted>(m, h);
  h.save(m);
  return outcome;
}

}  // namespace

void prepareCheckedEngine(Machine& m) {
  m.checkFrom = m.programLength > kLongestFixedInstruction
                    ? static_cast<uint32_t>(m.programLength - kLongestFixedInstruction)
                    : 0;
  m.deadline = m.timeLimit >= 0 ? steadyNanoseconds() + m.timeLimit : -1;
  m.instructionsDone = 0;
  nextChunk(m);
}

OpResult runCheckedStep(Machine& m) { return runCode<false>(m); }

// The code of a step in a run that counts its instructions, noting for a
// profile what the step ran.
OpResult runCountedStep(Machine& m) {
  const int64_t before = m.instructionsExecuted();
  m.profiledCode = m.codeStart;
  m.builtinCalled = false;
  const OpResult outcome = runCode<true>(m);
  m.profiledInstructions = m.instructionsExecuted() - before;
  return outcome;
}

}  // namespace refrun
