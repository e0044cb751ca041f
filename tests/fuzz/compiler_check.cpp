/*
 * Compiles the fuzz bytes as a source text and returns the first rule the result breaks, or an
 * empty string when it breaks none. A failed compile must bring no image, and every error must
 * have a line and column of at least 1 and must not be an internal error. A successful compile
 * must have a listing that reassembles to the same bytes and a source map that refrun parses
 * against the image length. Its image must then run in m without a stop that only malformed code
 * reaches.
 */
#include "compiler_check.h"

#include <string_view>

#include "compiler/compiler.h"
#include "format/source_map.h"
#include "malformed_code.h"
#include "random_image.h"
#include "listing/listing.h"

namespace refrun::fuzz {

std::string checkCompiledSource(Machine& m, const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const CompiledProgram program = compileSource(source, "fuzz.ref");
  if (!program.ok()) {
    if (!program.image.empty()) return "an image came with errors";
    for (const CompileError& e : program.errors) {
      if (e.line < 1 || e.column < 1) return "an error without a position: " + e.text();
      if (e.message.find("internal error") != std::string::npos) return e.text();
    }
    // Positioned errors without an image are the expected outcome for bad source, so they are not
    // a finding.
    return "";
  }
  const AssembledImage again = assemble(program.listing, "fuzz.lst");
  if (!again.ok() || again.bytes != program.image) {
    return "the listing does not assemble to the image";
  }
  // refrun must take the source map the compiler writes for the image.
  SourceMap map;
  std::string why;
  if (!parseSourceMap(program.sourceMap, static_cast<int32_t>(program.image.size()), map, why)) {
    return "refrun refuses the source map: " + why;
  }
  const ImageRun run = runRandomImage(m, program.image.data(), program.image.size(),
                                      kOrdinaryLinks, 2000, nullptr, nullptr);
  // A run that used up its budget is accepted whatever its abort reason.
  if (!run.budgetExhausted && onlyMalformedCodeStops(m.abortReason)) {
    return std::string("compiled code stopped the run: ") + m.abortReason;
  }
  return "";
}

}  // namespace refrun::fuzz
