// The playground's entry points (web/README in docs/playground.md): the
// compiler and refrun in WebAssembly, called from the page's worker.
//
// Everything goes through files of the worker's in-memory file system, so
// that a run is the very run refrun makes of the same files:
//
//   /src/NAME        the program (and the files it includes), written by the page
//   /in/input        the input file, UTF-8 text
//   /out/listing     the compiled listing
//   /out/map         the source map
//   /out/offsets     the image offset of each listing line, one a line
//   /out/diagnostics one diagnostic a line: SEVERITY TAB FILE TAB LINE TAB COLUMN TAB WIDTH TAB MESSAGE
//   /out/rendered    the diagnostics as refcomp prints them
//   /out/protocol    the run's protocol, in UTF-8
//   /out/messages    what refrun says on standard error (an explanation included)
//   /out/profile     the profile, CSV
//   /out/outcome     COMPLETION-CODE STEPS RAN
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "driver/driver.h"
#include "refal/streams.h"
#include "tools/listing.h"

namespace {

struct Compiled {
  std::string name;
  std::vector<uint8_t> image;
  std::string sourceMap;
};
Compiled gCompiled;

bool readFile(const std::string& path, std::string& text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  text.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool writeFile(const char* path, const std::string& text) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// A message on one line of the diagnostics file: tabs and line breaks
// become spaces.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

const char* severityName(refrun::Severity s) {
  switch (s) {
    case refrun::Severity::Error: return "error";
    case refrun::Severity::Warning: return "warning";
    case refrun::Severity::Note: return "note";
  }
  return "error";
}

void addDiagnostic(std::string& out, const refrun::CompileError& e) {
  out += std::string(severityName(e.severity)) + "\t" + oneLine(e.file) + "\t" + std::to_string(e.line) + "\t" +
         std::to_string(e.column) + "\t" + std::to_string(e.width) + "\t" + oneLine(e.message) + "\n";
  for (const refrun::CompileError& note : e.notes) addDiagnostic(out, note);
}

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The listing's line offsets, one a line.
std::string offsetsText(const std::string& listing, const std::string& name) {
  const refrun::AssembledImage again = refrun::assemble(listing, name, true);
  std::string out;
  for (uint32_t offset : again.lineOffsets) out += std::to_string(offset) + "\n";
  return out;
}

}  // namespace

extern "C" {

// Compiles /src/NAME (a listing when NAME ends in ".lst", else Refal
// source, whose $INCLUDEs are read from /src). With warnings (0 or 1).
// Returns 1 when there is an image to run, 0 after errors, -1 when the
// source cannot be read.
int playground_compile(const char* name, int warnings) {
  gCompiled = {};
  std::string source;
  std::string diagnostics, rendered, listing, offsets;
  // Names in messages as the page shows them: the files of /src by their
  // own names, an included file found beside the one including it.
  if (chdir("/src") != 0 || !readFile(name, source)) return -1;
  if (endsWith(name, ".lst")) {
    refrun::AssembledImage assembled = refrun::assemble(source, name, true);
    for (const refrun::ListingError& e : assembled.errors) {
      diagnostics += "error\t" + oneLine(e.file) + "\t" + std::to_string(e.line) + "\t" + std::to_string(e.column) +
                     "\t1\t" + oneLine(e.message) + "\n";
      rendered += e.text() + "\n";
    }
    if (assembled.ok()) {
      listing = source;
      for (uint32_t offset : assembled.lineOffsets) offsets += std::to_string(offset) + "\n";
      gCompiled.image = std::move(assembled.bytes);
    }
  } else {
    refrun::CompileOptions options;
    if (!warnings) options.warnings = 0;
    const refrun::FileSourceReader reader;
    refrun::CompiledProgram program = refrun::compileSource(source, name, reader, options);
    const refrun::SourceTextOf textOf = refrun::sourceTextsOf(program);
    for (const refrun::CompileError& e : program.errors) {
      addDiagnostic(diagnostics, e);
      rendered += refrun::renderDiagnostic(e, textOf, false);
    }
    for (const refrun::CompileError& e : program.warnings) {
      addDiagnostic(diagnostics, e);
      rendered += refrun::renderDiagnostic(e, textOf, false);
    }
    if (program.ok()) {
      listing = program.listing;
      offsets = offsetsText(listing, name);
      gCompiled.image = std::move(program.image);
      gCompiled.sourceMap = std::move(program.sourceMap);
    }
  }
  gCompiled.name = name;
  const bool written = writeFile("/out/diagnostics", diagnostics) && writeFile("/out/rendered", rendered) &&
                       writeFile("/out/listing", listing) && writeFile("/out/map", gCompiled.sourceMap) &&
                       writeFile("/out/offsets", offsets);
  if (!written) return -1;
  return gCompiled.image.empty() ? 0 : 1;
}

// Runs the image compiled last, as refrun --utf8 --explain runs it with
// the input /in/input: at most maxSteps steps (negative: no budget), a
// trace from step traceFrom (0: none), a profile when asked. Returns 1
// when it ran, 0 when refrun refused it, -1 when nothing was compiled.
int playground_run(double maxSteps, double traceFrom, int profile) {
  if (gCompiled.image.empty()) return -1;
  FILE* messages = std::fopen("/out/messages", "wb");
  if (!messages) return -1;
  const std::string traceText = std::to_string(static_cast<long long>(traceFrom));
  // refrun's positional parameters: image, input, protocol, input 2, and
  // with a trace the result file and the first traced step.
  std::vector<const char*> argv{"refrun", gCompiled.name.c_str(), "/in/input", "/out/protocol", "/dev/null"};
  if (traceFrom > 0) {
    argv.push_back("/out/result");
    argv.push_back(traceText.c_str());
  }
  refrun::CommandOptions options;
  options.utf8 = true;
  options.explain = true;
  options.explanation.utf8 = true;
  if (maxSteps >= 0) options.limits.steps = static_cast<int64_t>(maxSteps);
  options.profile = profile != 0;
  options.profileFile = "/out/profile";
  options.profileCsv = true;
  options.openInput = [messages](const char* file) -> FILE* {
    FILE* source = std::fopen(file, "rb");
    if (!source) return nullptr;
    FILE* reader = refal::openUtf8Reader(source, true, "input", messages);
    if (!reader) std::fclose(source);
    return reader;
  };
  const refrun::ImageInMemory inMemory{gCompiled.image, gCompiled.name.c_str(),
                                       gCompiled.sourceMap.empty() ? nullptr : &gCompiled.sourceMap};
  const refrun::DriverOutcome outcome =
      refrun::runImage(inMemory, static_cast<int>(argv.size()), argv.data(), messages, options);
  std::fclose(messages);
  const std::string summary = std::to_string(static_cast<int>(outcome.completionCode)) + " " +
                              std::to_string(outcome.steps) + " " + (outcome.ran ? "1" : "0") + "\n";
  writeFile("/out/outcome", summary);
  return outcome.ran ? 1 : 0;
}

}  // extern "C"
