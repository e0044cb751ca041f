// Coverage-guided fuzzing of the compiler. Each input is a source text.
// The compiler must never crash; when it reports errors each has a
// position and no image comes with them; when it compiles, the listing it
// shows must assemble to the very image, and the image must run (within
// step and instruction budgets) without any safety stop that only
// malformed code can reach. Built only with clang (cmake -DREFRUN_FUZZ=ON);
// see scripts/fuzz.sh.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "compiler/compiler.h"
#include "malformed_code.h"
#include "random_image.h"
#include "tools/listing.h"

namespace {

[[noreturn]] void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "fuzz_compiler: %s%s%s\n", what, detail[0] ? ": " : "", detail);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const refrun::CompiledProgram program = refrun::compileSource(source, "fuzz.ref");
  if (!program.ok()) {
    if (!program.image.empty()) fail("an image came with errors", "");
    for (const refrun::CompileError& e : program.errors) {
      if (e.line < 1 || e.column < 1) fail("an error without a position", e.text().c_str());
      if (e.message.find("internal error") != std::string::npos) fail("", e.text().c_str());
    }
    return 0;
  }
  const refrun::AssembledImage again = refrun::assemble(program.listing, "fuzz.lst");
  if (!again.ok() || again.bytes != program.image) {
    fail("the listing does not assemble to the image", "");
  }
  static auto machine = std::make_unique<refrun::Machine>();
  const refrun::fuzz::ImageRun run =
      refrun::fuzz::runRandomImage(*machine, program.image.data(), program.image.size(),
                                   refrun::kOrdinaryLinks, 2000, nullptr, nullptr);
  if (!run.budgetExhausted && refrun::fuzz::onlyMalformedCodeStops(machine->abortReason)) {
    fail("compiled code stopped the run", machine->abortReason);
  }
  return 0;
}
