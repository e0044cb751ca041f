// Coverage-guided comparison of the two engines: each input (the format of
// random_image.h) runs on the checked engine alone and on the decoded form
// within a step budget, and any difference in what the runs leave aborts.
// Built only with clang (cmake -DREFRUN_FUZZ=ON); see scripts/fuzz.sh.
#include <cstdio>
#include <cstdlib>

#include "engine_compare.h"

namespace {

// What the inputs of this process ran, printed when it ends: how many were
// compared and how many of their steps the fast engine took.
int64_t inputs = 0, compared = 0, steps = 0, decodedSteps = 0;

void printTotals() {
  std::fprintf(stderr, "engines: %lld inputs, %lld compared; %lld steps, %lld of them on the decoded form\n",
               static_cast<long long>(inputs), static_cast<long long>(compared), static_cast<long long>(steps),
               static_cast<long long>(decodedSteps));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (inputs++ == 0) std::atexit(printTotals);
  const refrun::fuzz::FuzzInput in = refrun::fuzz::decodeFuzzInput(data, size);
  const refrun::fuzz::EngineComparison c = refrun::fuzz::compareEngines(in);
  compared += c.compared;
  steps += c.steps;
  decodedSteps += c.decodedSteps;
  if (!c.same) {
    std::fprintf(stderr, "the engines differ: %s\n", c.difference.c_str());
    std::abort();
  }
  return 0;
}
