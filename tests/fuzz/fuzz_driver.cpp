// Coverage-guided fuzzing of whole runs through the driver: files, the
// protocol, the result file and images up to the largest program. The
// input format is in driver_input.h. Built only with clang
// (cmake -DREFRUN_FUZZ=ON); see scripts/fuzz.sh.
#include <cstdlib>

#include "driver_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const refrun::DriverOutcome outcome = refrun::fuzz::runDriverInput(data, size, nullptr);
  if (!refrun::fuzz::driverRunIsSound(outcome)) std::abort();
  return 0;
}
