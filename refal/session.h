// refal's interactive session: expressions evaluated with the program's
// functions and the library, their values printed as Show writes them;
// definitions added or replaced; files loaded.
#pragma once

#include <string>

#include "refal/run.h"

namespace refal {

// Runs a session on standard input until its end or :quit, first loading
// the source `program` when it is not empty. terminal: standard input and
// output are a terminal (a prompt, a greeting, line editing). Returns the
// exit status, 0.
int runSession(const Settings& settings, const std::string& program, bool terminal);

}  // namespace refal
