#include "refal/run.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/command.h"
#include "refal/streams.h"

namespace refal {

void showDiagnostics(const std::vector<refrun::CompileError>& diagnostics, const refrun::SourceTextOf& textOf,
                     const Settings& settings) {
  refrun::printDiagnostics(stderr, diagnostics, textOf, settings.color);
  std::fflush(stderr);
}

namespace {

// Runs refrun's driver on the image (in memory, or the file `name`) with
// the files and options refal gives it.
refrun::DriverOutcome run(const refrun::ImageInMemory* inMemory, const std::string& name, const std::string& input,
                          const std::string& input2, const Settings& settings) {
  // The six parameters of refrun: what is not wanted reads as empty and
  // swallows what is written; a trace or the report needs all six (the
  // report alone is a trace from a step never reached).
  const std::string traceFrom = settings.trace ? std::to_string(settings.traceFrom) : std::to_string(INT64_MAX);
  std::vector<const char*> argv{"refal", name.c_str(), input.empty() ? "/dev/null" : input.c_str(), "-"};
  if (!input2.empty() || settings.trace || settings.report) {
    argv.push_back(input2.empty() ? "/dev/null" : input2.c_str());
  }
  if (settings.trace || settings.report) {
    argv.push_back("/dev/null");
    argv.push_back(traceFrom.c_str());
  }
  refrun::CommandOptions options = settings.run;
  options.utf8 = settings.utf8;
  options.explain = true;
  // The explanation quotes the program's characters in the terminal's
  // encoding, as the protocol shows them.
  options.explanation.utf8 = settings.utf8;
  if (settings.utf8) {
    FILE* messages = settings.messages;
    options.openInput = [messages](const char* file) -> FILE* {
      const bool standard = std::strcmp(file, "-") == 0;
      FILE* source = standard ? stdin : std::fopen(file, "r");
      if (!source) return nullptr;
      FILE* reader = openUtf8Reader(source, !standard, standard ? "standard input" : file, messages);
      if (!reader && !standard) std::fclose(source);
      return reader;
    };
  }
  const int argc = static_cast<int>(argv.size());
  const refrun::DriverOutcome outcome =
      inMemory ? refrun::runImage(*inMemory, argc, argv.data(), settings.messages, options)
               : refrun::runFiles(argc, argv.data(), settings.messages, options);
  std::fflush(stdout);
  return outcome;
}

}  // namespace

refrun::DriverOutcome runCompiled(const std::vector<uint8_t>& image, const std::string& sourceMap,
                                  const std::string& name, const std::string& input, const std::string& input2,
                                  const Settings& settings) {
  const refrun::ImageInMemory inMemory{image, name.c_str(), &sourceMap};
  return run(&inMemory, name, input, input2, settings);
}

refrun::DriverOutcome runImageFile(const std::string& path, const std::string& input, const std::string& input2,
                                   const Settings& settings) {
  return run(nullptr, path, input, input2, settings);
}

int exitStatus(const refrun::DriverOutcome& outcome) {
  if (!outcome.ran) return refrun::ExitCouldNotRun;
  if (outcome.outputFailed) return refrun::ExitOutputFailed;
  switch (outcome.completionCode) {
    case refrun::CompletedNormally: return refrun::ExitNormal;
    case refrun::StoppedAbnormally: return refrun::ExitAbnormal;
    case refrun::MemoryExhausted: return refrun::ExitNoMemory;
  }
  return refrun::ExitAbnormal;
}

}  // namespace refal
