#include "driver/driver.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/engine.h"
#include "core/machine.h"

namespace refrun {

namespace {

// "\nошибка вывода" in code page 866.
constexpr char kOutputError[] = "\n\xAE\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xA2\xAE\xA4\xA0";

void say(FILE* diagnostics, const char* what, const char* name) {
  if (!diagnostics) return;
  if (name) {
    std::fprintf(diagnostics, "refrun: %s: %s\n", what, name);
  } else {
    std::fprintf(diagnostics, "refrun: %s\n", what);
  }
}

// The first traced step, read like "%ld": leading blanks, a sign and
// digits; text that does not begin with a number gives 0.
int32_t parseTraceStep(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text) return 0;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Loads the program file byte by byte. False (with a diagnostic) when it
// cannot be opened or holds more than the largest program.
bool loadProgramFile(Machine& m, const char* name, FILE* diagnostics) {
  FILE* f = std::fopen(name, "rb");
  if (!f) {
    say(diagnostics, "cannot open program file", name);
    return false;
  }
  m.programBase = m.programLength;
  // One byte more than the largest program tells a file that is too long.
  const size_t read = std::fread(m.image.bytes, 1, kMaxProgramLength + 1, f);
  m.programLength = static_cast<int32_t>(read);
  // The ScratchArea, the ResultArea and the guard behind the image start
  // as zero bytes.
  std::memset(m.image.bytes + read, 0, sizeof m.image.bytes - read);
  if (m.programLength > kMaxProgramLength) {
    std::fclose(f);
    say(diagnostics, "program file is longer than 32500 bytes", name);
    return false;
  }
  std::fclose(f);
  return true;
}

// Writes the first `length` bytes of the ResultArea. False when a write,
// the open or the close failed, or the length runs past the area.
bool writeResultFile(Machine& m, const char* name, FILE* diagnostics) {
  const LinkNo first = m.store[ViewFieldHead].next;
  const int32_t length = first == ViewFieldHead ? 0 : m.store[first].info;
  FILE* f = std::fopen(name, "wb");
  if (!f) {
    say(diagnostics, "cannot open result file", name);
    return false;
  }
  const int32_t available = m.resultAreaSize();
  const int32_t count = length < 0 ? 0 : (length > available ? available : length);
  const uint8_t* area = m.image.bytes + m.resultAreaStart();
  bool ok = std::fwrite(area, 1, static_cast<size_t>(count), f) == static_cast<size_t>(count);
  if (ok && length > available) {
    say(diagnostics, "result length runs past the end of the result area", nullptr);
    ok = false;
  }
  if (std::fclose(f) != 0 && ok) {
    say(diagnostics, "cannot write result file", name);
    ok = false;
  }
  return ok;
}

}  // namespace

int runDriver(int argc, const char* const* argv, FILE* diagnostics) {
  const int params = argc - 1;
  // Not zeroed as a whole: the link store is built by createLinkStore and
  // the image by loadProgramFile, and every other field has its own
  // initial value.
  auto machine = std::make_unique_for_overwrite<Machine>();
  Machine& m = *machine;
  if (m.createLinkStore(kOrdinaryLinks) != 0) {
    say(diagnostics, "cannot allocate the link store", nullptr);
    return 0;
  }
  m.diagnostics = diagnostics;
  if (params < 1) return 0;
  if (!loadProgramFile(m, argv[1], diagnostics)) return 0;
  if (m.image.bytes[0] != '0' && m.image.bytes[0] != '1') {
    say(diagnostics, "program image does not begin with '0' or '1'", argv[1]);
    return 0;
  }

  FILE* input = nullptr;
  FILE* protocol = nullptr;
  FILE* input2 = nullptr;
  auto closeAll = [&] {
    if (input) std::fclose(input);
    if (input2) std::fclose(input2);
    if (protocol) std::fclose(protocol);
  };
  if (params >= 2 && !(input = std::fopen(argv[2], "r"))) {
    say(diagnostics, "cannot open input file", argv[2]);
    return 0;
  }
  if (params >= 3 && !(protocol = std::fopen(argv[3], "w"))) {
    say(diagnostics, "cannot open protocol file", argv[3]);
    closeAll();
    return 0;
  }
  if (params >= 4 && !(input2 = std::fopen(argv[4], "r"))) {
    say(diagnostics, "cannot open input file 2", argv[4]);
    closeAll();
    return 0;
  }
  m.input = input;
  m.protocol = protocol;
  m.input2 = input2;
  if (params >= 6) {
    m.traceRequested = true;
    m.traceFromStep = parseTraceStep(argv[6]);
  }

  runEngine(m);

  if (input) std::fclose(input);
  if (input2) std::fclose(input2);
  input = input2 = nullptr;
  if (params >= 5 && !writeResultFile(m, argv[5], diagnostics)) {
    m.write(kOutputError);
  }
  if (protocol) std::fclose(protocol);
  return 0;
}

}  // namespace refrun
