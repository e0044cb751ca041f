/*
 * Checks that fuzz data survives a round trip between listings and image bytes. backToBytes
 * disassembles a byte vector, assembles that text again and compares the result with the original
 * bytes, returning a message or an empty string. checkListingRoundTrip first reads the data as a
 * listing and, when it assembles, checks its bytes. It then checks the data as raw bytes when they
 * fit in kMaxProgramLength.
 */
#include "listing_roundtrip.h"

#include <string_view>
#include <vector>

#include "core/machine.h"
#include "listing/listing.h"

namespace refrun::fuzz {

namespace {

// The disassembly of bytes must assemble to the same bytes; what went
// wrong otherwise.
std::string backToBytes(const std::vector<uint8_t>& bytes, const char* what) {
  const std::string text = disassemble(bytes);
  const AssembledImage again = assemble(text, "disassembly");
  // On failure only the first assembler error is reported, followed by the whole listing so the
  // failing text can be seen.
  if (!again.ok()) {
    return std::string("the disassembly of ") + what + " does not assemble: " +
           again.errors.front().text() + "\n" + text;
  }
  if (again.bytes != bytes) {
    return std::string("the disassembly of ") + what + " assembles to other bytes\n" + text;
  }
  return {};
}

}  // namespace

std::string checkListingRoundTrip(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const AssembledImage image = assemble(text, "input");
  if (image.ok()) {
    std::string problem = backToBytes(image.bytes, "an assembled listing");
    // A failure on the assembled listing returns at once; the raw-bytes check runs only when the
    // listing either passed or did not assemble.
    if (!problem.empty()) return problem;
  }
  // Data longer than kMaxProgramLength is not checked as raw bytes, so data that is too long and
  // also fails to assemble checks nothing.
  if (size <= static_cast<size_t>(kMaxProgramLength)) {
    return backToBytes(std::vector<uint8_t>(data, data + size), "raw bytes");
  }
  return {};
}

}  // namespace refrun::fuzz
