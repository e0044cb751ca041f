// The sizes a program image has to fit: named once, for the machine, the
// driver, the tools and the compiler.
#pragma once

#include <cstdint>

namespace refrun {

// The program image: the program from offset 0, the ScratchArea after it
// and the ResultArea from programLength + 2000 to the end.
inline constexpr int32_t kImageSize = 32760;
inline constexpr int32_t kMaxProgramLength = 32500;
inline constexpr int32_t kScratchBeforeResult = 2000;

// Elements a step records: 0 to 99, so 99 that matching can name; and
// backtrack entries, the one the step's set-up pushes included.
inline constexpr int kElementSlots = 100;
inline constexpr int kMaxElement = kElementSlots - 1;
inline constexpr int kBacktrackSlots = 32;

}  // namespace refrun
