/*
 * Parses the refrun command line and runs the program through runFiles. Options come before the
 * image. readRunOption handles the limits, store, profile and watch options, and parse handles the
 * rest. OptionWord splits a "--name=value" word, taking the value from the next word when there is
 * no "=". runCommand then checks combinations of options, sets up stop signals and the watcher,
 * passes the positional parameters with argv[0] in front, and turns the outcome into an exit
 * status when --status is given.
 */
#include "driver/command.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/driver.h"
#include "driver/signals.h"

#ifndef REFRUN_VERSION
#error "the build defines REFRUN_VERSION, the project's version"
#endif

namespace refrun {

namespace {

constexpr const char* kUsage = "Usage: refrun [OPTION]... IMAGE [INPUT [PROTOCOL [INPUT2 [RESULT [FIRST-TRACED-STEP]]]]]\n";

constexpr const char* kHelp =
    "Runs a Refal program compiled into an image (by refcomp or refasm).\n"
    "\n"
    "The program reads INPUT and INPUT2 and prints into PROTOCOL; the bytes it\n"
    "deposits go to RESULT after the run. With FIRST-TRACED-STEP every step from\n"
    "that one on is traced in the protocol. A file left out reads as empty and\n"
    "swallows what is written to it; \"-\" names standard input or output.\n"
    "\n"
    "Options (before IMAGE; \"--\" ends them):\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "      --status             exit status tells how the run ended: 0 normal end,\n"
    "                           1 abnormal stop, 2 free memory ran out, 3 nothing run,\n"
    "                           4 an output could not be written\n"
    "      --max-steps=N        stop after N steps\n"
    "      --max-instructions=N stop after N instructions\n"
    "      --max-seconds=S      stop after S seconds\n"
    "      --max-protocol=BYTES start no step once the protocol holds more\n"
    "      --store=LINKS        the links of the store, 32760 (the default)\n"
    "                           to 16777216\n"
    "      --utf8               write the protocol in UTF-8, not code page 866\n"
    "      --explain            say on standard error, in the program's terms, why\n"
    "                           a run ended abnormally (done anyway on a terminal)\n"
    "      --profile[=FILE]     after the run, the steps of each function (to\n"
    "                           standard error, or FILE)\n"
    "      --profile-format=text|csv\n"
    "      --map=FILE           the source map (default: IMAGE.map when it exists)\n"
    "      --debug              run under the debugger: commands from standard\n"
    "                           input (type help in it)\n"
    "      --trace-calls=F,G    a line on standard error for every step of the\n"
    "                           functions named, in the program's notation\n"
    "\n"
    "A budget that runs out ends the run as an abnormal stop with a line on\n"
    "standard error. Without --status the exit status is 0.\n"
    "See refrun(1), refcomp(1).\n";

// Everything the command line asked for, filled by parse and read by runCommand.
struct Parsed {
  CommandOptions options;
  bool help = false;
  bool version = false;
  bool status = false;
  bool explain = false;
  WatchRequest watch;
  bool any = false;  // some option was given
  int first = 0;     // argv index of the first positional parameter
};

// A whole number 0 or more; false when text is none.
bool wholeNumber(const char* text, int64_t& value) {
  if (!*text || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != 0) return false;
  value = v;
  return true;
}

// The same rules for a decimal number; isfinite also refuses the "inf" and "nan" that strtod
// accepts.
bool seconds(const char* text, double& value) {
  if (!*text || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || *end != 0 || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

// word is "--name" or "--name=value"; next is the following argv word, or null. "--store=40000"
// gives name store with an inline value, while "--store 40000" has none, and value() then takes
// next.
OptionWord::OptionWord(const char* word, const char* next) : next_(next) {
  const char* name = word + 2;  // after "--"
  const char* eq = std::strchr(name, '=');
  name_ = eq ? std::string(name, eq) : std::string(name);
  if (eq) inline_ = eq + 1;
}

// Taking the next word sets words_ to 2, so callers skip past it.
const char* OptionWord::value(std::string& error) {
  if (inline_) return inline_;
  if (!next_) {
    error = "option '--" + name_ + "' needs a value";
    return nullptr;
  }
  words_ = 2;
  return next_;
}

// A flag given as "--name=" with any value fails.
bool OptionWord::noValue(std::string& error) const {
  if (!inline_) return true;
  error = "option '--" + name_ + "' takes no value";
  return false;
}

// Returns 0 for a word it does not handle, -1 with error set, or the count of argv words used, 1
// or 2.
int readRunOption(const char* word, const char* next, CommandOptions& options, WatchRequest& watch,
                  std::string& error) {
  // Words under three characters, or not starting with "--", are left to the caller; that includes
  // "--" alone.
  if (std::strlen(word) < 3 || std::strncmp(word, "--", 2) != 0) return 0;
  OptionWord w(word, next);
  const std::string& name = w.name();
  static const char* const kNames[] = {"max-steps", "max-instructions", "max-protocol", "max-seconds", "store",
                                       "profile",   "profile-format",   "debug",        "trace-calls"};
  if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) return 0;
  const auto fail = [&](const std::string& message) {
    error = message;
    return -1;
  };
  const auto count = [&](int64_t& target, const char* what) {
    const char* value = w.value(error);
    if (!value) return -1;
    if (!wholeNumber(value, target)) {
      return fail("option '--" + name + "' needs " + what + ", not '" + value + "'");
    }
    return w.words();
  };
  if (name == "max-steps") return count(options.limits.steps, "a whole number of steps");
  if (name == "max-instructions") return count(options.limits.instructions, "a whole number of instructions");
  if (name == "max-protocol") return count(options.limits.protocolBytes, "a whole number of bytes");
  if (name == "profile") {
    // Only --profile=FILE names a file: the next word is never taken.
    options.profile = true;
    if (const char* file = w.inlineValue()) {
      // "--profile=" with nothing after it fails.
      if (!*file) return fail("option '--profile=' needs a file name");
      options.profileFile = file;
    }
    return 1;
  }
  if (name == "debug") {
    if (!w.noValue(error)) return -1;
    watch.debug = true;
    return 1;
  }
  // The rest take a value.
  const char* value = w.value(error);
  if (!value) return -1;
  const std::string text = value;
  if (name == "max-seconds") {
    if (!seconds(value, options.limits.seconds)) {
      return fail("option '--max-seconds' needs a number of seconds, not '" + text + "'");
    }
  } else if (name == "store") {
    int64_t links = 0;
    // The store size must lie from kOrdinaryLinks to kMaxOrdinaryLinks inclusive.
    if (!wholeNumber(value, links) || links < kOrdinaryLinks || links > kMaxOrdinaryLinks) {
      return fail("option '--store' needs a number of links from " + std::to_string(kOrdinaryLinks) + " to " +
                  std::to_string(kMaxOrdinaryLinks) + ", not '" + text + "'");
    }
    options.links = static_cast<int32_t>(links);
  } else if (name == "profile-format") {
    if (text != "text" && text != "csv") return fail("option '--profile-format' is text or csv, not '" + text + "'");
    options.profileCsv = text == "csv";
  } else {  // --trace-calls=F,G
    // Splits on commas and skips empty names. at runs up to text.size() inclusive, so the last
    // name is taken: "F,,G" gives F and G.
    for (size_t at = 0; at <= text.size();) {
      const size_t comma = std::min(text.find(',', at), text.size());
      if (comma > at) watch.traceCalls.push_back(text.substr(at, comma - at));
      at = comma + 1;
    }
    // Fails for an empty list, or one made only of commas.
    if (watch.traceCalls.empty()) return fail("option '--trace-calls' needs the names of functions");
  }
  return w.words();
}

namespace {

// Reads the options; false with the message of a usage error.
bool parse(int argc, const char* const* argv, Parsed& p, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      p.any = true;
      break;
    }
    // -h and --help are accepted anywhere among the options and do not count as options given.
    if (arg == "-h" || arg == "--help") {
      p.help = true;
      continue;
    }
    // Words shorter than two characters, or not starting with a dash, end the options.
    if (arg.size() < 2 || arg[0] != '-') break;  // the image ("-" too)
    p.any = true;
    // The only single-dash option is -h.
    if (arg[1] != '-') {
      error = "unknown option '" + arg + "'";
      return false;
    }
    // Run options are tried first. A non-zero answer is the count of words used, so i moves past a
    // value taken from the next word.
    if (const int read = readRunOption(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, p.options, p.watch, error)) {
      if (read < 0) return false;
      i += read - 1;
      continue;
    }
    OptionWord w(argv[i], i + 1 < argc ? argv[i + 1] : nullptr);
    const std::string& name = w.name();
    auto flag = [&](bool& target) {
      if (!w.noValue(error)) return false;
      target = true;
      return true;
    };
    bool ok = true;
    if (name == "version") {
      ok = flag(p.version);
    } else if (name == "status") {
      ok = flag(p.status);
    } else if (name == "utf8") {
      ok = flag(p.options.utf8);
    } else if (name == "explain") {
      ok = flag(p.explain);
    } else if (name == "map") {
      // The file name lives in argv: after '=' in this word, or the next word.
      const char* file = w.value(error);
      ok = file != nullptr;
      if (ok && !*file) {
        error = "option '--map' needs a file name";
        ok = false;
      }
      if (ok) p.options.mapFile = file;
    } else {
      error = "unknown option '--" + name + "'";
      ok = false;
    }
    if (!ok) return false;
    // Moves past a value taken from the next word, as for --map FILE.
    i += w.words() - 1;
  }
  p.first = i;
  return true;
}

// Help or version has been written to out: 0 when it all went out, else 1
// with the reason on err.
int answered(FILE* out, FILE* err) {
  // Cleared so that a failure which sets no errno reports EIO.
  errno = 0;
  const bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
  if (!failed) return ExitNormal;
  std::fprintf(err, "refrun: cannot write standard output: %s\n", std::strerror(errno ? errno : EIO));
  return ExitWriteError;
}

}  // namespace

int runCommand(int argc, const char* const* argv, FILE* out, FILE* err, WatcherMaker watcher) {
  Parsed p;
  std::string error;
  // Usage errors go to err with a hint and ExitUsage.
  if (!parse(argc, argv, p, error)) {
    std::fprintf(err, "refrun: %s\nTry 'refrun --help' for more information.\n", error.c_str());
    return ExitUsage;
  }
  if (p.help || p.version) {
    if (p.help) {
      std::fputs(kUsage, out);
      std::fputs(kHelp, out);
    } else {
      std::fprintf(out, "refrun %s\n", REFRUN_VERSION);
    }
    return answered(out, err);
  }
  // A terminal on standard error decides whether the bare usage line is shown, and turns
  // explanations on.
  const bool terminal = isatty(fileno(err)) != 0;
  const int params = argc - p.first;
  // With no image, some option given is a usage error; a bare call ends at once.
  if (params == 0) {
    if (p.any) {
      std::fprintf(err, "refrun: no program image given\n%sTry 'refrun --help' for more information.\n", kUsage);
      return ExitUsage;
    }
    // Without parameters refrun ends at once, silently for host programs.
    if (terminal) std::fprintf(err, "%sTry 'refrun --help' for more information.\n", kUsage);
    return ExitNormal;
  }
  // At most six: image, input, protocol, input2, result and the first traced step.
  if (params > 6) {
    std::fprintf(err, "refrun: %d parameters, at most 6\n%sTry 'refrun --help' for more information.\n", params, kUsage);
    return ExitUsage;
  }
  if (p.watch.debug && p.options.profile) {
    // Going back makes steps again, which a profile would count twice.
    std::fprintf(err, "refrun: --profile and --debug do not go together\nTry 'refrun --help' for more information.\n");
    return ExitUsage;
  }
  if (p.watch.debug) {
    // INPUT and INPUT2 are the second and fourth positional parameters.
    for (const int input : {p.first + 1, p.first + 3}) {
      if (input < argc && std::strcmp(argv[input], "-") == 0) {
        std::fprintf(err,
                     "refrun: --debug reads its commands from standard input; the program cannot read it too\n"
                     "Try 'refrun --help' for more information.\n");
        return ExitUsage;
      }
    }
  }
  // A watch request needs a watcher maker; without one the command refuses to run.
  if (p.watch.any() && !watcher) {
    std::fprintf(err, "refrun: this refrun cannot watch a run (--debug, --trace-calls)\n");
    return ExitUsage;
  }
  p.options.explain = p.explain || terminal;
  // Explanations quote the program's characters in the protocol's encoding.
  p.options.explanation.utf8 = p.options.utf8;
  // Ctrl-C, SIGTERM and SIGHUP end the run with its output whole.
  catchStopSignals();
  p.options.interrupt = stopSignal();
  // The watcher is made once the options are final, with err for its messages.
  if (p.watch.any()) p.options.watch = watcher(p.watch, p.options, err);
  // The positional parameters, with the program's name in front of them.
  std::vector<const char*> positional{argv[0]};
  // argv[0] goes in front, so runFiles sees the positional parameters as if they were a command
  // line of their own.
  for (int i = p.first; i < argc; ++i) positional.push_back(argv[i]);
  const DriverOutcome outcome =
      runFiles(static_cast<int>(positional.size()), positional.data(), err, p.options);
  // A non-zero value means a caught signal stopped the run.
  if (const int signal = *stopSignal(); signal != 0) {
    // The run's output is complete: the status says what stopped it, as a
    // shell would (128 + the signal), or without --status the process ends
    // of the signal, as it would have without the handler.
    std::fflush(out);
    std::fflush(err);
    // As a shell reports it: SIGINT, signal 2, gives 130.
    if (p.status) return 128 + signal;
    dieOfSignal(signal);
  }
  // Without --status, every run that reaches here exits 0, however it ended.
  if (!p.status) return ExitNormal;
  if (!outcome.ran) return ExitCouldNotRun;
  if (outcome.outputFailed) return ExitOutputFailed;
  switch (outcome.completionCode) {
    case CompletedNormally: return ExitNormal;
    case StoppedAbnormally: return ExitAbnormal;
    case MemoryExhausted: return ExitNoMemory;
  }
  // A completion code outside the three listed counts as abnormal.
  return ExitAbnormal;
}

}  // namespace refrun
