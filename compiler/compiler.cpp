#include "compiler/compiler.h"

#include <algorithm>

#include "compiler/codegen.h"
#include "compiler/library.h"
#include "compiler/program.h"
#include "compiler/sources.h"
#include "tools/listing.h"

namespace refrun {

std::string CompileError::text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
}

namespace {

// The source map of an assembled image, from the anchors the code
// generator placed in its listing.
std::string sourceMapOf(const std::vector<compiler::MapAnchor>& anchors, const AssembledImage& image,
                        const compiler::Program& program) {
  const size_t size = image.bytes.size();
  const auto offsetOf = [&](const compiler::MapAnchor& a) {
    const size_t line = static_cast<size_t>(a.line);
    return line >= 1 && line <= image.lineOffsets.size() ? size_t{image.lineOffsets[line - 1]} : size;
  };
  // A field holds no tab and no line end: a file name with one gets '?'.
  std::vector<std::string> files;
  for (const compiler::SourceFile& f : program.files) {
    files.push_back(f.name);
    for (char& c : files.back()) {
      if (c == '\t' || c == '\n' || c == '\r') c = '?';
    }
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
    text += "\t" + files[static_cast<size_t>(a.pos.file)] + "\t" + std::to_string(a.pos.line) + "\t" +
            std::to_string(a.pos.column) + "\n";
  }
  return text;
}

CompiledProgram compile(std::string_view source, std::string_view fileName, const SourceReader* reader) {
  compiler::Diagnostics diags;
  compiler::Program program = compiler::readProgram(source, fileName, reader, diags);
  if (!diags.stopped) compiler::linkLibrary(program, diags);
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
      out.sourceMap = sourceMapOf(anchors, image, program);
      out.listing = std::move(listing);
      out.image = std::move(image.bytes);
    }
  }
  std::stable_sort(diags.entries.begin(), diags.entries.end(), [](const auto& a, const auto& b) {
    if (a.pos.file != b.pos.file) return a.pos.file < b.pos.file;
    return a.pos.line != b.pos.line ? a.pos.line < b.pos.line : a.pos.column < b.pos.column;
  });
  for (const auto& e : diags.entries) {
    out.errors.push_back({program.files[static_cast<size_t>(e.pos.file)].name, e.pos.file, e.pos.line,
                          e.pos.column, e.message});
  }
  for (compiler::SourceFile& f : program.files) out.files.push_back({std::move(f.name), std::move(f.text)});
  return out;
}

}  // namespace

CompiledProgram compileSource(std::string_view source, std::string_view fileName) {
  return compile(source, fileName, nullptr);
}

CompiledProgram compileSource(std::string_view source, std::string_view fileName, const SourceReader& reader) {
  return compile(source, fileName, &reader);
}

std::vector<std::string> libraryNames() { return compiler::libraryNames(); }

}  // namespace refrun
