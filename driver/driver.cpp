#include "driver/driver.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/machine.h"
#include "core/protocol.h"
#include "driver/explain.h"
#include "driver/run.h"
#include "format/source_map.h"
#include "driver/utf8_stream.h"

namespace refrun {

namespace {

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
    // A protocol that is a terminal is written line by line, as it comes.
    const bool terminal = isatty(fileno(target)) != 0;
    // (Standard output on a terminal is line buffered already.)
    if (terminal && target != stdout) std::setvbuf(target, nullptr, _IOLBF, BUFSIZ);
    file = utf8 ? openUtf8Writer(target, terminal) : target;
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

// The file the profile goes to: the one named ("-" for standard output),
// or the diagnostics stream when none is.
struct ProfileFile {
  FILE* file = nullptr;
  const char* name = nullptr;
  bool owned = false;
  bool failed = false;

  bool open(const char* fileName, FILE* diagnostics) {
    name = fileName;
    if (!name) {
      file = diagnostics;
      return true;
    }
    owned = !isStandard(name);
    file = owned ? std::fopen(name, "w") : stdout;
    return file != nullptr;
  }
  void close(FILE* diagnostics) {
    if (!file) return;
    const bool earlier = std::ferror(file) != 0;
    errno = 0;
    const int result = owned ? std::fclose(file) : std::fflush(file);
    const int error = errno;
    file = nullptr;
    if (!name || !(earlier || result != 0)) return;
    sayWhy(diagnostics, "cannot write profile file", name, result != 0 && error ? error : EIO);
    failed = true;
  }
};

// A file the run reads or writes, as the guard below sees it: by name, or
// through a standard stream when the name is "-".
struct GuardedFile {
  const char* role;  // "protocol file"
  std::string name;
  bool output;
  bool standard;  // "-": the file behind standard input or output
  bool regular = false;
  struct stat st {};
};

// An output that names the same regular file as an input, or as another
// output, would destroy it when it is opened for writing. The file behind
// standard input or output counts too when "-" names it; one standard
// stream named twice is one stream, not two files. Devices and pipes
// (/dev/null, a terminal) may be named any number of times. Returns false,
// with a diagnostic, when two such files meet; nothing has been opened for
// writing then.
bool outputsSpareInputs(std::vector<GuardedFile>& files, FILE* diagnostics) {
  for (GuardedFile& f : files) {
    if (f.standard) {
      f.regular = fstat(f.output ? STDOUT_FILENO : STDIN_FILENO, &f.st) == 0 && S_ISREG(f.st.st_mode);
    } else {
      f.regular = stat(f.name.c_str(), &f.st) == 0 && S_ISREG(f.st.st_mode);
    }
  }
  auto shown = [](const GuardedFile& f) {
    return f.standard ? std::string(f.output ? "- (standard output)" : "- (standard input)")
                      : f.name;
  };
  for (size_t out = 0; out < files.size(); ++out) {
    const GuardedFile& o = files[out];
    if (!o.output || !o.regular) continue;
    for (size_t other = 0; other < files.size(); ++other) {
      const GuardedFile& f = files[other];
      // A pair of outputs is told once, by the later one.
      if (other == out || !f.regular || (f.output && other > out)) continue;
      if (f.output && o.standard && f.standard) continue;
      if (f.st.st_dev != o.st.st_dev || f.st.st_ino != o.st.st_ino) continue;
      if (diagnostics) {
        std::fprintf(diagnostics, "refrun: the %s %s is the %s %s; nothing was run\n", o.role,
                     shown(o).c_str(), f.role, shown(f).c_str());
      }
      return false;
    }
  }
  return true;
}

// The files of a run in the order their roles are told: the six
// parameters, then the source map and the profile when options read or
// write them.
std::vector<GuardedFile> filesOfTheRun(int params, const char* const* argv, const CommandOptions& options,
                                       const ImageInMemory* inMemory) {
  static constexpr const char* kRoles[] = {"", "program file", "input file", "protocol file",
                                           "input file 2", "result file"};
  std::vector<GuardedFile> files;
  for (int i = inMemory ? 2 : 1; i <= 5 && i <= params; ++i) {
    const bool output = i == 3 || i == 5;
    // The program file is always read by name.
    files.push_back({kRoles[i], argv[i], output, i != 1 && isStandard(argv[i])});
  }
  if ((options.explain || options.profile) && !(inMemory && inMemory->sourceMap)) {
    files.push_back({"source map", options.mapFile ? options.mapFile : sourceMapPath(argv[1]), false, false});
  }
  if (options.profile && options.profileFile) {
    files.push_back({"profile file", options.profileFile, true, isStandard(options.profileFile)});
  }
  return files;
}

}  // namespace

int runDriver(int argc, const char* const* argv, FILE* diagnostics) {
  runFiles(argc, argv, diagnostics);
  return 0;
}

namespace {

// The run of an accepted image: argv[2] on are the files as for runFiles;
// inMemory is the image when it was not read from argv[1].
DriverOutcome runAccepted(std::span<const uint8_t> image, const ImageInMemory* inMemory, int argc,
                          const char* const* argv, FILE* diagnostics, const CommandOptions& options) {
  DriverOutcome outcome;
  const int params = argc - 1;
  std::vector<GuardedFile> files = filesOfTheRun(params, argv, options, inMemory);
  if (!outputsSpareInputs(files, diagnostics)) return outcome;
  const auto openInput = [&](const char* name) {
    return options.openInput ? options.openInput(name) : isStandard(name) ? stdin : std::fopen(name, "r");
  };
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
  ProfileFile profileFile;
  auto closeAll = [&] {
    closeInput(input);
    closeInput(input2);
    protocol.close(diagnostics);
    profileFile.close(diagnostics);
  };
  // The profile is opened before the run, first of the outputs, so that a
  // file that cannot take it stops nothing half done.
  if (options.profile && !profileFile.open(options.profileFile, diagnostics)) {
    sayWhy(diagnostics, "cannot open profile file", options.profileFile, errno);
    closeAll();
    return outcome;
  }
  if (params >= 2 && !(input = openInput(argv[2]))) {
    sayWhy(diagnostics, "cannot open input file", argv[2], errno);
    closeAll();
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
  // An explanation names the functions by the source map, and the callers
  // of calls by where the run recorded them to be written: the map is
  // read before the run (a warning about it waits for the explanation).
  SourceMap map;
  const SourceMap* known = nullptr;
  std::string mapWarning;
  bool mapRead = false;
  const auto readMap = [&] {
    if (mapRead) return;
    mapRead = true;
    std::string why;
    if (!inMemory) {
      known = loadMap(argv[1], options.mapFile, static_cast<int32_t>(image.size()), map, diagnostics, &mapWarning);
    } else if (inMemory->sourceMap &&
               parseSourceMap(*inMemory->sourceMap, static_cast<int32_t>(image.size()), map, why)) {
      known = &map;
    }
  };
  std::vector<int32_t> callOrigin;
  std::vector<uint8_t> libraryCode;
  if (options.explain) {
    readMap();
    // One entry for each link of the run's store.
    callOrigin.assign(static_cast<size_t>(options.links) + kHeadLinks, -1);
    if (known) libraryCode = libraryCodeOf(*known);
  }
  RunSetup setup;
  setup.writeStopLine = !options.explain;
  setup.callOrigin = callOrigin.empty() ? nullptr : callOrigin.data();
  setup.libraryCode = libraryCode.empty() ? nullptr : libraryCode.data();
  setup.input = input;
  setup.protocol = protocol.file;
  setup.input2 = input2;
  setup.diagnostics = diagnostics;
  setup.trace = params >= 6;
  setup.traceFrom = params >= 6 ? parseTraceStep(argv[6]) : 0;
  setup.limits = options.limits;
  setup.interrupt = options.interrupt;
  setup.links = options.links;
  Profile profile;
  if (options.profile) {
    setup.afterStep = Profile::record;
    setup.afterStepContext = &profile;
  }
  Machine& m = *machine;
  if (options.watch) {
    readMap();
    outcome = options.watch(m, image, setup, known);
  } else {
    outcome = runProgramImage(m, image, setup);
  }
  protocol.flush(diagnostics);

  closeInput(input);
  closeInput(input2);
  input = input2 = nullptr;
  // An abnormal end is explained; a safety stop's line is written by the
  // explanation then, not by the engine.
  const bool explain = options.explain && outcome.ran && m.completionCode != CompletedNormally;
  if (explain || (outcome.ran && options.profile)) {
    // The source map names functions by their source; without one they go
    // by the names in their code.
    readMap();
    if (diagnostics && !mapWarning.empty()) std::fputs(mapWarning.c_str(), diagnostics);
    if (explain) explainEnd(m, known, diagnostics, options.explanation);
    if (options.profile) writeProfile(m, profile, known, profileFile.file, options.profileCsv);
  }
  profileFile.close(diagnostics);
  if (outcome.ran && params >= 5 && !writeResultFile(m, argv[5], diagnostics)) {
    writeOutputError(m);
    outcome.outputFailed = true;
  }
  protocol.close(diagnostics);
  outcome.outputFailed = outcome.outputFailed || protocol.reported || profileFile.failed;
  return outcome;
}

}  // namespace

DriverOutcome runFiles(int argc, const char* const* argv, FILE* diagnostics,
                       const CommandOptions& options) {
  if (argc - 1 < 1) return {};
#if defined(__cpp_lib_smart_ptr_for_overwrite)
  auto program = std::make_unique_for_overwrite<uint8_t[]>(kMaxProgramLength + 1);
#else
  // A C++ library without it (the playground's): the same, uninitialised.
  std::unique_ptr<uint8_t[]> program(new uint8_t[kMaxProgramLength + 1]);
#endif
  size_t size = 0;
  if (!readProgramFile(argv[1], program.get(), size, diagnostics)) return {};
  const std::span<const uint8_t> image(program.get(), size);
  if (const char* problem = imageProblem(image)) {
    say(diagnostics, problem, argv[1]);
    return {};
  }
  return runAccepted(image, nullptr, argc, argv, diagnostics, options);
}

DriverOutcome runImage(const ImageInMemory& image, int argc, const char* const* argv, FILE* diagnostics,
                       const CommandOptions& options) {
  if (const char* problem = imageProblem(image.bytes)) {
    say(diagnostics, problem, image.name);
    return {};
  }
  return runAccepted(image.bytes, &image, argc, argv, diagnostics, options);
}

}  // namespace refrun
