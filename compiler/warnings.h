// The warnings of the compiler: what is legal but most likely a mistake.
#pragma once

#include "compiler/compiler.h"
#include "compiler/program.h"

namespace refrun::compiler {

// Looks for the warnings the options ask for in a program without errors;
// they go to diags.warnings.
void findWarnings(const Program& program, const CompileOptions& options, Diagnostics& diags);

}  // namespace refrun::compiler
