// The code generator of the compiler: a parsed program to a listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/program.h"

namespace refrun::compiler {

// A place of the listing that the source map names: where the code of a
// function (a built-in's stub included), a sentence, a box, a plain name
// or a call (its opening instruction) starts, and what in the source it
// comes from.
struct MapAnchor {
  enum Kind { Function, Sentence, Box, Label, Call, Variable, SentenceText };
  Kind kind = Function;
  std::string name;  // as the source writes it; a sentence's is its function's, a call's the name
                     // or variable it calls
  Pos pos;           // where the name or the sentence stands; 0:0 when nowhere
  int line = 0;      // the listing line, from 1, where its bytes start
  int element = 0;   // a variable's element (the second of a pair's)
  std::string text;  // a sentence's text, on one line
};

// The number of the built-in function a name stands for (a routine's name
// or a short name such as Print), or 0 when it names none.
int builtinNumberOf(const std::string& name);

// The listing of a program, or errors in diags. fileName goes into the
// listing's header comment. The anchors, when asked for, come in the order
// of the image.
std::string generateListing(const Program& program, Diagnostics& diags, std::string_view fileName,
                            std::vector<MapAnchor>* anchors = nullptr);

}  // namespace refrun::compiler
