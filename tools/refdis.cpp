// refdis IMAGE: prints the listing of a program image on standard output.
// refasm turns the listing back into exactly the same bytes, for images of
// up to 32500 bytes (longer ones are listed, but refasm refuses them).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/machine.h"
#include "tools/listing.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: refdis IMAGE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "refdis: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "refdis: cannot read %s\n", argv[1]);
    return 1;
  }
  if (bytes.size() > static_cast<size_t>(refrun::kMaxProgramLength)) {
    std::fprintf(stderr, "refdis: %s: longer than %d bytes; refasm will not assemble the listing\n", argv[1],
                 static_cast<int>(refrun::kMaxProgramLength));
  }
  const std::string text = refrun::disassemble(bytes);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
