// The run driver: the whole life of one run, from the command line to the
// result file.
#pragma once

#include <cstdio>

#include "driver/run.h"

namespace refrun {

// Runs refrun with the parameters argv[1] .. argv[argc-1]: program image,
// input, protocol, input 2, result file, first traced step. Problems that
// keep the run from starting, and stops made by safety checks, are
// reported on diagnostics. Always returns 0, the process exit status.
int runDriver(int argc, const char* const* argv, FILE* diagnostics = stderr);

// runDriver with budgets, telling how the run went.
DriverOutcome runFiles(int argc, const char* const* argv, FILE* diagnostics,
                       const RunLimits& limits);

}  // namespace refrun
