/*
 * Checks a program image, hands a Machine its link store, the image and every setting of a
 * RunSetup, then runs the engine and reports the result. prepareRun has to finish before any
 * engine call, and runProgramImage does both in that order.
 */
#include "driver/run.h"

#include <unistd.h>

#include "engine/engine.h"

namespace refrun {

// The length is checked before the first byte, so an overlong image is reported as too long
// whatever it begins with.
const char* imageProblem(std::span<const uint8_t> image) {
  if (image.size() > static_cast<size_t>(kMaxProgramLength)) {
    static_assert(kMaxProgramLength == 32500, "the message names the limit");
    return "program file is longer than 32500 bytes";
  }
  if (image.empty() || (image[0] != '0' && image[0] != '1')) {
    return "program image does not begin with '0' or '1'";
  }
  return nullptr;
}

bool prepareRun(Machine& m, std::span<const uint8_t> image, const RunSetup& setup) {
  m.diagnostics = setup.diagnostics;
  // The store is created before the image is checked, so a refused image still leaves m with a new
  // store.
  if (m.createLinkStore(setup.links) != 0) {
    if (setup.diagnostics) std::fprintf(setup.diagnostics, "refrun: cannot allocate the link store\n");
    return false;
  }
  if (const char* problem = imageProblem(image)) {
    if (setup.diagnostics) std::fprintf(setup.diagnostics, "refrun: %s\n", problem);
    return false;
  }
  m.loadProgram(image.data(), image.size());
  m.input = setup.input;
  m.protocol = setup.protocol;
  m.input2 = setup.input2;
  m.traceRequested = setup.trace;
  m.traceFromStep = setup.traceFrom;
  m.stepLimit = setup.limits.steps;
  m.instructionLimit = setup.limits.instructions;
  m.protocolLimit = setup.limits.protocolBytes;
  if (setup.limits.seconds >= 0) {
    // Seconds become nanoseconds, capped at 9e18 so the cast cannot overflow int64_t: 2.5 seconds
    // gives 2500000000. A negative budget leaves timeLimit untouched here.
    const double nanoseconds = setup.limits.seconds * 1e9;
    m.timeLimit = nanoseconds < 9e18 ? static_cast<int64_t>(nanoseconds) : int64_t{9} * 1000000000000000000;
  }
  m.afterStep = setup.afterStep;
  m.afterStepContext = setup.afterStepContext;
  // Instructions are counted only when a step hook will receive them.
  m.countInstructions = setup.afterStep != nullptr;
  m.backwardAlternativeLimit = setup.backwardAlternativeLimit;
  // The step count starts at stepsBefore, so a run in pieces keeps counting across them.
  m.stepCount = setup.stepsBefore;
  m.checkedEngineOnly = setup.checkedEngine;
  m.interrupt = setup.interrupt;
  m.writeStopLine = setup.writeStopLine;
  m.callOrigin = setup.callOrigin;
  m.libraryCode = setup.libraryCode;
  // A null file is never passed to fileno, and it counts as no terminal.
  m.inputIsTerminal = setup.input && isatty(fileno(setup.input));
  m.input2IsTerminal = setup.input2 && isatty(fileno(setup.input2));
  return true;
}

DriverOutcome runProgramImage(Machine& m, std::span<const uint8_t> image, const RunSetup& setup) {
  DriverOutcome outcome;
  // A refused image returns the default outcome, with ran false.
  if (!prepareRun(m, image, setup)) return outcome;
  runEngine(m);
  outcome.ran = true;
  outcome.completionCode = m.completionCode;
  outcome.steps = m.stepCount;
  // A non-empty abort reason marks a safety stop or a used-up budget.
  outcome.diagnosed = m.abortReason[0] != 0;
  return outcome;
}

}  // namespace refrun
