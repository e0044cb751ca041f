/*
 * Helpers for the tests: they run an image inside the process and run the command-line tools
 * through the shell. runImage writes the program's inputs into temporary files, points the machine
 * at them and at temporary protocol and diagnostics files, and reads those back after the run.
 * runIn runs a command inside a directory and collects its exit status, standard output and
 * standard error.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>

#include "driver/run.h"
#include "format/cp866.h"
#include "listing/listing.h"

namespace refrun::test {

namespace {

// The file is rewound so that the run reads it from the start. A temporary file goes away when it
// is closed.
FILE* fileWith(const std::string& contents) {
  FILE* f = std::tmpfile();
  if (!f) return nullptr;
  std::fwrite(contents.data(), 1, contents.size(), f);
  std::rewind(f);
  return f;
}

// The file is closed here, so a file given to drain must not be closed again.
std::string drain(FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

std::vector<uint8_t> assembleOrFail(std::string_view listing) {
  AssembledImage image = assemble(listing, "test");
  for (const auto& e : image.errors) ADD_FAILURE() << e.text();
  return image.bytes;
}

RunOutcome runImage(const std::vector<uint8_t>& image, const RunOptions& options) {
  RunOutcome out;
  out.machine = std::make_unique<Machine>();
  Machine& m = *out.machine;
  // With noInput both inputs are null. With noProtocol the protocol is null and out.protocol stays
  // empty.
  FILE* input = options.noInput ? nullptr : fileWith(options.input);
  FILE* input2 = options.noInput ? nullptr : fileWith(options.input2);
  FILE* protocol = options.noProtocol ? nullptr : std::tmpfile();
  FILE* diagnostics = std::tmpfile();
  RunSetup setup;
  setup.input = input;
  setup.protocol = protocol;
  setup.input2 = input2;
  setup.diagnostics = diagnostics;
  setup.trace = options.trace;
  setup.traceFrom = options.traceFrom;
  setup.limits = {options.stepLimit, options.instructionLimit, options.protocolLimit};
  setup.links = options.links;
  setup.backwardAlternativeLimit = options.backwardAlternativeLimit;
  setup.stepsBefore = options.stepsBefore;
  if (!runProgramImage(m, image, setup).ran) ADD_FAILURE() << "the image was refused";
  if (input) std::fclose(input);
  if (input2) std::fclose(input2);
  if (protocol) out.protocol = drain(protocol);
  out.diagnostics = drain(diagnostics);
  // drain has closed these files, so the machine that is kept in out is made to point at none of
  // them.
  m.input = m.input2 = m.protocol = nullptr;
  m.diagnostics = nullptr;
  out.completionCode = m.completionCode;
  out.stepCount = m.stepCount;
  return out;
}

RunOutcome runListing(std::string_view listing, const RunOptions& options) {
  return runImage(assembleOrFail(listing), options);
}

CompiledProgram compileOrFail(const std::string& source) {
  CompiledProgram p = compileSource(source, "test.ref");
  for (const CompileError& e : p.errors) ADD_FAILURE() << e.text() << "\n" << source;
  return p;
}

RunOutcome compileAndRun(const std::string& source, const RunOptions& options) {
  return runImage(compileOrFail(source).image, options);
}

std::string cp866(std::string_view utf8) { return cp866FromUtf8(utf8); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string makeTempDir() {
  char pattern[] = "/tmp/refrun-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) ADD_FAILURE() << "mkdtemp failed";
  return dir ? dir : "/tmp";
}

// The test's words come after the redirections, so a ">piped" among them takes standard output
// away from .stdout. Neither dir nor words is quoted. A command that did not exit normally gives
// status -1.
CommandResult runIn(const std::string& dir, const std::string& program, const std::string& words) {
  const std::string out = dir + "/.stdout";
  const std::string err = dir + "/.stderr";
  const std::string command =
      "cd " + dir + " && " + program + " >" + out + " 2>" + err + " </dev/null " + words;
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
}

// stat follows symbolic links, so a link whose target is missing counts as absent.
bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace refrun::test
