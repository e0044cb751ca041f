// refdis IMAGE: prints the listing of a program image on standard output,
// writing it as it is made. refasm turns the listing back into exactly the
// same bytes, for images of up to 32500 bytes (longer ones, up to a
// mebibyte, are listed, but refasm refuses them). When the image cannot be
// read (a directory, say, or a file over a mebibyte), when standard output
// cannot be written or when memory runs out, it says so on standard error
// and exits with 1.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/limits.h"
#include "listing/listing.h"
#include "listing/tool_files.h"

namespace {

constexpr const char* kTool = "refdis";
constexpr const char* kUsage = "usage: refdis IMAGE\n";
constexpr const char* kHelp =
    "usage: refdis IMAGE\n"
    "Prints the listing of a program image on standard output; refasm turns it\n"
    "back into the same bytes.\n"
    "\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status 1 when the image cannot be read or the listing cannot be\n"
    "written, 2 on a wrong command line. See refdis(1).\n";

int listFile(const std::string& name) {
  std::vector<uint8_t> bytes;
  if (!refrun::tools::readInput(kTool, name, bytes, refrun::tools::kMaxImageFileBytes)) return 1;
  if (bytes.size() > static_cast<size_t>(refrun::kMaxProgramLength)) {
    std::fprintf(stderr, "refdis: %s: longer than %d bytes; refasm will not assemble the listing\n", name.c_str(),
                 static_cast<int>(refrun::kMaxProgramLength));
  }
  // The listing goes out as it is made; after a failed write the rest is
  // not written.
  int error = 0;
  refrun::disassemble(bytes.data(), bytes.size(), [&error](std::string_view piece) {
    if (error == 0) error = refrun::tools::finishStream(stdout, piece.data(), piece.size(), false);
  });
  if (error == 0) return 0;
  std::fprintf(stderr, "refdis: cannot write standard output: %s\n", std::strerror(error));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = refrun::tools::answerHelpOrVersion(argc, argv, false, kTool, kHelp); status >= 0) {
    return status;
  }
  if (argc != 2 || argv[1][0] == '-') return refrun::tools::usageError(kTool, kUsage);
  const std::string name = argv[1];
  return refrun::tools::reportingMemory(kTool, "listing", name, [&] { return listFile(name); });
}
