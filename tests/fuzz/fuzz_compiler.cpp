// Coverage-guided fuzzing of the compiler: each input is a source text,
// checked by checkCompiledSource (compiler_check.h). Built only with clang
// (cmake -DREFRUN_FUZZ=ON); see scripts/fuzz.sh.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "compiler_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto machine = std::make_unique<refrun::Machine>();
  const std::string problem = refrun::fuzz::checkCompiledSource(*machine, data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_compiler: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
