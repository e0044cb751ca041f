/*
 * Runs a decoded fuzz input through refrun's command line. The image and both input files are
 * written into one temporary directory of this process, which every call reuses and overwrites.
 * The flags byte picks how many of the six parameters are passed, and the run gets the fuzz step,
 * instruction and protocol limits. driverRunIsSound then checks the outcome.
 */
#include "driver_input.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "random_image.h"

namespace refrun::fuzz {

namespace {

// The static lambda runs mkdtemp once per process; without a directory no run can go ahead, so
// failure aborts.
const std::string& workDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/refrun-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) {
      std::perror("mkdtemp");
      std::abort();
    }
    return std::string(made);
  }();
  return dir;
}

void writeAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::abort();
  }
  // An empty buffer still leaves an empty file, since "wb" truncates.
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

DriverOutcome runDriverInput(const uint8_t* data, size_t size, FILE* diagnostics) {
  FuzzInput in = decodeFuzzInput(data, size);
  // The flags come from the raw first byte, or 0 for an empty input.
  const uint8_t flags = size > 0 ? data[0] : 0;
  // With bit 7 clear, a first byte of 0x35 (lowest bit 1) becomes '1', and 0x34 becomes '0'.
  if (!(flags & 0x80) && !in.image.empty()) in.image[0] = (in.image[0] & 1) ? '1' : '0';
  const std::string& dir = workDir();
  const std::string image = dir + "/image", input = dir + "/in", protocol = dir + "/prot",
                    input2 = dir + "/in2", result = dir + "/res";
  writeAll(image, in.image.data(), in.image.size());
  writeAll(input, in.input.data(), in.input.size());
  writeAll(input2, in.input2.data(), in.input2.size());
  const std::string trace = std::to_string(in.traceFrom);
  const char* argv[] = {"refrun", image.c_str(), input.c_str(), protocol.c_str(),
                        input2.c_str(), result.c_str(), trace.c_str()};
  const int given = (flags >> 4) & 7;
  // Example: flags 0x30 give given 3, so argc is 4 (refrun, image, in, prot); given 0, 6 or 7
  // passes all six.
  const int params = given >= 1 && given <= 5 ? given : 6;
  CommandOptions options;
  options.limits.steps = kFuzzStepLimit;
  options.limits.instructions = kFuzzInstructionLimit;
  options.limits.protocolBytes = kFuzzProtocolLimit;
  return runFiles(params + 1, argv, diagnostics, options);
}

bool driverRunIsSound(const DriverOutcome& outcome) {
  // A run that did not start has no ending to check.
  if (!outcome.ran) return true;
  const int cc = outcome.completionCode;
  if (cc < 0 || cc > 2 || (outcome.diagnosed && cc != 1)) {
    std::fprintf(stderr, "run ended with cc=%d, diagnosed %d\n", cc, outcome.diagnosed);
    return false;
  }
  return true;
}

}  // namespace refrun::fuzz
