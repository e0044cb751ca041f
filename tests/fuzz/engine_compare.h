// Runs one fuzz input (random_image.h) on the checked engine alone and on
// the decoded form, and compares everything a run leaves: protocol, the
// lines on the diagnostics stream, completion code, steps, the whole link
// store and the image. Only a step budget bounds the runs: an instruction
// budget would put every step on the checked engine.
#pragma once

#include <cstdint>
#include <string>

#include "random_image.h"

namespace refrun::fuzz {

struct EngineComparison {
  bool same = true;
  std::string difference;    // the first difference found, in words
  int64_t steps = 0;         // steps of the run
  int64_t decodedSteps = 0;  // of them, run on the decoded form
};

EngineComparison compareEngines(const FuzzInput& in, int64_t stepLimit = kFuzzStepLimit);

}  // namespace refrun::fuzz
