#include "compiler/compiler.h"

#include <algorithm>

#include "compiler/codegen.h"
#include "compiler/program.h"
#include "tools/listing.h"

namespace refrun {

std::string CompileError::text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
}

namespace {

// The source map of an assembled image, from the anchors the code
// generator placed in its listing.
std::string sourceMapOf(const std::vector<compiler::MapAnchor>& anchors, const AssembledImage& image,
                        std::string_view fileName) {
  const size_t size = image.bytes.size();
  const auto offsetOf = [&](const compiler::MapAnchor& a) {
    const size_t line = static_cast<size_t>(a.line);
    return line >= 1 && line <= image.lineOffsets.size() ? size_t{image.lineOffsets[line - 1]} : size;
  };
  // A field holds no tab and no line end: a file name with one gets '?'.
  std::string file(fileName);
  for (char& c : file) {
    if (c == '\t' || c == '\n' || c == '\r') c = '?';
  }
  std::string text = "refrun-map\t1\t" + std::to_string(size) + "\n";
  for (size_t k = 0; k < anchors.size(); ++k) {
    const compiler::MapAnchor& a = anchors[k];
    static constexpr const char* kKinds[] = {"function", "sentence", "box", "label"};
    text += std::string(kKinds[a.kind]) + "\t" + a.name + "\t" + std::to_string(offsetOf(a));
    if (a.kind == compiler::MapAnchor::Function) {
      // A function ends where the next thing that is not one of its
      // sentences starts.
      size_t end = size;
      for (size_t n = k + 1; n < anchors.size(); ++n) {
        if (anchors[n].kind != compiler::MapAnchor::Sentence) {
          end = offsetOf(anchors[n]);
          break;
        }
      }
      text += '\t';
      text += std::to_string(end);
    }
    text += "\t" + file + "\t" + std::to_string(a.pos.line) + "\t" + std::to_string(a.pos.column) + "\n";
  }
  return text;
}

}  // namespace

CompiledProgram compileSource(std::string_view source, std::string_view fileName) {
  compiler::Diagnostics diags;
  compiler::Program program = compiler::parseProgram(source, diags);
  // A parse that stopped (too many errors, or more program than can load)
  // has read only part of the source: its names and entry are not known.
  std::vector<compiler::MapAnchor> anchors;
  std::string listing =
      diags.stopped ? std::string() : compiler::generateListing(program, diags, fileName, &anchors);
  CompiledProgram out;
  if (diags.entries.empty()) {
    AssembledImage image = assemble(listing, fileName, true);
    // The generator lays out every offset itself, so the assembler finding
    // fault is a fault of the compiler.
    for (const ListingError& e : image.errors) {
      diags.error({1, 1}, "internal error, the generated listing does not assemble: line " + std::to_string(e.line) +
                              ": " + e.message);
    }
    if (image.ok()) {
      out.sourceMap = sourceMapOf(anchors, image, fileName);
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
