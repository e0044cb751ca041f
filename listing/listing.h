// The readable text form of program images: an assembler from listings to
// image bytes and a disassembler from image bytes back to a listing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace refrun {

struct ListingError {
  std::string file;
  int line = 0;
  int column = 1;  // in characters from 1: where the token at fault starts
  std::string message;
  // "file:line:column: error: message", as refcomp reports its errors
  std::string text() const;
};

struct AssembledImage {
  std::vector<uint8_t> bytes;
  std::vector<ListingError> errors;
  // When asked for: the image offset where the bytes of each line of the
  // listing start, lineOffsets[n - 1] for line n (for a line without an
  // instruction, the offset of whatever follows). Empty when there are
  // errors.
  std::vector<uint32_t> lineOffsets;
  bool ok() const { return errors.empty(); }
};

// Assembles a listing. fileName is used in error messages only. With
// `lineOffsets` the image comes with the offset of every listing line (a
// listing of any length is read, so that costs memory only when asked for).
AssembledImage assemble(std::string_view listing, std::string_view fileName = "<listing>", bool lineOffsets = false);

// Disassembles image bytes into a listing that assembles back to exactly
// the same bytes.
std::string disassemble(const uint8_t* bytes, size_t size);
// The same listing handed to `write` in pieces of some 64 KiB as it is
// made, so that it is never held whole.
void disassemble(const uint8_t* bytes, size_t size, const std::function<void(std::string_view)>& write);
inline std::string disassemble(const std::vector<uint8_t>& bytes) {
  return disassemble(bytes.data(), bytes.size());
}

}  // namespace refrun
