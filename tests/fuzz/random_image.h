// Running arbitrary bytes as a program image, for the random-image test,
// the coverage-guided fuzzer and the fuzz regression test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/machine.h"

namespace refrun::fuzz {

struct ImageRun {
  int completionCode;
  bool budgetExhausted;  // the step or instruction budget ended it
  bool diagnosed;  // a safety stop wrote its line
};

// Runs data as an image (its first byte made '0' or '1') in the given
// machine, which is reset first, with the input files holding a few short
// lines, tracing on, at most maxSteps steps and 1000 instructions a step
// on average. protocol and diagnostics
// may be null or any writable file.
ImageRun runRandomImage(Machine& m, const uint8_t* data, size_t size, int32_t links,
                        int64_t maxSteps, FILE* protocol, FILE* diagnostics);

// One fuzz input holds a whole run: the image, both input files and the
// trace setting. Any bytes are a valid fuzz input; missing header bytes
// read as 0 and a section longer than what is left takes what is left.
//
//   byte 0     flags: bit 0 tracing requested, bit 1 input file named,
//              bit 2 input file 2 named, bit 3 protocol named, bit 4 a
//              larger store (below); the other bits are ignored
//   byte 1     the store: 0 the ordinary 32760 links (kLargerStore with
//              bit 4), n > 0 a small store of n links (at least 3)
//   bytes 2-3  first traced step, signed 16-bit little-endian
//   bytes 4-5  length of the input file, unsigned 16-bit little-endian
//   bytes 6-7  length of input file 2, likewise
//   then       the input file, input file 2, and the rest is the image
//              (at most 32500 bytes are loaded; its first byte is made
//              '0' or '1' by its lowest bit)
//
// A file that is not named is a null file (end of file, writes dropped).
struct FuzzInput {
  bool trace = false;
  int32_t traceFrom = 0;
  bool inputNamed = true;
  bool input2Named = true;
  bool protocolNamed = true;
  int32_t links = kOrdinaryLinks;  // 3 to 255, kOrdinaryLinks or kLargerStore
  std::vector<uint8_t> input;
  std::vector<uint8_t> input2;
  std::vector<uint8_t> image;
};

inline constexpr size_t kFuzzHeaderSize = 8;
// The larger store of a fuzz run: its link numbers go past 16 bits.
inline constexpr int32_t kLargerStore = 3 * kOrdinaryLinks;
// Budgets of a fuzz run.
inline constexpr int64_t kFuzzStepLimit = 1000;
inline constexpr int64_t kFuzzInstructionLimit = 50000;
// A run may write a long protocol (a trace of a large view field, step
// after step); past a megabyte no further step starts.
inline constexpr int64_t kFuzzProtocolLimit = 1 << 20;

// A read-only file over a stretch of memory (unlike fmemopen it also takes
// an empty stretch); the reader must outlive the file.
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t at;
};
FILE* openMemoryReader(MemoryReader& r);

// The image as a run loads it: at most the largest program, its first byte
// made '0' or '1' by its lowest bit (an empty one is the image '0').
std::vector<uint8_t> runnableImage(const uint8_t* data, size_t size);

FuzzInput decodeFuzzInput(const uint8_t* data, size_t size);
std::vector<uint8_t> encodeFuzzInput(const FuzzInput& in);

// Runs one fuzz input in m (reset first) within the fuzz budgets. The
// protocol goes to a sink that only counts bytes; the reason of a safety
// stop goes to diagnostics when it is not null.
ImageRun runFuzzInput(Machine& m, const uint8_t* data, size_t size, FILE* diagnostics);

}  // namespace refrun::fuzz
