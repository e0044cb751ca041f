// The formatter: one layout for every source (refcomp --format). It lays
// the program out from the lexer's tokens and comments, so everything the
// language reads, and every comment, is kept as it stands in the source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"

namespace refrun {

// Lines longer than this are broken where a blank stands between tokens.
constexpr int kFormatWidth = 100;

struct FormattedSource {
  std::string text;                   // the source laid out; empty when there are errors
  std::vector<CompileError> errors;   // the syntax errors of the source, which is then left as it is
  bool ok() const { return errors.empty(); }
};

// Lays out one file. A source with syntax errors is not formatted: its
// errors are returned (names it uses and the files it includes are not
// looked at, so a file formats on its own).
FormattedSource formatSource(std::string_view source, std::string_view fileName);

}  // namespace refrun
