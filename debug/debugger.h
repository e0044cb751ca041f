// The terminal debugger (refrun --debug, refal --debug) and the call
// traces (--trace-calls), both on the stepper.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "debug/stepper.h"
#include "driver/command.h"

namespace refrun::debug {

struct DebuggerIo {
  FILE* in = stdin;    // the commands
  FILE* out = stdout;  // what the debugger says
  bool prompt = false;  // a prompt before each command (in is a terminal);
                        // without it each command is echoed after "(rdb) "
  bool utf8 = false;    // "→" and characters in UTF-8, else "->" and code page 866
};

// A step as one line: its number, the function, the sentence's place, the
// call and what replaced it: "12  Fact (prog.ref:3)  <Fact 5>  →  <Mul 5 <Fact 4>>".
std::string stepLine(const StepView& v, bool utf8, size_t width = 160);

// Reads and runs debugger commands on a started stepper until quit or the
// end of the commands.
void debugRun(Stepper& s, const DebuggerIo& io);

// Runs to the end, writing the line of each step of the named functions to out.
void traceCalls(Stepper& s, const std::vector<std::string>& names, FILE* out, bool utf8);

// Whether the locale of the environment writes UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty names UTF-8.
bool localeIsUtf8();

// The run --debug or --trace-calls asks for, for CommandOptions::watch.
RunWatcher makeWatcher(const WatchRequest& request, const CommandOptions& options, FILE* err);

}  // namespace refrun::debug
