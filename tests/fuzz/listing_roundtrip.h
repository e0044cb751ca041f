// The round trip between listings and images, for the listing fuzzer and
// the fuzz regression test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace refrun::fuzz {

// Takes data two ways:
// - as listing text: when it assembles, the disassembly of its bytes must
//   assemble again, to the same bytes;
// - as image bytes (up to 32500 of them): their disassembly must assemble
//   to the same bytes.
// Returns what went wrong, empty when both held.
std::string checkListingRoundTrip(const uint8_t* data, size_t size);

}  // namespace refrun::fuzz
