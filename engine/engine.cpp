#include "engine/engine.h"

#include <chrono>
#include <cstdio>

#include "core/protocol.h"
#include "engine/fast_engine.h"
#include "engine/step.h"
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

// A step or protocol budget used up before the next step: the reason is
// recorded and true returned.
bool budgetUsedUp(Machine& m) {
  if (m.stepLimit >= 0 && m.stepCount >= m.stepLimit) {
    m.abort("step budget of %lld used up", static_cast<long long>(m.stepLimit));
    return true;
  }
  if (m.protocolLimit >= 0 && m.protocolBytes > m.protocolLimit) {
    m.abort("protocol budget of %lld bytes used up", static_cast<long long>(m.protocolLimit));
    return true;
  }
  return false;
}

// Seeds the view field with K /offset 0/ . from the first three free links.
bool seed(Machine& m) {
  LinkStore& s = m.store;
  const LinkNo a = s[FreeListHead].next;
  const LinkNo b = a == FreeListHead ? FreeListHead : s[a].next;
  const LinkNo c = b == FreeListHead ? FreeListHead : s[b].next;
  if (a == FreeListHead || b == FreeListHead || c == FreeListHead) return false;
  s[a].tag = TagCallOpen;
  s[b].tag = TagLabel;
  s[c].tag = TagCallClose;
  s[b].info = 0;
  s[c].info = a;
  s[a].info = 0;
  if (m.callOrigin) m.callOrigin[a] = -1;
  m.nextCall = c;
  s.linkPair(FreeListHead, s[c].next);
  const LinkNo t = s[ViewFieldHead].next;
  s.linkPair(ViewFieldHead, a);
  s.linkPair(b, t);
  s.linkPair(s[ViewFieldHead].prev, c);
  s.linkPair(c, ViewFieldHead);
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
    // A mismatch: resume from the most recent backtrack entry.
    if (m.backtrackDepth <= 0) return OpFail;
    const BacktrackEntry& e = m.backtrack[--m.backtrackDepth];
    m.holeLeft = e.holeLeft;
    m.holeRight = e.holeRight;
    m.elementNext = e.elementNext;
    h.pc = e.resumePc;
    if (h.pc == 0) return OpFail;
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

// Sets up the step of the call whose TagCallClose is nextCall, tracing it
// from step firstTracedStep on. False when the run has to stop
// (completionCode and the reason are set).
bool setUpStep(Machine& m, int64_t firstTracedStep) {
  if (!step::soundCall(m, m.nextCall)) {
    m.abort("the chain of pending calls is damaged at link %d", m.nextCall);
    return false;
  }
  if (!step::enterCall(m)) {
    m.completionCode = StoppedAbnormally;
    return false;
  }
  if (m.stepCount + 1 >= firstTracedStep) {
    writeStepStart(m, m.stepCount + 1);
    m.outputOwed = true;
  }
  return true;
}

// A stop made by a safety check: an abnormal stop whose report shows the
// whole call, with one line on the diagnostics stream.
void stopForSafety(Machine& m, bool inStep) {
  m.completionCode = StoppedAbnormally;
  m.outputOwed = false;
  if (inStep) {
    m.holeLeft = m.elements[1];
    m.holeRight = m.elements[2];
  } else {
    // Nothing to show: an empty closing line.
    m.holeRight = ViewFieldHead;
    m.holeLeft = m.store[ViewFieldHead].next;
  }
  if (m.diagnostics && m.writeStopLine) {
    std::fprintf(m.diagnostics, "refrun: step %lld: %s\n", static_cast<long long>(m.stepCount + 1),
                 m.abortReason);
  }
}

// The code of a step in a run that counts its instructions, noting for a
// profile what the step ran.
__attribute__((noinline)) OpResult runCountedStep(Machine& m) {
  const int64_t before = m.instructionsExecuted();
  m.profiledCode = m.codeStart;
  m.builtinCalled = false;
  const OpResult outcome = runCode<true>(m);
  m.profiledInstructions = m.instructionsExecuted() - before;
  return outcome;
}

// A step that did not complete ends the run as its outcome says.
void stopAfter(Machine& m, OpResult outcome) {
  m.outputOwed = false;
  if (outcome == OpFail) {
    m.completionCode = StoppedAbnormally;
    if (m.abortReason[0] && m.diagnostics && m.writeStopLine) {
      std::fprintf(m.diagnostics, "refrun: step %lld: %s\n", static_cast<long long>(m.stepCount + 1),
                   m.abortReason);
    }
  } else if (outcome == OpNoMemory) {
    // The report shows the call as it stood: what the replacement had
    // moved out of it goes back first.
    m.undoTransplants();
    m.completionCode = MemoryExhausted;
  } else {
    stopForSafety(m, true);
  }
}

}  // namespace

void runEngine(Machine& m) {
  m.outputOwed = false;
  m.checkFrom = m.programLength > kLongestFixedInstruction
                    ? static_cast<uint32_t>(m.programLength - kLongestFixedInstruction)
                    : 0;
  m.deadline = m.timeLimit >= 0 ? steadyNanoseconds() + m.timeLimit : -1;
  m.countInstructions = m.countInstructions || m.instructionLimit >= 0 || m.deadline >= 0;
  const int64_t firstTracedStep = m.traceRequested ? m.traceFromStep : INT64_MAX;
  m.instructionsDone = 0;
  nextChunk(m);
  if (!seed(m)) {
    m.completionCode = MemoryExhausted;
    writeFinalReport(m);
    return;
  }
  m.completionCode = CompletedNormally;
  const bool counted = m.countInstructions;
  // Steps run on the decoded form of their function unless the run counts
  // its instructions or asks for the checked engine alone.
  const bool decoded = !counted && !m.checkedEngineOnly;
  if (decoded) resetDecodedCode(m);
  // The fast engine runs steps on its own up to the step before the first
  // traced one or the last the step budget allows.
  DecodedBounds bounds{firstTracedStep > INT64_MIN ? firstTracedStep - 1 : INT64_MIN,
                       m.protocolLimit >= 0 ? m.protocolLimit : INT64_MAX};
  if (m.stepLimit >= 0 && m.stepLimit < bounds.lastStep) bounds.lastStep = m.stepLimit;
  const bool stepBudgets = m.stepLimit >= 0 || m.protocolLimit >= 0;
  while (m.nextCall != 0) {
    if ((stepBudgets && budgetUsedUp(m)) || (m.interruptAsked() && m.interrupted() == OpAbort)) {
      m.budgetExhausted = true;
      stopForSafety(m, false);
      const LinkNo close = m.nextCall;
      if (m.store.valid(close) && m.store.valid(m.store[close].info)) {
        m.holeRight = close;
        m.holeLeft = m.store[close].info;
      }
      break;
    }
    if (!setUpStep(m, firstTracedStep)) {
      if (m.abortReason[0]) stopForSafety(m, false);
      break;
    }
    // Only a run that counts its instructions (a budget, a profile) runs
    // the code with the counting compiled in.
    OpResult outcome;
    if (counted) {
      outcome = runCountedStep(m);
    } else if (const int32_t entry = decoded ? decodedEntry(m) : -1; entry >= 0) {
      // The fast engine ends its steps itself.
      // A run that can be asked to stop hands back now and then to look.
      DecodedBounds chunk = bounds;
      if (m.interrupt && chunk.lastStep - m.stepCount > Machine::kSignalSteps) {
        chunk.lastStep = m.stepCount + Machine::kSignalSteps;
      }
      outcome = runDecoded(m, entry, chunk);
      if (outcome == OpStepDone) continue;
    } else {
      outcome = runCode<false>(m);
    }
    if (outcome == OpStepDone) {
      step::endStep(m);
      if (counted && m.afterStep) {
        m.afterStep(m.afterStepContext, m.profiledCode, m.profiledInstructions, m.builtinCalled);
      }
      continue;
    }
    stopAfter(m, outcome);
    break;
  }
  writeFinalReport(m);
}

}  // namespace refrun
