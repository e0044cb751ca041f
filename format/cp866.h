// Code page 866: the encoding of the characters of a program image, of the
// protocol and of what the built-ins read and print. This is the one table
// of the code page and its conversions to and from UTF-8, for the compiler
// (sources are UTF-8), refrun's --utf8, refal and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace refrun {

// The Unicode code point of a code page 866 byte (bytes 0-127 are ASCII).
unsigned cp866CodePoint(uint8_t byte);

// The code page 866 byte of a Unicode code point, or -1 when the code page
// has no such character.
int cp866Byte(unsigned codePoint);

// Writes the UTF-8 of a code page 866 byte into out (one to three bytes)
// and returns how many it wrote.
inline int cp866ToUtf8(uint8_t byte, char* out) {
  if (byte < 0x80) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  const unsigned code = cp866CodePoint(byte);
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (code >> 12));
  out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

// The character of the well-formed UTF-8 sequence text starts with: its
// code point in code and its length returned, or 0 when the bytes are no
// such sequence (cut short, an overlong form, a surrogate, past U+10FFFF).
size_t decodeUtf8(std::string_view text, unsigned& code);

// UTF-8 text with every character that code page 866 has, beyond ASCII,
// turned into its byte; every other byte is kept as it is.
std::string cp866FromUtf8(std::string_view utf8);

}  // namespace refrun
