// refdis IMAGE: prints the listing of a program image on standard output.
// refasm turns the listing back into exactly the same bytes, for images of
// up to 32500 bytes (longer ones are listed, but refasm refuses them).
// When the image cannot be read (a directory, say), when standard output
// cannot be written or when memory runs out, it says so on standard error
// and exits with 1.
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/machine.h"
#include "tools/listing.h"
#include "tools/tool_files.h"

namespace {

int listFile(const char* name) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!refrun::tools::readWholeFile(name, bytes, SIZE_MAX, reason)) {
    std::fprintf(stderr, "refdis: cannot read %s: %s\n", name, reason.c_str());
    return 1;
  }
  if (bytes.size() > static_cast<size_t>(refrun::kMaxProgramLength)) {
    std::fprintf(stderr, "refdis: %s: longer than %d bytes; refasm will not assemble the listing\n", name,
                 static_cast<int>(refrun::kMaxProgramLength));
  }
  const std::string text = refrun::disassemble(bytes);
  if (!refrun::tools::writeStandardOutput(text, reason)) {
    std::fprintf(stderr, "refdis: cannot write standard output: %s\n", reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: refdis IMAGE\n");
    return 2;
  }
  try {
    return listFile(argv[1]);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fprintf(stderr, "refdis: out of memory listing %s\n", argv[1]);
  return 1;
}
