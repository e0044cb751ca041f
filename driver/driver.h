// The run driver: the whole life of one run, from the command line to the
// result file.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "driver/explain.h"
#include "driver/run.h"

namespace refrun {

// Runs refrun with the parameters argv[1] .. argv[argc-1]: program image,
// input, protocol, input 2, result file, first traced step. Problems that
// keep the run from starting, and stops made by safety checks, are
// reported on diagnostics. Always returns 0, the process exit status.
int runDriver(int argc, const char* const* argv, FILE* diagnostics = stderr);

// A run made in place of runProgramImage by a layer above the driver (the
// debugger, the call traces): the machine, the image, the setup of the run
// and the source map when one was read (else null).
using RunWatcher =
    std::function<DriverOutcome(Machine& m, std::span<const uint8_t> image, const RunSetup& setup, const SourceMap* map)>;

// What refrun's options add around a run (all off: the run as the six
// parameters alone make it).
struct CommandOptions {
  RunLimits limits;
  int32_t links = kOrdinaryLinks;  // ordinary links in the store
  bool utf8 = false;     // the protocol in UTF-8 rather than code page 866
  bool explain = false;  // an abnormal end explained in the program's terms ...
  ExplainOptions explanation;  // ... so (the encoding of its calls among others)
  bool profile = false;  // a table of the steps by function after the run
  const char* profileFile = nullptr;  // where it goes; null: diagnostics
  bool profileCsv = false;
  const char* mapFile = nullptr;  // the source map; null: IMAGE.map if any
  // The flag of driver/signals.h when the run is to stop on a signal.
  const volatile std::sig_atomic_t* interrupt = nullptr;
  // Opens an input file by its parameter ("-" included) in place of
  // fopen; the driver closes what it gives unless it is stdin. Empty:
  // fopen, and stdin for "-".
  std::function<FILE*(const char* name)> openInput;
  // Makes the run in place of runProgramImage when set (the source map is
  // read before it then).
  RunWatcher watch;
};

// An image held in memory rather than read from a program file: its
// bytes, the name messages give it, and the text of its source map (null
// when there is none).
struct ImageInMemory {
  std::span<const uint8_t> bytes;
  const char* name = "";
  const std::string* sourceMap = nullptr;
};

// runDriver with what the options add, telling how the run went. A
// parameter "-" names standard input (input files) or standard output
// (protocol, result file).
DriverOutcome runFiles(int argc, const char* const* argv, FILE* diagnostics,
                       const CommandOptions& options = {});

// runFiles with the image given in memory: argv[1] is not read, the other
// parameters are runFiles's; the source map, for explanations and the
// profile, is the image's own.
DriverOutcome runImage(const ImageInMemory& image, int argc, const char* const* argv, FILE* diagnostics,
                       const CommandOptions& options = {});

}  // namespace refrun
