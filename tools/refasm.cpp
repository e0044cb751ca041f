// refasm LISTING [-o IMAGE]: assembles a listing into a program image.
// Without -o the image goes next to the listing, its extension replaced by
// .img. On errors every error is printed as "file:line: message" to
// standard error, no image is written and the exit status is 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/listing.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: refasm LISTING [-o IMAGE]\n");
  return 2;
}

std::string defaultImageName(const std::string& listing) {
  const size_t slash = listing.find_last_of('/');
  const size_t dot = listing.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return listing.substr(0, dot) + ".img";
  return listing + ".img";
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
    output = defaultImageName(input);
    if (output == input) {
      std::fprintf(stderr, "refasm: %s: name the image with -o\n", input.c_str());
      return 2;
    }
  }

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "refasm: cannot read %s\n", input.c_str());
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();

  const refrun::AssembledImage image = refrun::assemble(text.str(), input);
  if (!image.ok()) {
    for (const auto& e : image.errors) std::fprintf(stderr, "%s\n", e.text().c_str());
    return 1;
  }

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "refasm: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
