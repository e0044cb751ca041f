// Running a fuzz input through the whole driver: the image and both input
// files are written to files, and refrun's own command line runs them with
// the protocol and the result file named, as a host program would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "driver/driver.h"

namespace refrun::fuzz {

// The input has the format of the image fuzzer (random_image.h), with two
// more uses of the flags byte:
//   bits 4-6   n > 0: only the first n parameters are given (1 to 5);
//              0: all six
//   bit 7      the image's first byte is kept as it is; otherwise it is
//              made '0' or '1' by its lowest bit, so that most runs start
// Images up to the largest program (and past it) are accepted. The files
// live in a directory of this process, made at the first call. The run has
// a step and an instruction budget.
DriverOutcome runDriverInput(const uint8_t* data, size_t size, FILE* diagnostics);

// The checks every run must pass: when it ran, it ended in one of its three
// ways, and a diagnosed stop is an abnormal stop. Prints what went wrong.
bool driverRunIsSound(const DriverOutcome& outcome);

}  // namespace refrun::fuzz
