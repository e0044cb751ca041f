#include "driver/utf8_stream.h"

#include <cstdint>
#include <cstring>

namespace refrun {

namespace {

// The Unicode code points of code page 866, bytes 128 to 255.
constexpr uint16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

struct Writer {
  FILE* target;
  bool live;  // the target is flushed after each write
};

ssize_t writeUtf8(void* cookie, const char* data, size_t size) {
  const Writer& writer = *static_cast<Writer*>(cookie);
  FILE* target = writer.target;
  char out[3 * 256];
  for (size_t done = 0; done < size;) {
    size_t n = 0;
    for (; done < size && n + 3 <= sizeof out; ++done) {
      const uint8_t byte = static_cast<uint8_t>(data[done]);
      if (byte < 0x80) {
        out[n++] = static_cast<char>(byte);
        continue;
      }
      const unsigned code = cp866CodePoint(byte);
      if (code < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (code >> 6));
      } else {
        out[n++] = static_cast<char>(0xE0 | (code >> 12));
        out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      }
      out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    if (std::fwrite(out, 1, n, target) != n) return -1;
  }
  if (writer.live && std::fflush(target) != 0) return -1;
  return static_cast<ssize_t>(size);
}

int closeUtf8(void* cookie) {
  Writer* writer = static_cast<Writer*>(cookie);
  const int result = std::fflush(writer->target) == 0 ? 0 : -1;
  delete writer;
  return result;
}

}  // namespace

unsigned cp866CodePoint(uint8_t byte) { return byte < 0x80 ? byte : kCp866High[byte - 0x80]; }

int cp866Byte(unsigned codePoint) {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  for (int i = 0; i < 128; ++i) {
    if (kCp866High[i] == codePoint) return 0x80 + i;
  }
  return -1;
}

FILE* openUtf8Writer(FILE* target, bool live) {
  cookie_io_functions_t io = {};
  io.write = writeUtf8;
  io.close = closeUtf8;
  Writer* writer = new Writer{target, live};
  FILE* stream = fopencookie(writer, "w", io);
  if (!stream) {
    delete writer;
    return nullptr;
  }
  // Line by line: each line reaches the target, and through it the
  // terminal, as soon as it is complete.
  if (live) std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  return stream;
}

}  // namespace refrun
