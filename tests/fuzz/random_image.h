// Running arbitrary bytes as a program image, for the random-image test
// and the coverage-guided fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/machine.h"

namespace refrun::fuzz {

struct ImageRun {
  int completionCode;
  bool budgetExhausted;  // the step or instruction budget ended it
  bool diagnosed;  // a safety stop wrote its line
};

// Runs data as an image (its first byte made '0' or '1') in the given
// machine, which is reset first, with the input files holding a few short
// lines, tracing on, at most maxSteps steps and 1000 instructions a step
// on average. protocol and diagnostics
// may be null or any writable file.
ImageRun runRandomImage(Machine& m, const uint8_t* data, size_t size, int32_t links,
                        int64_t maxSteps, FILE* protocol, FILE* diagnostics);

}  // namespace refrun::fuzz
