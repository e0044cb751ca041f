// refasm LISTING [-o IMAGE]: assembles a listing into a program image.
// Without -o the image goes next to the listing, its extension replaced by
// .img. On errors every error is printed as
// "file:line:column: error: message" to standard error, no image is written and the exit status is 1; so it is
// when the listing cannot be read, is larger than 16 MiB, assembles to no
// bytes at all or is the image's own file, when the image cannot be
// written and when memory runs out.
#include <cstdio>
#include <string>

#include "listing/listing.h"
#include "listing/tool_files.h"

namespace {

constexpr const char* kTool = "refasm";
constexpr const char* kUsage = "usage: refasm LISTING [-o IMAGE]\n";
constexpr const char* kHelp =
    "usage: refasm LISTING [-o IMAGE]\n"
    "Assembles a listing into a program image for refrun.\n"
    "\n"
    "  -o IMAGE     write the image to IMAGE (default: LISTING with .img in place\n"
    "               of its extension)\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Errors are reported as file:line:column: error: message; exit status 1 on\n"
    "errors, 2 on a wrong command line. See refasm(1).\n";

int assembleFile(const std::string& input, const std::string& output) {
  if (refrun::tools::outputIsInput(kTool, "listing", input, output)) return 1;
  std::string text;
  if (!refrun::tools::readInput(kTool, input, text, refrun::tools::kMaxListingBytes)) return 1;

  const refrun::AssembledImage image = refrun::assemble(text, input);
  if (!image.ok()) {
    for (const auto& e : image.errors) std::fprintf(stderr, "%s\n", e.text().c_str());
    return 1;
  }
  if (image.bytes.empty()) {
    std::fprintf(stderr, "refasm: %s: no instructions, and an image cannot be empty\n", input.c_str());
    return 1;
  }
  return refrun::tools::writeImage(kTool, output, image.bytes) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  bool unused = false;
  if (const int status = refrun::tools::answerHelpOrVersion(argc, argv, true, kTool, kHelp); status >= 0) {
    return status;
  }
  if (!refrun::tools::readCommandLine(argc, argv, nullptr, input, output, unused)) {
    return refrun::tools::usageError(kTool, kUsage);
  }
  if (output.empty() && !refrun::tools::chooseImageName(kTool, input, output)) return 2;
  return refrun::tools::reportingMemory(kTool, "assembling", input, [&] { return assembleFile(input, output); });
}
