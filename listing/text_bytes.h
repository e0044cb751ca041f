// Bytes as text and text as bytes, shared by the listing tools and the
// compiler: quoted literals, hexadecimal figures and the little-endian
// operands of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/instructions.h"

namespace refrun {

enum class ControlNames {
  Hex,    // every byte outside printable ASCII as \xHH
  Short,  // newline, tab and carriage return as \n \t \r, the rest as \xHH
};

// The bytes as a literal between two `quote` characters, as the listing
// reads it back: the quote and the backslash escaped, printable ASCII as it
// is, every other byte escaped.
std::string quoted(std::string_view bytes, char quote = '"', ControlNames controls = ControlNames::Hex);

// The value of a hexadecimal digit, or -1 when c is none.
int hexDigitValue(char c);

// Upper-case hexadecimal: at least two digits, or at least four.
std::string hex2(unsigned v);
std::string hex4(size_t v);

// Operands as the image holds them, at offset at (readS8, readS16).
inline int8_t s8(const uint8_t* b, size_t at) { return readS8(b + at); }
inline int16_t s16(const uint8_t* b, size_t at) { return readS16(b + at); }
inline void putWord(uint8_t* at, int64_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
inline void appendWord(std::vector<uint8_t>& out, int64_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace refrun
