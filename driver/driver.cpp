#include "driver/driver.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "core/machine.h"
#include "driver/explain.h"
#include "driver/run.h"
#include "driver/source_map.h"
#include "driver/utf8_stream.h"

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

// "-" names a standard stream.
bool isStandard(const char* name) { return std::strcmp(name, "-") == 0; }

// Opens an input file, "-" for standard input.
FILE* openInput(const char* name) { return isStandard(name) ? stdin : std::fopen(name, "r"); }
void closeInput(FILE* f) {
  if (f && f != stdin) std::fclose(f);
}

// Reads the program file whole into bytes, one byte more than the largest
// program at most, so that a file that is too long shows. False (with a
// diagnostic) when it cannot be opened or read.
bool readProgramFile(const char* name, uint8_t* bytes, size_t& size, FILE* diagnostics) {
  FILE* f = std::fopen(name, "rb");
  if (!f) {
    sayWhy(diagnostics, "cannot open program file", name, errno);
    return false;
  }
  errno = 0;
  size = std::fread(bytes, 1, kMaxProgramLength + 1, f);
  const int error = errno;
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    // A directory, say: no program at all rather than an empty one.
    sayWhy(diagnostics, "cannot read program file", name, error ? error : EIO);
    return false;
  }
  return true;
}

// Writes the first `length` bytes of the ResultArea. False when a write,
// the open or the close failed, or the length runs past the area.
bool writeResultFile(Machine& m, const char* name, FILE* diagnostics) {
  const LinkNo first = m.store[ViewFieldHead].next;
  const int32_t length = first == ViewFieldHead ? 0 : m.store[first].info;
  FILE* f = isStandard(name) ? stdout : std::fopen(name, "wb");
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
  if ((f == stdout ? std::fflush(f) : std::fclose(f)) != 0 && ok) {
    sayWhy(diagnostics, "cannot write result file", name, errno);
    ok = false;
  }
  return ok;
}

// The protocol file and whether a failed write has been reported: one line
// on the diagnostics stream at the first failure found, and the run goes
// on.
struct Protocol {
  FILE* file = nullptr;    // what the run writes to
  FILE* target = nullptr;  // the file itself, under a UTF-8 writer when there is one
  const char* name = nullptr;
  bool reported = false;

  // Opens the protocol, "-" for standard output; false when it cannot be.
  bool open(const char* protocolName, bool utf8) {
    name = protocolName;
    target = isStandard(name) ? stdout : std::fopen(name, "w");
    if (!target) return false;
    file = utf8 ? openUtf8Writer(target) : target;
    return file != nullptr;
  }
  void report(FILE* diagnostics, int error) {
    if (reported) return;
    sayWhy(diagnostics, "cannot write protocol file", name, error ? error : EIO);
    reported = true;
  }
  void check(FILE* diagnostics, int result) {
    if (reported || !file) return;
    if (result == 0 && !std::ferror(file) && !std::ferror(target)) return;
    // A write failed earlier, inside the buffer's flush, when the error
    // flag is set but this call succeeded: its reason is lost by now.
    report(diagnostics, result != 0 ? errno : EIO);
  }
  void flush(FILE* diagnostics) {
    if (!file) return;
    const int result = std::fflush(file);
    check(diagnostics, result != 0 ? result : std::fflush(target));
  }
  void close(FILE* diagnostics) {
    if (!file) return;
    // The UTF-8 writer flushes into the file, which is closed after it;
    // standard output is flushed and stays open.
    if (file != target) {
      const bool earlier = std::ferror(file) != 0;
      errno = 0;
      if ((std::fclose(file) != 0 || earlier) && !reported) report(diagnostics, errno);
    }
    file = nullptr;
    if (!target) return;
    const bool earlier = std::ferror(target) != 0;
    errno = 0;
    const int result = target == stdout ? std::fflush(target) : std::fclose(target);
    const int error = errno;
    if ((earlier || result != 0) && !reported) report(diagnostics, result != 0 ? error : EIO);
    target = nullptr;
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
    regular[i] = !isStandard(argv[i]) && stat(argv[i], &st[i]) == 0 && S_ISREG(st[i].st_mode);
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
  runFiles(argc, argv, diagnostics);
  return 0;
}

DriverOutcome runFiles(int argc, const char* const* argv, FILE* diagnostics,
                       const CommandOptions& options) {
  DriverOutcome outcome;
  const int params = argc - 1;
  if (params < 1) return outcome;
  auto program = std::make_unique_for_overwrite<uint8_t[]>(kMaxProgramLength + 1);
  size_t size = 0;
  if (!readProgramFile(argv[1], program.get(), size, diagnostics)) return outcome;
  const std::span<const uint8_t> image(program.get(), size);
  if (const char* problem = imageProblem(image)) {
    say(diagnostics, problem, argv[1]);
    return outcome;
  }
  if (!outputsSpareInputs(params, argv, diagnostics)) return outcome;
  // Made before any file is opened. Not zeroed as a whole: the run sets up
  // the store, the image and every register it reads. Its memory is mapped
  // for the largest store, which a limit on the process's address space can
  // refuse.
  std::unique_ptr<Machine> machine(new (std::nothrow) Machine);
  if (!machine) {
    say(diagnostics, "cannot allocate the link store", nullptr);
    return outcome;
  }

  FILE* input = nullptr;
  FILE* input2 = nullptr;
  Protocol protocol;
  auto closeAll = [&] {
    closeInput(input);
    closeInput(input2);
    protocol.close(diagnostics);
  };
  if (params >= 2 && !(input = openInput(argv[2]))) {
    sayWhy(diagnostics, "cannot open input file", argv[2], errno);
    return outcome;
  }
  if (params >= 3 && !protocol.open(argv[3], options.utf8)) {
    sayWhy(diagnostics, "cannot open protocol file", argv[3], errno);
    closeAll();
    return outcome;
  }
  if (params >= 4 && !(input2 = openInput(argv[4]))) {
    sayWhy(diagnostics, "cannot open input file 2", argv[4], errno);
    closeAll();
    return outcome;
  }
  RunSetup setup;
  setup.input = input;
  setup.protocol = protocol.file;
  setup.input2 = input2;
  setup.diagnostics = diagnostics;
  setup.trace = params >= 6;
  setup.traceFrom = params >= 6 ? parseTraceStep(argv[6]) : 0;
  setup.limits = options.limits;
  setup.links = options.links;
  Profile profile;
  if (options.profile) {
    setup.afterStep = Profile::record;
    setup.afterStepContext = &profile;
  }
  Machine& m = *machine;
  outcome = runProgramImage(m, image, setup);
  protocol.flush(diagnostics);

  closeInput(input);
  closeInput(input2);
  input = input2 = nullptr;
  // An abnormal end is explained unless a safety stop has said why.
  const bool explain =
      options.explain && outcome.ran && m.completionCode != CompletedNormally && !outcome.diagnosed;
  if (explain || (outcome.ran && options.profile)) {
    // The source map names functions by their source; without one they go
    // by the names in their code.
    SourceMap map;
    const SourceMap* known = loadMap(argv[1], options.mapFile, m.programLength, map, diagnostics);
    if (explain) explainEnd(m, known, diagnostics);
    if (options.profile) {
      writeProfile(m, profile, known, options.profileFile, options.profileCsv, diagnostics);
    }
  }
  if (outcome.ran && params >= 5 && !writeResultFile(m, argv[5], diagnostics)) {
    m.write(kOutputError);
  }
  protocol.close(diagnostics);
  return outcome;
}

}  // namespace refrun
