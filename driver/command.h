// The refrun command: options for people before the image, then the six
// positional parameters of host programs, which without options behave
// exactly as they always have.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"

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

// What the options ask to see of a run as it goes: --debug, --trace-calls.
struct WatchRequest {
  bool debug = false;
  std::vector<std::string> traceCalls;  // the functions named
  bool any() const { return debug || !traceCalls.empty(); }
};

// The options of a run that refrun and refal read alike, one command-line
// word at a time: the budgets (--max-steps, --max-instructions,
// --max-protocol, --max-seconds), --store, --profile[=FILE],
// --profile-format, --debug and --trace-calls. word is the whole word
// ("--NAME" or "--NAME=VALUE"), next the word after it (null when none),
// taken when the option needs a value and word has none. Returns 0 when
// word is none of these options, 1 when it was read, 2 when next was read
// as its value, and -1 with the message of a usage error in error. A file
// name is kept as a pointer into word or next.
int readRunOption(const char* word, const char* next, CommandOptions& options, WatchRequest& watch,
                  std::string& error);

// Makes the run that watching asks for (from a layer above the driver).
using WatcherMaker = RunWatcher (*)(const WatchRequest& request, const CommandOptions& options, FILE* err);

// Runs refrun on argv; help and version go to out, everything else people
// read to err. Returns the exit status. Without a watcher maker --debug and
// --trace-calls are refused.
int runCommand(int argc, const char* const* argv, FILE* out, FILE* err, WatcherMaker watcher = nullptr);

}  // namespace refrun
