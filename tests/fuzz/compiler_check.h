// The check the compiler fuzzer makes of each source text, shared with the
// regression test that replays its findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/machine.h"

namespace refrun::fuzz {

// Compiles the bytes as a source text. When the compiler reports errors,
// each must have a position and no image may come with them; when it
// compiles, the listing it shows must assemble to the very image, and the
// image must run in m (within step and instruction budgets) without any
// stop that only malformed code can reach. Returns what went wrong, or an
// empty string.
std::string checkCompiledSource(Machine& m, const uint8_t* data, size_t size);

}  // namespace refrun::fuzz
