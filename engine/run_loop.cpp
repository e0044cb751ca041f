// The run loop: seeds the view field, sets up each step (writing its trace),
// hands its code to the fast engine or the checked engine, ends it, and
// writes the final report.
#include "engine/engine.h"

#include <cstdio>

#include "core/protocol.h"
#include "engine/checked_engine.h"
#include "engine/fast_engine.h"
#include "engine/step.h"
#include "engine/verifier.h"

namespace refrun {

namespace {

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

bool startEngine(Machine& m) {
  m.runInProgress = true;
  m.outputOwed = false;
  prepareCheckedEngine(m);
  m.countInstructions = m.countInstructions || m.instructionLimit >= 0 || m.deadline >= 0;
  if (!seed(m)) {
    m.completionCode = MemoryExhausted;
    writeFinalReport(m);
    m.runInProgress = false;
    return false;
  }
  m.completionCode = CompletedNormally;
  // Steps run on the decoded form of their function unless the run counts
  // its instructions or asks for the checked engine alone.
  if (!m.countInstructions && !m.checkedEngineOnly) resetDecodedCode(m);
  return true;
}

bool continueEngine(Machine& m, int64_t pauseAfter) {
  const int64_t firstTracedStep = m.traceRequested ? m.traceFromStep : INT64_MAX;
  const bool counted = m.countInstructions;
  const bool decoded = !counted && !m.checkedEngineOnly;
  // The fast engine runs steps on its own up to the step before the first
  // traced one or the last the step budget allows.
  DecodedBounds bounds{firstTracedStep > INT64_MIN ? firstTracedStep - 1 : INT64_MIN,
                       m.protocolLimit >= 0 ? m.protocolLimit : INT64_MAX};
  if (m.stepLimit >= 0 && m.stepLimit < bounds.lastStep) bounds.lastStep = m.stepLimit;
  if (pauseAfter < bounds.lastStep) bounds.lastStep = pauseAfter;
  const bool stepBudgets = m.stepLimit >= 0 || m.protocolLimit >= 0;
  while (m.nextCall != 0) {
    if (m.stepCount >= pauseAfter) return false;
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
      outcome = runCheckedStep(m);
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
  m.runInProgress = false;
  return true;
}

void runEngine(Machine& m) {
  if (startEngine(m)) continueEngine(m, INT64_MAX);
}

}  // namespace refrun
