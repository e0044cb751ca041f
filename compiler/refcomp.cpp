// refcomp SOURCE [-o IMAGE] [--listing] [--no-map] [-W...] [--no-color]:
// compiles a Refal source text into a program image for refrun. Without -o
// the image goes next to the source, its extension replaced by .img; the
// source map goes next to the image, its extension replaced by .map, unless
// --no-map is given or the image is no regular file (a device such as
// /dev/stdout). With --listing alone the listing is printed on standard
// output and nothing is written. On errors every error is printed as
// "file:line:column: error: message", with its source line and a caret, to
// standard error, nothing is written and the exit status is 1; so it is
// when the source cannot be read, is larger than 4 MiB or is the file of an
// output, when the map is the image (by device and inode: links count), when an output cannot be written and when memory runs out.
// Warnings are printed the same way and stop nothing, unless -Werror.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"
#include "driver/source_map.h"
#include "tools/tool_files.h"

namespace {

constexpr const char* kTool = "refcomp";
constexpr const char* kUsage = "usage: refcomp SOURCE [-o IMAGE] [--listing]\n";
constexpr const char* kHelp =
    "usage: refcomp SOURCE [-o IMAGE] [--listing]\n"
    "Compiles a Refal source text into a program image for refrun.\n"
    "\n"
    "  -o IMAGE     write the image to IMAGE (default: SOURCE with .img in place\n"
    "               of its extension, unless --listing is given alone)\n"
    "  --listing    print the assembled listing on standard output\n"
    "  --no-map     write no source map (default: IMAGE with .map in place of\n"
    "               its extension, where each function and sentence starts)\n"
    "  -Wall        the default warnings: unreachable-sentence, unused-function,\n"
    "               unused-name, shadowed-builtin\n"
    "  -Wextra      every warning: the default ones and unused-variable\n"
    "  -WNAME       the warning NAME; -Wno-NAME: not that one\n"
    "  -w           no warnings\n"
    "  -Werror      a warning is an error: exit status 1, nothing written\n"
    "  --color=WHEN colours in diagnostics: auto (on a terminal), always, never\n"
    "  --no-color   no colours, as --color=never\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Errors are reported as file:line:column: error: message, with the source\n"
    "line and a caret; warnings the same way, with [-WNAME] at the end. Exit\n"
    "status 1 on errors, 2 on a wrong command line. See refcomp(1).\n";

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
  const refrun::SourceTextOf textOf = refrun::sourceTextsOf(program);
  for (const auto& e : diagnostics) {
    const std::string text = refrun::renderDiagnostic(e, textOf, color);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

// Refuses a map that is the image under another name (a link to it, or
// the name of a link to it).
bool mapIsImage(const std::string& output, const std::string& map) {
  if (!refrun::tools::sameRegularFile(output, map)) return false;
  std::fprintf(stderr, "%s: %s is the image %s itself; name another image with -o or give --no-map\n", kTool,
               map.c_str(), output.c_str());
  return true;
}

int compileFile(const std::string& input, const std::string& output, bool listing, const std::string& map,
                const refrun::CompileOptions& options, bool color) {
  if (!output.empty() && refrun::tools::outputIsInput(kTool, "source", input, output)) return 1;
  if (!map.empty() && refrun::tools::outputIsInput(kTool, "source", input, map)) return 1;
  if (!map.empty() && mapIsImage(output, map)) return 1;
  std::string text;
  if (!refrun::tools::readInput(kTool, input, text, refrun::tools::kMaxSourceBytes)) return 1;

  const refrun::CompiledProgram program = refrun::compileSource(text, input, refrun::FileSourceReader(), options);
  if (!program.ok()) {
    report(program.errors, program, color);
    return 1;
  }
  // Nor is an output written over a file the program includes.
  for (size_t k = 1; k < program.files.size(); ++k) {
    const std::string& file = program.files[k].name;
    if (!output.empty() && refrun::tools::outputIsInput(kTool, "included source", file, output)) return 1;
    if (!map.empty() && refrun::tools::outputIsInput(kTool, "included source", file, map)) return 1;
  }
  report(program.warnings, program, color);
  // The listing first: when it cannot be written, no image is written either.
  if (listing && !refrun::tools::writeText(kTool, program.listing)) return 1;
  if (output.empty()) return 0;
  if (!refrun::tools::writeImage(kTool, output, program.image)) return 1;
  if (map.empty()) return 0;
  // A map that links to where the image went, which was no file before.
  if (mapIsImage(output, map)) {
    ::unlink(output.c_str());
    return 1;
  }
  std::string reason;
  if (refrun::tools::writeWholeFile(map, program.sourceMap.data(), program.sourceMap.size(), reason)) return 0;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, map.c_str(), reason.c_str());
  // An image without its map is not left behind as if all went well.
  ::unlink(output.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  bool listing = false;
  if (const int status = refrun::tools::answerHelpOrVersion(argc, argv, true, kTool, kHelp); status >= 0) {
    return status;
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
      if (color != "auto" && color != "always" && color != "never") return refrun::tools::usageError(kTool, kUsage);
      continue;
    }
    if (word == "-w" || (word.size() > 2 && word.substr(0, 2) == "-W")) {
      if (!warnings.take(word)) {
        std::string known = "-Wall, -Wextra, -w, -Werror, -Wno-error";
        for (const refrun::WarningInfo& w : refrun::kWarnings) known += std::string(", -W") + w.name;
        return refrun::tools::usageError(kTool, std::string(kTool) + ": unknown warning option " + argv[i] +
                                                    " (known: " + known + " and each with -Wno-)\n");
      }
      continue;
    }
    words.push_back(argv[i]);
    if (word == "-o" && i + 1 < argc) words.push_back(argv[++i]);
  }
  if (!refrun::tools::readCommandLine(static_cast<int>(words.size()), words.data(), "--listing", input, output,
                                      listing)) {
    return refrun::tools::usageError(kTool, kUsage);
  }
  if (output.empty() && !listing && !refrun::tools::chooseImageName(kTool, input, output)) return 2;
  std::string map;
  if (!output.empty() && !noMap && wantsMap(output)) {
    map = refrun::sourceMapPath(output);
    if (map == output) {
      return refrun::tools::usageError(kTool, std::string(kTool) + ": " + output +
                                                  ": the map would be the image itself; name the image otherwise or "
                                                  "give --no-map\n");
    }
  }
  // Colours only for a terminal that shows them, and not when NO_COLOR asks
  // for none.
  const char* term = std::getenv("TERM");
  const char* noColor = std::getenv("NO_COLOR");
  const bool colored = color == "always" || (color == "auto" && ::isatty(STDERR_FILENO) && term &&
                                             std::strcmp(term, "dumb") != 0 && !(noColor && *noColor));
  const refrun::CompileOptions options = warnings.options();
  return refrun::tools::reportingMemory(kTool, "compiling", input,
                                        [&] { return compileFile(input, output, listing, map, options, colored); });
}
