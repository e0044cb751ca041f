// refasm LISTING [-o IMAGE]: assembles a listing into a program image.
// Without -o the image goes next to the listing, its extension replaced by
// .img. On errors every error is printed as "file:line: message" to
// standard error, no image is written and the exit status is 1; so it is
// when the listing cannot be read, is larger than 16 MiB, assembles to no
// bytes at all or is the image's own file, when the image cannot be
// written and when memory runs out.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "tools/listing.h"
#include "tools/tool_files.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: refasm LISTING [-o IMAGE]\n");
  return 2;
}

int assembleFile(const std::string& input, const std::string& output) {
  if (refrun::tools::sameRegularFile(input, output)) {
    std::fprintf(stderr, "refasm: %s is the listing itself; name another image with -o\n", output.c_str());
    return 1;
  }

  std::string text;
  std::string reason;
  if (!refrun::tools::readWholeFile(input, text, refrun::tools::kMaxListingBytes, reason)) {
    std::fprintf(stderr, "refasm: cannot read %s: %s\n", input.c_str(), reason.c_str());
    return 1;
  }

  const refrun::AssembledImage image = refrun::assemble(text, input);
  if (!image.ok()) {
    for (const auto& e : image.errors) std::fprintf(stderr, "%s\n", e.text().c_str());
    return 1;
  }
  if (image.bytes.empty()) {
    std::fprintf(stderr, "refasm: %s: no instructions, and an image cannot be empty\n", input.c_str());
    return 1;
  }

  if (!refrun::tools::writeWholeFile(output, image.bytes, reason)) {
    std::fprintf(stderr, "refasm: cannot write %s: %s\n", output.c_str(), reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc || !output.empty()) return usage();
      output = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage();
    } else {
      if (!input.empty()) return usage();
      input = argv[i];
    }
  }
  if (input.empty()) return usage();
  if (output.empty()) {
    output = refrun::tools::defaultImageName(input);
    if (output == input) {
      std::fprintf(stderr, "refasm: %s: name the image with -o\n", input.c_str());
      return 2;
    }
  }

  try {
    return assembleFile(input, output);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fprintf(stderr, "refasm: out of memory assembling %s\n", input.c_str());
  return 1;
}
