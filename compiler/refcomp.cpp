// refcomp SOURCE [-o IMAGE] [--listing]: compiles a Refal source text into a
// program image for refrun. Without -o the image goes next to the source,
// its extension replaced by .img; with --listing alone the listing is
// printed on standard output and no image is written. On errors every error
// is printed as "file:line:column: error: message" to standard error, no
// image is written and the exit status is 1; so it is when the source
// cannot be read, is larger than 4 MiB or is the image's own file, when an
// output cannot be written and when memory runs out.
#include <cstdio>
#include <string>

#include "compiler/compiler.h"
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
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Errors are reported as file:line:column: error: message; exit status 1 on\n"
    "errors, 2 on a wrong command line. See refcomp(1).\n";

int compileFile(const std::string& input, const std::string& output, bool listing) {
  if (!output.empty() && refrun::tools::outputIsInput(kTool, "source", input, output)) return 1;
  std::string text;
  if (!refrun::tools::readInput(kTool, input, text, refrun::tools::kMaxSourceBytes)) return 1;

  const refrun::CompiledProgram program = refrun::compileSource(text, input);
  if (!program.ok()) {
    for (const auto& e : program.errors) std::fprintf(stderr, "%s\n", e.text().c_str());
    return 1;
  }
  // The listing first: when it cannot be written, no image is written either.
  if (listing && !refrun::tools::writeText(kTool, program.listing)) return 1;
  if (output.empty()) return 0;
  return refrun::tools::writeImage(kTool, output, program.image) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  bool listing = false;
  if (const int status = refrun::tools::answerHelpOrVersion(argc, argv, true, kTool, kHelp); status >= 0) {
    return status;
  }
  if (!refrun::tools::readCommandLine(argc, argv, "--listing", input, output, listing)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (output.empty() && !listing && !refrun::tools::chooseImageName(kTool, input, output)) return 2;
  return refrun::tools::reportingMemory(kTool, "compiling", input, [&] { return compileFile(input, output, listing); });
}
