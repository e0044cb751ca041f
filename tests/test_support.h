// Running images and listings inside the test process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"
#include "core/machine.h"

// REFRUN_SANITIZED: built with AddressSanitizer, which reserves more
// address space and holds more memory than tests of memory limits allow.
#if defined(__SANITIZE_ADDRESS__)
#define REFRUN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REFRUN_SANITIZED 1
#endif
#endif

namespace refrun::test {

struct RunOptions {
  std::string input;         // contents of the input file
  std::string input2;        // contents of input file 2
  bool noInput = false;      // no input files named at all
  bool noProtocol = false;   // no protocol file named
  bool trace = false;        // tracing requested ...
  int64_t traceFrom = 1;     // ... from this step
  int32_t links = kOrdinaryLinks;  // ordinary links in the store
  int64_t stepLimit = -1;          // budgets, none by default
  int64_t instructionLimit = -1;
  int64_t backwardAlternativeLimit = int64_t{1} << 32;
  int64_t stepsBefore = 0;  // steps counted as done before the run starts
  int64_t protocolLimit = -1;
};

struct RunOutcome {
  std::unique_ptr<Machine> machine;  // the state as the run left it
  std::string protocol;
  std::string diagnostics;
  int completionCode = -1;
  int64_t stepCount = 0;
};

// Assembles a listing; a listing error fails the current test.
std::vector<uint8_t> assembleOrFail(std::string_view listing);

// Runs image bytes (loaded as the driver would) with the given files.
RunOutcome runImage(const std::vector<uint8_t>& image, const RunOptions& options = {});

// Assembles and runs a listing.
RunOutcome runListing(std::string_view listing, const RunOptions& options = {});

// Compiles a source named test.ref; a compile error fails the current test.
CompiledProgram compileOrFail(const std::string& source);

// Compiles and runs a source.
RunOutcome compileAndRun(const std::string& source, const RunOptions& options = {});

// UTF-8 text with Cyrillic letters turned into code page 866 bytes; other
// characters are kept as they are.
std::string cp866(std::string_view utf8);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view contents);

// A fresh empty directory for one test's files.
std::string makeTempDir();

// A command's exit status (-1 when it did not exit) and what it wrote on
// its standard output and error.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program words` through sh in dir with an empty standard input;
// its two output streams are kept in dir/.stdout and dir/.stderr. The
// words may redirect a stream elsewhere: their redirections come last.
CommandResult runIn(const std::string& dir, const std::string& program, const std::string& words);

bool fileExists(const std::string& path);

}  // namespace refrun::test
