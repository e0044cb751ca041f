// The files of a program: the source compiled, and every file it includes
// with $INCLUDE, read through a SourceReader into one program.
#pragma once

#include <string>
#include <string_view>

#include "compiler/compiler.h"
#include "compiler/program.h"

namespace refrun::compiler {

// How deep includes may nest, how many files one program may have and
// how many bytes they hold together (as much as refcomp reads of a source).
constexpr size_t kMaxIncludeDepth = 32;
constexpr size_t kMaxProgramBytes = size_t{4} << 20;
constexpr size_t kMaxFiles = 1000;

// Parses the source and every file it includes (through the reader; none
// without one) into one program. Each file is read once, where it is
// first included; its definitions stand there in the program's order.
// Together the files hold at most 4 MiB.
Program readProgram(std::string_view source, std::string_view fileName, const SourceReader* reader,
                    Diagnostics& diags);

// The path of a file named in $INCLUDE: relative to the folder of the file
// that includes it, unless it starts with '/'.
std::string includePath(const std::string& includer, const std::string& name);

}  // namespace refrun::compiler
