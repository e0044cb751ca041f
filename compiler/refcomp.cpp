// refcomp SOURCE [-o IMAGE] [--listing]: compiles a Refal source text into a
// program image for refrun. Without -o the image goes next to the source,
// its extension replaced by .img; with --listing alone the listing is
// printed on standard output and no image is written. On errors every error
// is printed as "file:line:column: error: message" to standard error, no
// image is written and the exit status is 1; so it is when the source
// cannot be read, is larger than 4 MiB or is the image's own file, when an
// output cannot be written and when memory runs out.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "compiler/compiler.h"
#include "tools/tool_files.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: refcomp SOURCE [-o IMAGE] [--listing]\n");
  return 2;
}

int compileFile(const std::string& input, const std::string& output, bool listing) {
  if (!output.empty() && refrun::tools::sameRegularFile(input, output)) {
    std::fprintf(stderr, "refcomp: %s is the source itself; name another image with -o\n", output.c_str());
    return 1;
  }

  std::string text;
  std::string reason;
  if (!refrun::tools::readWholeFile(input, text, refrun::tools::kMaxSourceBytes, reason)) {
    std::fprintf(stderr, "refcomp: cannot read %s: %s\n", input.c_str(), reason.c_str());
    return 1;
  }

  const refrun::CompiledProgram program = refrun::compileSource(text, input);
  if (!program.ok()) {
    for (const auto& e : program.errors) std::fprintf(stderr, "%s\n", e.text().c_str());
    return 1;
  }
  // The listing first: when it cannot be written, no image is written either.
  if (listing && !refrun::tools::writeStandardOutput(program.listing, reason)) {
    std::fprintf(stderr, "refcomp: cannot write standard output: %s\n", reason.c_str());
    return 1;
  }
  if (output.empty()) return 0;

  if (!refrun::tools::writeWholeFile(output, program.image, reason)) {
    std::fprintf(stderr, "refcomp: cannot write %s: %s\n", output.c_str(), reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc || !output.empty()) return usage();
      output = argv[++i];
    } else if (std::strcmp(argv[i], "--listing") == 0) {
      listing = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage();
    } else {
      if (!input.empty()) return usage();
      input = argv[i];
    }
  }
  if (input.empty()) return usage();
  if (output.empty() && !listing) {
    output = refrun::tools::defaultImageName(input);
    if (output == input) {
      std::fprintf(stderr, "refcomp: %s: name the image with -o\n", input.c_str());
      return 2;
    }
  }

  try {
    return compileFile(input, output, listing);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fprintf(stderr, "refcomp: out of memory compiling %s\n", input.c_str());
  return 1;
}
