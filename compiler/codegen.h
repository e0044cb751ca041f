// The code generator of the compiler: a parsed program to a listing.
#pragma once

#include <string>
#include <string_view>

#include "compiler/program.h"

namespace refrun::compiler {

// The listing of a program, or errors in diags. fileName goes into the
// listing's header comment.
std::string generateListing(const Program& program, Diagnostics& diags, std::string_view fileName);

}  // namespace refrun::compiler
