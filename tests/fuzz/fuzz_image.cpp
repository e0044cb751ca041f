// Coverage-guided fuzzing of whole runs. One input holds the image, both
// input files and the trace setting (the format is in random_image.h); it
// runs in process within a step and an instruction budget. Any run must end
// in one of the three ways, a safety stop or a used-up budget always as an
// abnormal stop; anything else aborts, and so does every error the
// sanitizers see. Built only with clang (cmake -DREFRUN_FUZZ=ON); see
// scripts/fuzz.sh.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "random_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto machine = std::make_unique<refrun::Machine>();
  const refrun::fuzz::ImageRun run = refrun::fuzz::runFuzzInput(*machine, data, size, nullptr);
  const bool ended = run.completionCode >= 0 && run.completionCode <= 2;
  const bool abnormal = run.completionCode == 1;
  if (!ended || (run.diagnosed && !abnormal) || (run.budgetExhausted && !(abnormal && run.diagnosed))) {
    std::fprintf(stderr, "run ended with cc=%d, budget used up %d, diagnosed %d: %s\n",
                 run.completionCode, run.budgetExhausted, run.diagnosed, machine->abortReason);
    std::abort();
  }
  return 0;
}
