#include "compiler/compiler.h"

#include <algorithm>

#include "compiler/codegen.h"
#include "compiler/program.h"
#include "tools/listing.h"

namespace refrun {

std::string CompileError::text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
}

CompiledProgram compileSource(std::string_view source, std::string_view fileName) {
  compiler::Diagnostics diags;
  compiler::Program program = compiler::parseProgram(source, diags);
  // A parse that stopped (too many errors, or more program than can load)
  // has read only part of the source: its names and entry are not known.
  std::string listing = diags.stopped ? std::string() : compiler::generateListing(program, diags, fileName);
  CompiledProgram out;
  if (diags.entries.empty()) {
    AssembledImage image = assemble(listing, fileName);
    // The generator lays out every offset itself, so the assembler finding
    // fault is a fault of the compiler.
    for (const ListingError& e : image.errors) {
      diags.error({1, 1}, "internal error, the generated listing does not assemble: line " + std::to_string(e.line) +
                              ": " + e.message);
    }
    if (image.ok()) {
      out.listing = std::move(listing);
      out.image = std::move(image.bytes);
    }
  }
  std::stable_sort(diags.entries.begin(), diags.entries.end(), [](const auto& a, const auto& b) {
    return a.pos.line != b.pos.line ? a.pos.line < b.pos.line : a.pos.column < b.pos.column;
  });
  for (const auto& e : diags.entries) {
    out.errors.push_back({std::string(fileName), e.pos.line, e.pos.column, e.message});
  }
  return out;
}

}  // namespace refrun
