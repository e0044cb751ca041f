// One run of a program image: the single way a run is set up, used by the
// refrun command, the tests and the fuzzers alike.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <span>

#include "core/machine.h"

namespace refrun {

// Budgets for a run of images that are not trusted (fuzzers, tests);
// negative means none. A used-up budget ends the run as a safety stop.
struct RunLimits {
  int64_t steps = -1;
  int64_t instructions = -1;
  int64_t protocolBytes = -1;  // no step starts once more were written
  double seconds = -1;         // wall-clock time from the start of the run
};

// Everything a run takes besides its image. Files are open already and
// belong to the caller; a null file was not named: it reads as end of file
// and swallows what is written to it.
struct RunSetup {
  FILE* input = nullptr;
  FILE* protocol = nullptr;
  FILE* input2 = nullptr;
  FILE* diagnostics = stderr;  // refusals and safety stops; may be null
  bool trace = false;          // trace ...
  int64_t traceFrom = 0;       // ... from this step
  RunLimits limits;
  // Ordinary links in the store, 3 to kMaxOrdinaryLinks; a run touches the
  // memory of those links only.
  int32_t links = kOrdinaryLinks;
  // Backward alternatives that make one step count as looping.
  int64_t backwardAlternativeLimit = int64_t{1} << 32;
  int64_t stepsBefore = 0;  // steps counted as done before the run starts
  // Every step on the checked engine, none on the decoded form (the two
  // give the same run; this is for comparing them).
  bool checkedEngine = false;
  // Called after every step with the code offset of the function it ran
  // and the instructions it executed (a profile); the run then counts its
  // instructions.
  void (*afterStep)(void* context, int32_t code, int64_t instructions, bool builtin) = nullptr;
  void* afterStepContext = nullptr;
  // A flag a signal handler sets to ask the run to stop (driver/signals.h);
  // null when nobody asks.
  const volatile std::sig_atomic_t* interrupt = nullptr;
  // False when the caller writes the line of a safety stop itself (an
  // explanation names more than the engine's line does).
  bool writeStopLine = true;
  // Where calls were written, for explanations (Machine::callOrigin and
  // libraryCode); null: not recorded.
  int32_t* callOrigin = nullptr;
  const uint8_t* libraryCode = nullptr;
};

// How a run went.
struct DriverOutcome {
  bool ran = false;  // the image was accepted and the engine ran
  Completion completionCode = StoppedAbnormally;  // when it ran
  int64_t steps = 0;
  bool diagnosed = false;  // a safety stop or a used-up budget ended the run (and wrote its line,
                           // unless RunSetup::writeStopLine was false)
  bool outputFailed = false;  // the protocol, result file or profile could not be written
};

// Why an image cannot be run: too long, or a first byte that is neither '0'
// nor '1' (an empty image too); null when it can be.
const char* imageProblem(std::span<const uint8_t> image);

// Resets m, loads the image into it and runs it. A refused image
// (imageProblem) writes a line on diagnostics and runs nothing. The caller
// reads the state the run left in m.
DriverOutcome runProgramImage(Machine& m, std::span<const uint8_t> image, const RunSetup& setup);

// runProgramImage up to the engine: m reset, the image loaded and the
// setup given to the machine, for a caller that runs the engine in pieces
// (engine/engine.h). False, with the line written, when the image is
// refused.
bool prepareRun(Machine& m, std::span<const uint8_t> image, const RunSetup& setup);

}  // namespace refrun
