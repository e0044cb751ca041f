// Coverage-guided comparison of the two engines: each input (the format of
// random_image.h) runs on the checked engine alone and on the decoded form
// within a step budget, and any difference in what the runs leave aborts.
// Built only with clang (cmake -DREFRUN_FUZZ=ON); see scripts/fuzz.sh.
#include <cstdio>
#include <cstdlib>

#include "engine_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const refrun::fuzz::FuzzInput in = refrun::fuzz::decodeFuzzInput(data, size);
  const refrun::fuzz::EngineComparison c = refrun::fuzz::compareEngines(in);
  if (!c.same) {
    std::fprintf(stderr, "the engines differ: %s\n", c.difference.c_str());
    std::abort();
  }
  return 0;
}
