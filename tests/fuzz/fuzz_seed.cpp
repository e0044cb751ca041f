// fuzz_seed DIR LISTING...: writes the seed corpus of the image fuzzer.
// Each listing is assembled and wrapped in the fuzz input format of
// random_image.h with its run set up the way the program tests do it: the
// input files NAME.input and NAME.input2 next to it, the ";! trace N" and
// ";! links N" lines. A second seed traces every step in a store of 40
// links. Exits 1 when a listing cannot be read or assembled.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "random_image.h"
#include "run_directives.h"
#include "listing/listing.h"

namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return {s.begin(), s.end()};
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: fuzz_seed DIR LISTING...\n";
    return 2;
  }
  const std::string dir = argv[1];
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string listing = argv[i];
    const std::vector<uint8_t> text = readBytes(listing);
    const refrun::AssembledImage image =
        refrun::assemble(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), listing);
    if (text.empty() || !image.ok()) {
      std::cerr << "fuzz_seed: cannot assemble " << listing << "\n";
      status = 1;
      continue;
    }
    const size_t dot = listing.rfind(".lst");
    const std::string base = dot == std::string::npos ? listing : listing.substr(0, dot);
    refrun::fuzz::FuzzInput in;
    in.image = image.bytes;
    in.input = readBytes(base + ".input");
    in.input2 = readBytes(base + ".input2");
    const refrun::test::RunDirectives d =
        refrun::test::readDirectives(std::string(text.begin(), text.end()));
    in.trace = d.trace;
    in.traceFrom = d.traceFrom;
    in.links = d.links;
    const size_t slash = base.rfind('/');
    const std::string name = dir + "/" + (slash == std::string::npos ? base : base.substr(slash + 1));
    bool ok = writeBytes(name, refrun::fuzz::encodeFuzzInput(in));
    in.trace = true;
    in.traceFrom = 1;
    in.links = 40;
    ok = writeBytes(name + ".small", refrun::fuzz::encodeFuzzInput(in)) && ok;
    if (!ok) {
      std::cerr << "fuzz_seed: cannot write " << name << "\n";
      status = 1;
    }
  }
  return status;
}
