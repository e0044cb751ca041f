// refal: runs a Refal program the way people run scripts. A source is
// compiled in memory and run at once, its protocol on standard output;
// without a program, or with -i, an interactive session. See refal(1).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "debug/debugger.h"
#include "driver/command.h"
#include "driver/signals.h"
#include "refal/run.h"
#include "refal/session.h"
#include "refal/streams.h"
#include "listing/tool_files.h"

namespace {

constexpr const char* kTool = "refal";

constexpr const char* kUsage =
    "Usage: refal [OPTION]... PROGRAM [INPUT [INPUT2]]\n"
    "  or:  refal [OPTION]... [-i [PROGRAM]]\n";

constexpr const char* kHelp =
    "Compiles the Refal source PROGRAM (or takes the image PROGRAM.img, with\n"
    "PROGRAM.map when there is one) and runs it at once: what it prints goes to\n"
    "standard output, what it reads comes from INPUT (standard input when there is\n"
    "none, or for \"-\") and INPUT2. Nothing is written beside the program. Without\n"
    "PROGRAM, or with -i, an interactive session: expressions are evaluated and\n"
    "their values shown, definitions are added (:help there says more).\n"
    "\n"
    "Options:\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "  -i, --interactive        a session, after loading PROGRAM when one is given\n"
    "      --encoding=utf8|cp866  the text of the terminal, the protocol and the\n"
    "                           input files (default: UTF-8 when the locale says so)\n"
    "      --trace[=STEP]       trace the steps in the protocol, from STEP (default 1)\n"
    "      --report             the final report also after a normal end\n"
    "      --max-steps=N        stop after N steps\n"
    "      --max-instructions=N stop after N instructions\n"
    "      --max-seconds=S      stop after S seconds\n"
    "      --max-protocol=BYTES start no step once the protocol holds more\n"
    "      --store=LINKS        links in the store, 32760 to 16777216 (default 4000000)\n"
    "      --profile[=FILE]     after the run, the steps of each function (to\n"
    "                           standard error, or FILE)\n"
    "      --profile-format=text|csv\n"
    "      --debug              run under the debugger: commands from standard\n"
    "                           input (type help in it)\n"
    "      --trace-calls=F,G    a line on standard error for every step of the\n"
    "                           functions named, in the program's notation\n"
    "  -Wall, -Wextra, -WNAME, -Wno-NAME, -w, -Werror\n"
    "                           the compiler's warnings, as refcomp takes them\n"
    "      --color=WHEN         colours in diagnostics: auto, always, never\n"
    "\n"
    "Exit status: 0 the run ended normally, 1 it stopped abnormally (a budget\n"
    "used up too), 2 free memory ran out, 3 nothing was run (the program did not\n"
    "compile, a file could not be read), 4 an output failed; 2 also for a wrong\n"
    "command line. See refal(1).\n";

// What the command line asked for: parse fills it, then main turns encoding, warnings and color
// into the Settings a run or a session takes.
struct Command {
  refal::Settings settings;
  bool help = false;
  bool version = false;
  bool interactive = false;
  std::string encoding;  // empty: from the locale
  std::string color = "auto";
  refrun::WarningFlags warnings;
  std::vector<std::string> files;
  refrun::WatchRequest watch;  // --debug, --trace-calls
};

// Only decimal digits from the first byte on are accepted, so a sign or a leading space fails
// before strtoll could skip it; trailing text, or a number past long long (errno set), fails too.
// For example "12" gives 12, while "+3", "-1" and "12x" all fail.
bool wholeNumber(const std::string& text, int64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0) return false;
  value = v;
  return true;
}

// Reads the command line, options anywhere before "--"; false with the
// message of a usage error.
bool parse(int argc, char** argv, Command& c, std::string& error) {
  // Once "--" is seen, every later word is a file, even one that starts with '-'.
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is too short to be an option and becomes a file, which as INPUT means standard
    // input.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      c.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg == "-h") {
      c.help = true;
      continue;
    }
    if (arg == "-i") {
      c.interactive = true;
      continue;
    }
    // Every word that starts with -W goes to the warning flags, as -w does, and they reject the
    // names they do not know.
    if (arg == "-w" || arg.substr(0, 2) == "-W") {
      if (!c.warnings.take(arg)) {
        error = "unknown warning option '" + arg + "'";
        return false;
      }
      continue;
    }
    // Single-dash options do not combine: -ih, or any other single-dash word not handled above, is
    // an error.
    if (arg[1] != '-') {
      error = "unknown option '" + arg + "'";
      return false;
    }
    // The options shared with refrun come first. A positive count is the words they used, and i
    // skips all but the first, since the loop's ++i covers that one; a negative count means error
    // is set. Zero means the word is not one of them.
    if (const int read = refrun::readRunOption(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, c.settings.run,
                                               c.watch, error)) {
      if (read < 0) return false;
      i += read - 1;
      continue;
    }
    // Every other long option is split into its name and a value given after '=' or as the next
    // word.
    refrun::OptionWord w(argv[i], i + 1 < argc ? argv[i + 1] : nullptr);
    const std::string& name = w.name();
    std::string value = w.inlineValue() ? w.inlineValue() : "";
    const auto noValue = [&] { return w.noValue(error); };
    // A value after '=' or as the next word.
    const auto needValue = [&] {
      const char* v = w.value(error);
      if (v) value = v;
      return v != nullptr;
    };
    refal::Settings& s = c.settings;
    bool ok = true;
    if (name == "help") {
      ok = noValue();
      c.help = true;
    } else if (name == "version") {
      ok = noValue();
      c.version = true;
    } else if (name == "interactive") {
      ok = noValue();
      c.interactive = true;
    } else if (name == "encoding") {
      ok = needValue();
      if (ok && value != "utf8" && value != "cp866") {
        error = "option '--encoding' is utf8 or cp866, not '" + value + "'";
        ok = false;
      }
      c.encoding = value;
    } else if (name == "trace") {
      s.trace = true;
      if (w.inlineValue() && !wholeNumber(value, s.traceFrom)) {
        error = "option '--trace' needs a step number, not '" + value + "'";
        ok = false;
      }
    } else if (name == "report") {
      ok = noValue();
      s.report = true;
    } else if (name == "color") {
      ok = needValue();
      if (ok && value != "auto" && value != "always" && value != "never") {
        error = "option '--color' is auto, always or never, not '" + value + "'";
        ok = false;
      }
      c.color = value;
    } else if (name == "no-color") {
      ok = noValue();
      c.color = "never";
    } else {
      error = "unknown option '--" + name + "'";
      ok = false;
    }
    if (!ok) return false;
    // w.words() counts the argv words this option used, for example two when needValue took the
    // next word.
    i += w.words() - 1;
  }
  // A session loads one program at most, and a run takes PROGRAM, INPUT and INPUT2 at most.
  if (c.interactive ? c.files.size() > 1 : c.files.size() > 3) {
    error = c.interactive ? "a session takes one program at most" : "too many files: PROGRAM, INPUT and INPUT2 at most";
    return false;
  }
  return true;
}

// The length must be more than 4, so a bare ".img" is not an image, while "a.img" is.
bool isImage(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".img") == 0;
}

int usage(const std::string& error) {
  std::fprintf(stderr, "refal: %s\nTry 'refal --help' for more information.\n", error.c_str());
  return refrun::ExitUsage;
}

// Help or version written: 0 when it all went out.
int answered() {
  // errno is cleared first, so a failure that sets no errno is reported as EIO.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return refrun::ExitNormal;
  std::fprintf(stderr, "refal: cannot write standard output: %s\n", std::strerror(errno ? errno : EIO));
  return refrun::ExitWriteError;
}

int runProgram(const Command& c) {
  const refal::Settings& s = c.settings;
  // This function is only reached outside a session, and then there is at least one file, so
  // files[0] exists.
  const std::string& program = c.files[0];
  // The debugger reads its commands from standard input: the program
  // reads nothing unless given a file.
  const std::string input = c.files.size() > 1 ? c.files[1] : c.watch.debug ? "" : "-";
  const std::string input2 = c.files.size() > 2 ? c.files[2] : "";
  // An image runs as it is, with no compiling; compiling and running look to the name alone.
  if (isImage(program)) return refal::exitStatus(refal::runImageFile(program, input, input2, s));
  std::string text;
  if (!refrun::tools::readInput(kTool, program, text, refrun::tools::kMaxSourceBytes)) {
    return refrun::ExitCouldNotRun;
  }
  const refrun::CompiledProgram compiled =
      refrun::compileSource(text, program, refrun::FileSourceReader(), s.compile);
  // The source texts are gathered before the check, because error diagnostics quote them too.
  const refrun::SourceTextOf textOf = refrun::sourceTextsOf(compiled);
  if (!compiled.ok()) {
    refal::showDiagnostics(compiled.errors, textOf, s);
    return refrun::ExitCouldNotRun;
  }
  // Warnings are shown before the run starts, and they never stop it.
  refal::showDiagnostics(compiled.warnings, textOf, s);
  return refal::exitStatus(refal::runCompiled(compiled.image, compiled.sourceMap, program, input, input2, s));
}

}  // namespace

int main(int argc, char** argv) {
  Command c;
  // The default is set before parse, so that a run option that sets run.links can replace it.
  c.settings.run.links = refal::defaultLinks();
  std::string error;
  if (!parse(argc, argv, c, error)) return usage(error);
  // Help is answered first: with both --help and --version given, only the help is written.
  if (c.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return answered();
  }
  if (c.version) {
    std::printf("refal %s\n", REFRUN_VERSION);
    return answered();
  }
  refal::Settings& s = c.settings;
  // An empty encoding means the locale decides; otherwise only "utf8" turns UTF-8 on.
  s.utf8 = c.encoding.empty() ? refal::localeIsUtf8() : c.encoding == "utf8";
  s.compile = c.warnings.options();
  // The colour choice is made for standard error, where the diagnostics go.
  s.color = refrun::diagnosticColors(c.color, STDERR_FILENO);
  // A session is either asked for with -i or implied when no file is given.
  const bool session = c.interactive || c.files.empty();
  if (session && !c.files.empty() && isImage(c.files[0])) {
    return usage("a session loads a source, not an image: " + c.files[0]);
  }
  if (c.watch.any()) {
    if (session) return usage("--debug and --trace-calls run a program, not a session");
    // Going back makes steps again, which a profile would count twice.
    if (c.watch.debug && s.run.profile) return usage("--profile and --debug do not go together");
    // The search starts after PROGRAM, so only INPUT and INPUT2 are checked; files is not empty
    // here, because a run that is not a session has a program.
    if (c.watch.debug && std::find(c.files.begin() + 1, c.files.end(), "-") != c.files.end()) {
      return usage("--debug reads its commands from standard input; the program cannot read it too");
    }
  }
  // When no separate message stream opens, the run's messages stay on stderr.
  FILE* messages = refal::openMessages(stderr);
  if (messages) s.messages = messages;
  // Ctrl-C, SIGTERM and SIGHUP end a run with its output whole; in a
  // session, the evaluation under way only.
  refrun::catchStopSignals();
  // The run polls the value that stopSignal points to, which the signal handlers set.
  s.run.interrupt = refrun::stopSignal();
  if (c.watch.any()) {
    // The watcher gets a copy of the run options with the terminal's encoding, so what it shows
    // matches the protocol.
    refrun::CommandOptions shown = s.run;
    shown.utf8 = s.utf8;
    s.run.watch = refrun::debug::makeWatcher(c.watch, shown, s.messages);
  }
  const int status = refrun::tools::reportingMemory(kTool, "running", c.files.empty() ? "" : c.files[0], [&] {
    if (!session) return runProgram(c);
    // Line editing and the prompt need both standard input and standard output to be a terminal.
    const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    return refal::runSession(s, c.files.empty() ? "" : c.files[0], terminal);
  });
  // messages is only closed when openMessages gave one; plain stderr is never closed here.
  if (messages) std::fclose(messages);
  // A signal that ended the run: the status a shell gives it.
  if (const int signal = *refrun::stopSignal(); signal != 0 && !session) return 128 + signal;
  return status;
}
