/*
 * Turns bytes into listing text and back: quoted literals written so that the listing lexer reads
 * them back unchanged, and the hexadecimal digits and figures that escapes and offsets use.
 */
#include "listing/text_bytes.h"

#include <cstdio>

namespace refrun {

std::string quoted(std::string_view bytes, char quote, ControlNames controls) {
  std::string s(1, quote);
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    // The quote and the backslash are tested before the printable range, so each gains a backslash
    // even though it is printable.
    if (c == static_cast<uint8_t>(quote) || c == '\\') {
      s += '\\';
      s += ch;
    } else if (c >= 0x20 && c <= 0x7E) {
      s += ch;
    } else if (controls == ControlNames::Short && c == '\n') {
      s += "\\n";
    } else if (controls == ControlNames::Short && c == '\t') {
      s += "\\t";
    } else if (controls == ControlNames::Short && c == '\r') {
      s += "\\r";
    } else {
      // hex2 pads to two digits, so byte 7 becomes \x07, the exact two digits readEscape requires.
      s += "\\x" + hex2(c);
    }
  }
  return s + quote;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex2(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

std::string hex4(size_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04zX", v);
  return buf;
}

}  // namespace refrun
