// refcomp SOURCE [-o IMAGE] [--listing] [--no-map] [-W...] [--no-color]:
// compiles a Refal source text into a program image for refrun. SOURCE "-"
// is standard input, named <stdin> in messages, whose includes are found
// from the current folder; IMAGE "-" is standard output. Without -o the
// image goes next to the source, its extension replaced by .img (a source
// on standard input needs -o); the source map goes next to the image, its
// extension replaced by .map, unless --no-map is given or the image is no
// regular file (standard output, or a device such as /dev/stdout). With
// --listing alone the listing is printed on standard output and nothing is
// written. An image is not written to a terminal.
//
// On errors every error is printed as "file:line:column: error: message",
// with its source line and a caret, to standard error, nothing is written
// and the exit status is 1; so it is when the source cannot be read, is
// larger than 4 MiB or is the file of an output (by device and inode:
// links and standard streams count), when the map is the image, when the
// image would go to a terminal, when an output cannot be written and when
// memory runs out. Warnings are printed the same way and stop nothing,
// unless -Werror. A wrong command line is status 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/format.h"
#include "format/source_map.h"
#include "listing/tool_files.h"

namespace {

constexpr const char* kTool = "refcomp";
constexpr const char* kUsage = "usage: refcomp SOURCE [-o IMAGE] [--listing]\n";
constexpr const char* kFormatUsage = "usage: refcomp --format [-i | --check] SOURCE...\n";
constexpr const char* kHelp =
    "usage: refcomp SOURCE [-o IMAGE] [--listing]\n"
    "       refcomp --format [-i | --check] SOURCE...\n"
    "Compiles a Refal source text into a program image for refrun.\n"
    "\n"
    "  SOURCE       the source file; - reads standard input (named <stdin> in\n"
    "               messages, its $INCLUDE files found from the current folder)\n"
    "  -o IMAGE     write the image to IMAGE (default: SOURCE with .img in place\n"
    "               of its extension, unless --listing is given alone); - writes\n"
    "               it on standard output, unless that is a terminal\n"
    "  --listing    print the assembled listing on standard output\n"
    "  --no-map     write no source map (default: IMAGE with .map in place of\n"
    "               its extension, where each function and sentence starts;\n"
    "               none for -o - or a device)\n"
    "  -Wall        the default warnings: unreachable-sentence, unused-function,\n"
    "               unused-name, shadowed-builtin\n"
    "  -Wextra      every warning: the default ones and unused-variable\n"
    "  -WNAME       the warning NAME; -Wno-NAME: not that one\n"
    "  -w           no warnings\n"
    "  -Werror      a warning is an error: exit status 1, nothing written\n"
    "  --color=WHEN colours in diagnostics: auto (on a terminal), always, never\n"
    "  --no-color   no colours, as --color=never\n"
    "  --format     print each SOURCE laid out in the one canonical layout\n"
    "  -i           with --format: write the layout back into each SOURCE\n"
    "  --check      with --format: write nothing; exit status 1 when a SOURCE\n"
    "               is not laid out so (each named on standard error)\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Errors are reported as file:line:column: error: message, with the source\n"
    "line and a caret; warnings the same way, with [-WNAME] at the end. Exit\n"
    "status 1 on errors, 2 on a wrong command line. See refcomp(1).\n";

// "-" on the command line: standard input as the source, standard output
// as the image.
constexpr const char* kStandard = "-";
// The source read from standard input, in messages and in the map.
constexpr const char* kStandardInputName = "<stdin>";

// What the command line asks for. `source` and `image` are the names as
// given ("-" for a standard stream, the image empty when none is
// written), the map empty when none is written.
struct Job {
  std::string source;
  std::string image;
  std::string map;
  bool listing = false;
  int sourceStream = -1;  // STDIN_FILENO when the source is "-"
  int imageStream = -1;   // STDOUT_FILENO when the image is "-"
  // The source as messages name it.
  std::string sourceName() const { return sourceStream >= 0 ? kStandardInputName : source; }
};

// A map goes only beside an image that is, or will be, a regular file: not
// beside /dev/stdout or /dev/null.
bool wantsMap(const std::string& image) {
  struct stat st;
  return ::stat(image.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

// Prints the diagnostics on standard error, each with its source line from
// the file it is in.
void report(const std::vector<refrun::CompileError>& diagnostics, const refrun::CompiledProgram& program,
            bool color) {
  refrun::printDiagnostics(stderr, diagnostics, refrun::sourceTextsOf(program), color);
}

// Refuses a map that is the image under another name (a link to it, or
// the name of a link to it).
bool mapIsImage(const std::string& output, const std::string& map) {
  if (!refrun::tools::sameRegularFile(output, map)) return false;
  std::fprintf(stderr, "%s: %s is the image %s itself; name another image with -o or give --no-map\n", kTool,
               map.c_str(), output.c_str());
  return true;
}

// Refuses outputs written over an input file (`what`: "source",
// "included source").
bool overwritesInput(const Job& job, const char* what, const std::string& input, int inputStream) {
  using refrun::tools::outputIsInput;
  return (!job.image.empty() && outputIsInput(kTool, what, input, inputStream, job.image, job.imageStream)) ||
         (!job.map.empty() && outputIsInput(kTool, what, input, inputStream, job.map, -1));
}

// Writes the image to its file, or on standard output; false, said, when
// it cannot be.
bool writeImage(const Job& job, const std::vector<uint8_t>& image) {
  if (job.imageStream < 0) return refrun::tools::writeImage(kTool, job.image, image);
  return refrun::tools::writeText(kTool, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
}

int compileFile(const Job& job, const refrun::CompileOptions& options, bool color) {
  if (overwritesInput(job, "source", job.source, job.sourceStream)) return 1;
  if (!job.map.empty() && mapIsImage(job.image, job.map)) return 1;
  std::string text;
  if (!refrun::tools::readInput(kTool, job.sourceName(), text, refrun::tools::kMaxSourceBytes, job.sourceStream)) {
    return 1;
  }

  const refrun::CompiledProgram program = refrun::compileSource(
      text, job.sourceName(), refrun::FileSourceReader(job.sourceStream >= 0), options);
  if (!program.ok()) {
    report(program.errors, program, color);
    return 1;
  }
  // Nor is an output written over a file the program includes.
  for (size_t k = 1; k < program.files.size(); ++k) {
    if (overwritesInput(job, "included source", program.files[k].name, -1)) return 1;
  }
  report(program.warnings, program, color);
  // The listing first: when it cannot be written, no image is written either.
  if (job.listing && !refrun::tools::writeText(kTool, program.listing)) return 1;
  if (job.image.empty()) return 0;
  if (!writeImage(job, program.image)) return 1;
  if (job.map.empty()) return 0;
  // A map that links to where the image went, which was no file before.
  if (mapIsImage(job.image, job.map)) {
    ::unlink(job.image.c_str());
    return 1;
  }
  std::string reason;
  if (refrun::tools::writeWholeFile(job.map, program.sourceMap.data(), program.sourceMap.size(), reason)) return 0;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, job.map.c_str(), reason.c_str());
  // An image without its map is not left behind as if all went well.
  ::unlink(job.image.c_str());
  return 1;
}

// Writes the text into the file through a new file beside it, renamed over
// it once written whole, so that a failed write leaves the source as it
// was. The file keeps its permissions; a symbolic link stays one, the file
// it leads to written.
bool replaceFile(const std::string& name, const std::string& text) {
  struct stat st;
  char* resolved = ::realpath(name.c_str(), nullptr);
  const std::string real = resolved ? resolved : name;
  std::free(resolved);
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "%s: cannot write %s: not a regular file\n", kTool, name.c_str());
    return false;
  }
  std::string temporary = real + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, name.c_str(), std::strerror(errno));
    return false;
  }
  ::fchmod(fd, st.st_mode & 07777);
  FILE* f = ::fdopen(fd, "wb");
  int error = f ? refrun::tools::finishStream(f, text.data(), text.size(), true) : errno;
  if (!f) ::close(fd);
  if (error == 0 && ::rename(temporary.c_str(), real.c_str()) != 0) error = errno;
  if (error == 0) return true;
  ::unlink(temporary.c_str());
  std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, name.c_str(), std::strerror(error));
  return false;
}

// refcomp --format [-i | --check] SOURCE...: 0 when every source was laid
// out (or, with --check, is laid out already), 1 otherwise, 2 for a wrong
// command line.
int formatFiles(int argc, char** argv) {
  bool inPlace = false;
  bool check = false;
  bool color = false;
  std::string colorWhen = "auto";
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--format") continue;
    if (word == "-i") {
      inPlace = true;
    } else if (word == "--check") {
      check = true;
    } else if (word == "--no-color") {
      colorWhen = "never";
    } else if (word.substr(0, 8) == "--color=") {
      colorWhen = word.substr(8);
      if (colorWhen != "auto" && colorWhen != "always" && colorWhen != "never") {
        return refrun::tools::usageError(kTool, kFormatUsage);
      }
    } else if (word.size() > 1 && word[0] == '-') {
      return refrun::tools::usageError(kTool, std::string(kTool) + ": " + argv[i] + " does not go with --format\n");
    } else {
      sources.emplace_back(word);
    }
  }
  if (sources.empty() || (inPlace && check)) return refrun::tools::usageError(kTool, kFormatUsage);
  if (!inPlace && !check && sources.size() > 1) {
    return refrun::tools::usageError(kTool, std::string(kTool) + ": --format prints one source; give -i or --check for more\n");
  }
  if ((inPlace || check) && std::count(sources.begin(), sources.end(), std::string(kStandard)) > 0) {
    return refrun::tools::usageError(kTool, std::string(kTool) + ": -i and --check take files, not standard input\n");
  }
  color = refrun::diagnosticColors(colorWhen, STDERR_FILENO);
  int status = 0;
  for (const std::string& source : sources) {
    const bool standard = source == kStandard;
    const std::string name = standard ? kStandardInputName : source;
    std::string text;
    if (!refrun::tools::readInput(kTool, name, text, refrun::tools::kMaxSourceBytes,
                                  standard ? STDIN_FILENO : -1)) {
      status = 1;
      continue;
    }
    const refrun::FormattedSource formatted = refrun::formatSource(text, name);
    if (!formatted.ok()) {
      const auto textOf = [&](const std::string&) -> std::optional<std::string_view> { return text; };
      refrun::printDiagnostics(stderr, formatted.errors, textOf, color);
      status = 1;
      continue;
    }
    if (check) {
      if (formatted.text != text) {
        std::fprintf(stderr, "%s: %s is not formatted\n", kTool, name.c_str());
        status = 1;
      }
    } else if (inPlace) {
      if (formatted.text != text && !replaceFile(source, formatted.text)) status = 1;
    } else if (!refrun::tools::writeText(kTool, formatted.text)) {
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using refrun::tools::usageError;
  Job job;
  if (const int status = refrun::tools::answerHelpOrVersion(argc, argv, true, kTool, kHelp); status >= 0) {
    return status;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--format") {
      return refrun::tools::reportingMemory(kTool, "formatting", "", [&] { return formatFiles(argc, argv); });
    }
  }
  // --no-map, the warning options and the colour options are taken out
  // here, wherever they stand but as the image of -o; the rest is the
  // command line the tools share.
  bool noMap = false;
  refrun::WarningFlags warnings;
  std::string color = "auto";
  std::vector<char*> words{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--no-map") {
      noMap = true;
      continue;
    }
    if (word == "--no-color") {
      color = "never";
      continue;
    }
    if (word.substr(0, 8) == "--color=") {
      color = word.substr(8);
      if (color != "auto" && color != "always" && color != "never") return usageError(kTool, kUsage);
      continue;
    }
    if (word == "-w" || (word.size() > 2 && word.substr(0, 2) == "-W")) {
      if (!warnings.take(word)) {
        std::string known = "-Wall, -Wextra, -w, -Werror, -Wno-error";
        for (const refrun::WarningInfo& w : refrun::kWarnings) known += std::string(", -W") + w.name;
        return usageError(kTool, std::string(kTool) + ": unknown warning option " + argv[i] + " (known: " + known +
                                     " and each with -Wno-)\n");
      }
      continue;
    }
    words.push_back(argv[i]);
    if (word == "-o" && i + 1 < argc) words.push_back(argv[++i]);
  }
  if (!refrun::tools::readCommandLine(static_cast<int>(words.size()), words.data(), "--listing", job.source,
                                      job.image, job.listing)) {
    return usageError(kTool, kUsage);
  }
  if (job.source == kStandard) job.sourceStream = STDIN_FILENO;
  if (job.image == kStandard) {
    job.imageStream = STDOUT_FILENO;
    if (job.listing) {
      return usageError(kTool, std::string(kTool) + ": --listing and -o - would both write standard output\n");
    }
  }
  if (job.image.empty() && !job.listing) {
    if (job.sourceStream >= 0) {
      return usageError(kTool, std::string(kTool) + ": " + kStandardInputName +
                                   ": name the image with -o (-o - for standard output)\n");
    }
    if (!refrun::tools::chooseImageName(kTool, job.source, job.image)) return 2;
  }
  if (!job.image.empty() && job.imageStream < 0 && !noMap && wantsMap(job.image)) {
    job.map = refrun::sourceMapPath(job.image);
    if (job.map == job.image) {
      return usageError(kTool, std::string(kTool) + ": " + job.image +
                                   ": the map would be the image itself; name the image otherwise or give --no-map\n");
    }
  }
  // An image is bytes for refrun, not text for a person: a terminal is
  // refused before anything is read, standard input included.
  if (!job.image.empty() && refrun::tools::isTerminal(job.image, job.imageStream)) {
    std::fprintf(stderr, "%s: %s is a terminal; an image is not written to one (redirect it, or name a file with -o)\n",
                 kTool, job.imageStream >= 0 ? "standard output" : job.image.c_str());
    return 1;
  }
  // Colours only for a terminal that shows them, and not when NO_COLOR asks
  // for none.
  const bool colored = refrun::diagnosticColors(color, STDERR_FILENO);
  const refrun::CompileOptions options = warnings.options();
  return refrun::tools::reportingMemory(kTool, "compiling", job.sourceName(),
                                        [&] { return compileFile(job, options, colored); });
}
