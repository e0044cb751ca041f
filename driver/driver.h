// The run driver: the whole life of one run, from the command line to the
// result file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace refrun {

// Runs refrun with the parameters argv[1] .. argv[argc-1]: program image,
// input, protocol, input 2, result file, first traced step. Problems that
// keep the run from starting, and stops made by safety checks, are
// reported on diagnostics. Always returns 0, the process exit status.
int runDriver(int argc, const char* const* argv, FILE* diagnostics = stderr);

// Budgets for a run of images that are not trusted (fuzzers, tests);
// negative means none. A used-up budget ends the run as a safety stop.
struct RunLimits {
  int64_t steps = -1;
  int64_t instructions = -1;
};

// How a run through the driver went.
struct DriverOutcome {
  bool ran = false;         // the engine ran (files and image were accepted)
  int completionCode = -1;  // 0, 1 or 2 when it ran
  int64_t steps = 0;
  bool diagnosed = false;   // a safety stop or a used-up budget wrote its line
};

// runDriver with budgets, telling how the run went.
DriverOutcome runFiles(int argc, const char* const* argv, FILE* diagnostics,
                       const RunLimits& limits);

}  // namespace refrun
