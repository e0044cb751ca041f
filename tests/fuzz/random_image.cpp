/*
 * Turns fuzz bytes into runs of the machine. runData normalises the image with runnableImage, runs
 * it through runProgramImage and returns how the run ended. runRandomImage supplies two fixed
 * in-memory input files and traces every step. runFuzzInput decodes a header with decodeFuzzInput
 * that chooses the files, the trace, the store and the image; its files are in-memory readers and
 * a write-discarding sink made with fopencookie. encodeFuzzInput writes the same header format and
 * is the inverse of decodeFuzzInput for the values FuzzInput documents.
 */
#include "random_image.h"

#include <algorithm>
#include <cstring>

#include "driver/run.h"

namespace refrun::fuzz {

namespace {

// Runs data as an image, its first byte made '0' or '1' by its lowest bit
// (an empty one is the image '0'), and reports how it ended. The reason of
// a safety stop goes to diagnostics when it is not null.
ImageRun runData(Machine& m, const uint8_t* data, size_t size, RunSetup setup, FILE* diagnostics) {
  const std::vector<uint8_t> image = runnableImage(data, size);
  // The driver's own diagnostics are switched off; the abort reason is printed here instead, and
  // only when the outcome was diagnosed.
  setup.diagnostics = nullptr;
  // Every run gets a store of at least three links, whatever the caller asked for.
  setup.links = std::max(setup.links, 3);
  const DriverOutcome outcome = runProgramImage(m, image, setup);
  if (outcome.diagnosed && diagnostics) std::fprintf(diagnostics, "%s\n", m.abortReason);
  // Both callers close these files after this returns, so the machine is cleared of pointers to
  // them first.
  m.input = m.input2 = m.protocol = nullptr;
  return {m.completionCode, m.budgetExhausted, outcome.diagnosed};
}

ssize_t readMemory(void* cookie, char* buf, size_t size) {
  auto* r = static_cast<MemoryReader*>(cookie);
  // When the data is used up, n is 0; a cookie read returning 0 signals end of file.
  const size_t n = std::min(size, r->size - r->at);
  if (n) std::memcpy(buf, r->data + r->at, n);
  r->at += n;
  return static_cast<ssize_t>(n);
}


// A protocol that drops what is written to it, so that a long trace costs
// no memory.
ssize_t dropWrite(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }

FILE* openSink() {
  cookie_io_functions_t io = {};
  io.write = dropWrite;
  return fopencookie(nullptr, "w", io);
}

// Bytes past the end read as 0. For example, with size 3 and at 2, lo is data[2] and hi is 0.
uint16_t u16(const uint8_t* data, size_t size, size_t at) {
  const unsigned lo = at < size ? data[at] : 0;
  const unsigned hi = at + 1 < size ? data[at + 1] : 0;
  return static_cast<uint16_t>(lo | hi << 8);
}

}  // namespace

// The cookie is r itself, so r must stay alive until the FILE is closed.
FILE* openMemoryReader(MemoryReader& r) {
  cookie_io_functions_t io = {};
  io.read = readMemory;
  return fopencookie(&r, "r", io);
}

std::vector<uint8_t> runnableImage(const uint8_t* data, size_t size) {
  // Examples: empty data becomes {0} and then '0'; a first byte of 0x37 (odd) becomes '1'.
  std::vector<uint8_t> image(data, data + std::min(size, static_cast<size_t>(kMaxProgramLength)));
  if (image.empty()) image.push_back(0);
  image[0] = (image[0] & 1) ? '1' : '0';
  return image;
}

ImageRun runRandomImage(Machine& m, const uint8_t* data, size_t size, int32_t links,
                        int64_t maxSteps, FILE* protocol, FILE* diagnostics) {
  // Both files read this one static buffer independently. The length excludes the terminating NUL.
  static char lines[] = "ab\ncd\r\n\n\xC8z\x1Aq\nlast";
  FILE* input = fmemopen(lines, sizeof lines - 1, "r");
  FILE* input2 = fmemopen(lines, sizeof lines - 1, "r");
  RunSetup setup;
  setup.input = input;
  setup.input2 = input2;
  setup.protocol = protocol;
  setup.trace = true;
  setup.traceFrom = 0;
  setup.links = links;
  // The instruction budget is 1000 times the step budget, which gives 1000 instructions a step on
  // average.
  setup.limits = {maxSteps, 1000 * maxSteps, kFuzzProtocolLimit};
  const ImageRun run = runData(m, data, size, setup, diagnostics);
  // fmemopen may return null, and then the run sees a null input file, so only opened files are
  // closed.
  if (input) std::fclose(input);
  if (input2) std::fclose(input2);
  return run;
}

FuzzInput decodeFuzzInput(const uint8_t* data, size_t size) {
  FuzzInput in;
  const uint8_t flags = size > 0 ? data[0] : 0;
  in.trace = flags & 1;
  in.inputNamed = flags & 2;
  in.input2Named = flags & 4;
  in.protocolNamed = flags & 8;
  const uint8_t links = size > 1 ? data[1] : 0;
  // A nonzero byte n gives max(n, 3), so 1 becomes 3. A zero byte picks kLargerStore when flag bit
  // 4 is set, otherwise kOrdinaryLinks.
  in.links = links != 0 ? std::max<int32_t>(links, 3) : (flags & 16) ? kLargerStore : kOrdinaryLinks;
  // The 16-bit value is reinterpreted as signed: bytes 0xD4 0xFE give 0xFED4, which is -300.
  in.traceFrom = static_cast<int16_t>(u16(data, size, 2));
  // A header shorter than 8 bytes leaves at equal to size, so every section comes out empty.
  size_t at = std::min(size, kFuzzHeaderSize);
  auto take = [&](size_t length, std::vector<uint8_t>& into) {
    // A claimed length is clipped to what is left. For example, 0x0102 claimed with 3 bytes
    // remaining takes 3.
    length = std::min(length, size - at);
    into.assign(data + at, data + at + length);
    at += length;
  };
  take(u16(data, size, 4), in.input);
  take(u16(data, size, 6), in.input2);
  take(size - at, in.image);
  return in;
}

std::vector<uint8_t> encodeFuzzInput(const FuzzInput& in) {
  const auto length = [](const std::vector<uint8_t>& v) {
    return static_cast<uint16_t>(std::min<size_t>(v.size(), 0xFFFF));
  };
  const uint16_t traceFrom = static_cast<uint16_t>(std::clamp<int32_t>(in.traceFrom, -32768, 32767));
  const uint16_t l1 = length(in.input);
  const uint16_t l2 = length(in.input2);
  // In byte 1, a store of 256 links or more is written as 0, and the decoder then picks the store
  // from bit 4. Counts below 3 are written as 3, so only 3..255, kOrdinaryLinks and kLargerStore
  // come back unchanged.
  std::vector<uint8_t> out = {
      static_cast<uint8_t>((in.trace ? 1 : 0) | (in.inputNamed ? 2 : 0) | (in.input2Named ? 4 : 0) |
                           (in.protocolNamed ? 8 : 0) | (in.links > kOrdinaryLinks ? 16 : 0)),
      static_cast<uint8_t>(in.links >= 256 ? 0 : std::max(in.links, 3)),
      static_cast<uint8_t>(traceFrom & 0xFF), static_cast<uint8_t>(traceFrom >> 8),
      static_cast<uint8_t>(l1 & 0xFF), static_cast<uint8_t>(l1 >> 8),
      static_cast<uint8_t>(l2 & 0xFF), static_cast<uint8_t>(l2 >> 8)};
  out.insert(out.end(), in.input.begin(), in.input.begin() + l1);
  out.insert(out.end(), in.input2.begin(), in.input2.begin() + l2);
  out.insert(out.end(), in.image.begin(), in.image.end());
  return out;
}

ImageRun runFuzzInput(Machine& m, const uint8_t* data, size_t size, FILE* diagnostics) {
  const FuzzInput in = decodeFuzzInput(data, size);
  // These readers live on this frame until the files over them are closed below.
  MemoryReader r1{in.input.data(), in.input.size(), 0};
  MemoryReader r2{in.input2.data(), in.input2.size(), 0};
  RunSetup setup;
  setup.input = in.inputNamed ? openMemoryReader(r1) : nullptr;
  setup.input2 = in.input2Named ? openMemoryReader(r2) : nullptr;
  setup.protocol = in.protocolNamed ? openSink() : nullptr;
  setup.trace = in.trace;
  setup.traceFrom = in.traceFrom;
  setup.links = in.links;
  setup.limits = {kFuzzStepLimit, kFuzzInstructionLimit, kFuzzProtocolLimit};
  const ImageRun run = runData(m, in.image.data(), in.image.size(), setup, diagnostics);
  if (setup.input) std::fclose(setup.input);
  if (setup.input2) std::fclose(setup.input2);
  if (setup.protocol) std::fclose(setup.protocol);
  return run;
}

}  // namespace refrun::fuzz
