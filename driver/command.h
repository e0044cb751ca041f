// The refrun command: options for people before the image, then the six
// positional parameters of host programs, which without options behave
// exactly as they always have.
#pragma once

#include <cstdio>

namespace refrun {

// Exit statuses of --status.
enum ExitStatus : int {
  ExitNormal = 0,         // the run ended normally (and the status without --status)
  ExitAbnormal = 1,       // an abnormal stop, a safety stop or a used-up budget
  ExitNoMemory = 2,       // free memory ran out
  ExitCouldNotRun = 3,    // nothing was run: a file or the image was refused
  ExitOutputFailed = 4,   // the run ended, but an output could not be written whole
  ExitWriteError = 1,     // help or version could not be written
  ExitUsage = 2,          // a wrong command line (with or without --status)
};

// Runs refrun on argv; help and version go to out, everything else people
// read to err. Returns the exit status.
int runCommand(int argc, const char* const* argv, FILE* out, FILE* err);

}  // namespace refrun
