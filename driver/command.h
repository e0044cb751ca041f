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

// One option word of a command line, "--NAME" or "--NAME=VALUE", with the
// word after it (null when none): how every option of the tools is taken
// apart, with the usage errors of a value missing or one too many.
class OptionWord {
 public:
  OptionWord(const char* word, const char* next);
  const std::string& name() const { return name_; }
  // The value after '=' (null when the word has none).
  const char* inlineValue() const { return inline_; }
  // The value after '=', or else the next word, which is read then; null,
  // with the message in error, when there is neither.
  const char* value(std::string& error);
  // True when the word has no '=VALUE'; else false, with the message.
  bool noValue(std::string& error) const;
  // The words read: 1, or 2 once value() has taken the next.
  int words() const { return words_; }

 private:
  std::string name_;
  const char* inline_ = nullptr;
  const char* next_;
  int words_ = 1;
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
