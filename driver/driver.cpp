#include "driver/driver.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "engine/engine.h"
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

// The same with the system's reason for a failed read, write or close.
void sayWhy(FILE* diagnostics, const char* what, const char* name, int error) {
  if (diagnostics) {
    std::fprintf(diagnostics, "refrun: %s: %s: %s\n", what, name, std::strerror(error));
  }
}

// The first traced step, read like "%ld": leading blanks, a sign and
// digits; text that does not begin with a number gives 0, a number beyond
// 64 bits the nearest 64-bit value.
int64_t parseTraceStep(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  return value;
}

// Loads the program file byte by byte. False (with a diagnostic) when it
// cannot be opened or holds more than the largest program.
bool loadProgramFile(Machine& m, const char* name, FILE* diagnostics) {
  FILE* f = std::fopen(name, "rb");
  if (!f) {
    sayWhy(diagnostics, "cannot open program file", name, errno);
    return false;
  }
  // One byte more than the largest program tells a file that is too long.
  errno = 0;
  const size_t read = std::fread(m.image.bytes, 1, kMaxProgramLength + 1, f);
  const int error = errno;
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  m.programLength = static_cast<int32_t>(read);
  // The ScratchArea, the ResultArea and the guard behind the image start
  // as zero bytes.
  std::memset(m.image.bytes + read, 0, sizeof m.image.bytes - read);
  if (failed) {
    // A directory, say: no program at all rather than an empty one.
    sayWhy(diagnostics, "cannot read program file", name, error ? error : EIO);
    return false;
  }
  if (m.programLength > kMaxProgramLength) {
    say(diagnostics, "program file is longer than 32500 bytes", name);
    return false;
  }
  return true;
}

// Writes the first `length` bytes of the ResultArea. False when a write,
// the open or the close failed, or the length runs past the area.
bool writeResultFile(Machine& m, const char* name, FILE* diagnostics) {
  const LinkNo first = m.store[ViewFieldHead].next;
  const int32_t length = first == ViewFieldHead ? 0 : m.store[first].info;
  FILE* f = std::fopen(name, "wb");
  if (!f) {
    sayWhy(diagnostics, "cannot open result file", name, errno);
    return false;
  }
  const int32_t available = m.resultAreaSize();
  const int32_t count = length < 0 ? 0 : (length > available ? available : length);
  // A program longer than 30760 bytes leaves no ResultArea: its start then
  // lies past the image, and no pointer is formed there.
  bool ok = true;
  if (count > 0) {
    const uint8_t* area = m.image.bytes + m.resultAreaStart();
    ok = std::fwrite(area, 1, static_cast<size_t>(count), f) == static_cast<size_t>(count);
    if (!ok) sayWhy(diagnostics, "cannot write result file", name, errno);
  }
  if (ok && length > available) {
    say(diagnostics, "result length runs past the end of the result area", nullptr);
    ok = false;
  }
  if (std::fclose(f) != 0 && ok) {
    sayWhy(diagnostics, "cannot write result file", name, errno);
    ok = false;
  }
  return ok;
}

// The protocol file and whether a failed write has been reported: one line
// on the diagnostics stream at the first failure found, and the run goes
// on.
struct Protocol {
  FILE* file = nullptr;
  const char* name = nullptr;
  bool reported = false;

  void check(FILE* diagnostics, int result) {
    if (reported || !file) return;
    if (result == 0 && !std::ferror(file)) return;
    // A write failed earlier, inside the buffer's flush, when the error
    // flag is set but this call succeeded: its reason is lost by now.
    sayWhy(diagnostics, "cannot write protocol file", name, result != 0 && errno ? errno : EIO);
    reported = true;
  }
  void flush(FILE* diagnostics) {
    if (file) check(diagnostics, std::fflush(file));
  }
  void close(FILE* diagnostics) {
    if (!file) return;
    const bool earlier = std::ferror(file) != 0;
    errno = 0;
    const int result = std::fclose(file);
    const int error = errno;
    if (!reported && (earlier || result != 0)) {
      sayWhy(diagnostics, "cannot write protocol file", name, result != 0 && error ? error : EIO);
      reported = true;
    }
    file = nullptr;
  }
};

// An output that names the same regular file as an input, or as the other
// output, would destroy it when it is opened for writing. Devices and pipes
// (/dev/null, /dev/stdout) may be named twice. Returns false, with a
// diagnostic, when two such parameters meet.
bool outputsSpareInputs(int params, const char* const* argv, FILE* diagnostics) {
  static constexpr const char* kRoles[] = {"", "program file", "input file", "protocol file",
                                           "input file 2", "result file"};
  struct stat st[6];
  bool regular[6] = {};
  for (int i = 1; i <= 5 && i <= params; ++i) {
    regular[i] = stat(argv[i], &st[i]) == 0 && S_ISREG(st[i].st_mode);
  }
  for (const int out : {3, 5}) {
    if (out > params || !regular[out]) continue;
    for (int other = 1; other <= 5 && other <= params; ++other) {
      if (other == out || (other == 5 && out == 3) || !regular[other]) continue;
      if (st[other].st_dev == st[out].st_dev && st[other].st_ino == st[out].st_ino) {
        if (diagnostics) {
          std::fprintf(diagnostics, "refrun: the %s %s is the %s %s; nothing was run\n",
                       kRoles[out], argv[out], kRoles[other], argv[other]);
        }
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int runDriver(int argc, const char* const* argv, FILE* diagnostics) {
  runFiles(argc, argv, diagnostics, RunLimits{});
  return 0;
}

DriverOutcome runFiles(int argc, const char* const* argv, FILE* diagnostics,
                       const RunLimits& limits) {
  DriverOutcome outcome;
  const int params = argc - 1;
  // Not zeroed as a whole: the link store is built by createLinkStore and
  // the image by loadProgramFile, and every other field has its own
  // initial value.
  auto machine = std::make_unique_for_overwrite<Machine>();
  Machine& m = *machine;
  if (m.createLinkStore(kOrdinaryLinks) != 0) {
    say(diagnostics, "cannot allocate the link store", nullptr);
    return outcome;
  }
  m.diagnostics = diagnostics;
  if (params < 1) return outcome;
  if (!loadProgramFile(m, argv[1], diagnostics)) return outcome;
  if (m.image.bytes[0] != '0' && m.image.bytes[0] != '1') {
    say(diagnostics, "program image does not begin with '0' or '1'", argv[1]);
    return outcome;
  }

  if (!outputsSpareInputs(params, argv, diagnostics)) return outcome;

  FILE* input = nullptr;
  FILE* input2 = nullptr;
  Protocol protocol;
  auto closeAll = [&] {
    if (input) std::fclose(input);
    if (input2) std::fclose(input2);
    protocol.close(diagnostics);
  };
  if (params >= 2 && !(input = std::fopen(argv[2], "r"))) {
    sayWhy(diagnostics, "cannot open input file", argv[2], errno);
    return outcome;
  }
  if (params >= 3) {
    protocol.name = argv[3];
    if (!(protocol.file = std::fopen(argv[3], "w"))) {
      sayWhy(diagnostics, "cannot open protocol file", argv[3], errno);
      closeAll();
      return outcome;
    }
  }
  if (params >= 4 && !(input2 = std::fopen(argv[4], "r"))) {
    sayWhy(diagnostics, "cannot open input file 2", argv[4], errno);
    closeAll();
    return outcome;
  }
  m.input = input;
  m.protocol = protocol.file;
  m.input2 = input2;
  if (params >= 6) {
    m.traceRequested = true;
    m.traceFromStep = parseTraceStep(argv[6]);
  }

  m.stepLimit = limits.steps;
  m.instructionLimit = limits.instructions;
  runEngine(m);
  outcome.ran = true;
  outcome.completionCode = m.completionCode;
  outcome.steps = m.stepCount;
  outcome.diagnosed = m.abortReason[0] != 0;
  protocol.flush(diagnostics);

  if (input) std::fclose(input);
  if (input2) std::fclose(input2);
  input = input2 = nullptr;
  if (params >= 5 && !writeResultFile(m, argv[5], diagnostics)) {
    m.write(kOutputError);
  }
  protocol.close(diagnostics);
  return outcome;
}

}  // namespace refrun
