// Coverage-guided fuzzing of whole runs: every input is a program image.
// Built only with clang (cmake -DREFRUN_FUZZ=ON); see scripts/fuzz.sh.
#include <cstdio>
#include <memory>

#include "random_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto machine = std::make_unique<refrun::Machine>();
  static FILE* sink = std::fopen("/dev/null", "w");
  // A small store now and then, so that exhausting it is reached too.
  const int32_t links = size > 1 && (data[size - 1] & 3) == 0 ? 200 : refrun::kOrdinaryLinks;
  refrun::fuzz::runRandomImage(*machine, data, size, links, 300, sink, nullptr);
  return 0;
}
