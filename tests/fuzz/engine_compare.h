// Runs one fuzz input (random_image.h) on the checked engine alone and on
// the decoded form, and compares everything a run leaves: protocol, the
// lines on the diagnostics stream, completion code, steps, the whole link
// store, the image and where each call was written (Machine::callOrigin).
// A step budget bounds both runs. The checked run
// also has an instruction budget (a run that counts its instructions never
// uses the fast engine, so it cannot have one): a search that does not end
// within it, such as open variables backtracking over each other for hours,
// is not compared.
#pragma once

#include <cstdint>
#include <string>

#include "random_image.h"

namespace refrun::fuzz {

struct EngineComparison {
  bool compared = true;      // false: the checked run used up its instructions
  bool same = true;
  std::string difference;    // the first difference found, in words
  int64_t steps = 0;         // steps of the run
  int64_t decodedSteps = 0;  // of them, run on the decoded form
};

// Instructions the checked run may take.
inline constexpr int64_t kCompareInstructionLimit = 10'000'000;

EngineComparison compareEngines(const FuzzInput& in, int64_t stepLimit = kFuzzStepLimit);

}  // namespace refrun::fuzz
