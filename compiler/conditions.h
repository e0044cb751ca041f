// Conditions and blocks: a sentence `P, E1 : P1, ... = R` or one that ends
// in `, E : { ... }` becomes ordinary functions before code is generated
// (the image knows nothing of conditions). docs/compiler.md describes the
// language; conditions.cpp the shape of what is made.
#pragma once

#include "compiler/program.h"

namespace refrun::compiler {

// Whether a sentence of the program has a condition or a block.
bool hasConditions(const Program& program);

// Reports what is wrong with the variables of the sentences that have
// conditions or blocks (a variable used before the condition that binds
// it, one index with two types), and leaves those sentences out; then
// rewrites each function with conditions or blocks into ordinary
// functions. The functions it makes are named with a '#', which no name
// of a program holds, and show their owner's name (Function::shownAs).
void lowerConditions(Program& program, Diagnostics& diags);

}  // namespace refrun::compiler
