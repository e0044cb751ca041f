// refcomp: the compiler from Refal source text to program images. The
// language it reads is described in docs/compiler.md.
//
// The compiler writes a listing (the text form that refasm reads, with
// labels and comments) and assembles it with the same library code as
// refasm, so the listing it shows and the image it writes always agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace refrun {

struct CompileError {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;
  // "file:line:column: error: message"
  std::string text() const;
};

struct CompiledProgram {
  std::string listing;                // empty when there are errors
  std::vector<uint8_t> image;         // empty when there are errors
  std::string sourceMap;              // the text of the image's source map; empty when there are errors
  std::vector<CompileError> errors;   // every error found, in source order
  bool ok() const { return errors.empty(); }
};

// Compiles one source text. fileName is used in error messages, in the
// listing's header and in the source map.
//
// The source map (docs/compiler.md, "The source map") says where in the
// image each function and sentence starts and where in the source it
// stands, one line each, its fields separated by a tab:
//   refrun-map 1 SIZE
//   function NAME START END FILE LINE COLUMN
//   sentence NAME START FILE LINE COLUMN
//   box NAME START FILE LINE COLUMN
//   label NAME START FILE LINE COLUMN
CompiledProgram compileSource(std::string_view source, std::string_view fileName = "<source>");

}  // namespace refrun
