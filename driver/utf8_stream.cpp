#include "driver/utf8_stream.h"

#include <cstdint>
#include <cstring>

#include "format/cp866.h"

namespace refrun {

namespace {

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
      n += static_cast<size_t>(cp866ToUtf8(static_cast<uint8_t>(data[done]), out + n));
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
