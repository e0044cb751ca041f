// The run driver: the whole life of one run, from the command line to the
// result file.
#pragma once

#include <cstdio>

namespace refrun {

// Runs refrun with the parameters argv[1] .. argv[argc-1]: program image,
// input, protocol, input 2, result file, first traced step. Problems that
// keep the run from starting, and stops made by safety checks, are
// reported on diagnostics. Always returns 0, the process exit status.
int runDriver(int argc, const char* const* argv, FILE* diagnostics = stderr);

}  // namespace refrun
