// Coverage-guided fuzzing of the assembler and the disassembler. Each
// input is tried both ways round (see listing_roundtrip.h): as listing text,
// and as image bytes to be disassembled. A listing or image that does not
// come back as the same bytes aborts. Built only with clang
// (cmake -DREFRUN_FUZZ=ON); see scripts/fuzz.sh.
#include <cstdio>
#include <cstdlib>

#include "listing_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = refrun::fuzz::checkListingRoundTrip(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
