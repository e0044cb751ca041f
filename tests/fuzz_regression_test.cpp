// Inputs the fuzzers once found a fault with, kept in tests/fuzz/regressions/
// and run the way the fuzzers run them (scripts/fuzz.sh also takes them as
// seeds):
//   image-NAME    a fuzz input of the image fuzzer (format in
//                 fuzz/random_image.h): the run must end in one of its three
//                 ways, a safety stop or a used-up budget as an abnormal stop;
//   driver-NAME   a fuzz input of the driver fuzzer (format in
//                 fuzz/driver_input.h), run through the driver with its
//                 files: the same checks;
//   listing-NAME  an input of the listing fuzzer: the listing and the bytes
//                 must both come back through the disassembler unchanged;
//   compiler-NAME a source text of the compiler fuzzer: positioned errors,
//                 or an image that reassembles and runs without a stop only
//                 malformed code can reach;
//   engines-NAME  an input of the engine comparison (the image fuzzer's
//                 format): the checked engine and the decoded form must
//                 leave the same run, or the checked run must use up the
//                 comparison's instructions (a search too long to compare)
//                 without hanging it.
// Under scripts/sanitize.sh this also shows the runs touch no memory they do
// not own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/compiler_check.h"
#include "fuzz/driver_input.h"
#include "fuzz/engine_compare.h"
#include "fuzz/listing_roundtrip.h"
#include "fuzz/random_image.h"
#include "test_support.h"

namespace refrun::test {
namespace {

std::vector<std::string> fixtures(const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(REFRUN_FUZZ_REGRESSIONS)) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> fixtureBytes(const std::string& name) {
  const std::string text = readFile(std::string(REFRUN_FUZZ_REGRESSIONS) + "/" + name);
  return {text.begin(), text.end()};
}

TEST(FuzzRegressions, EngineInputsRunTheSameOnBothEngines) {
  const auto names = fixtures("engines-");
  ASSERT_FALSE(names.empty()) << "no fixtures in " << REFRUN_FUZZ_REGRESSIONS;
  for (const std::string& name : names) {
    const std::vector<uint8_t> input = fixtureBytes(name);
    const fuzz::EngineComparison c = fuzz::compareEngines(fuzz::decodeFuzzInput(input.data(), input.size()));
    EXPECT_TRUE(c.same) << name << ": " << c.difference;
  }
}

TEST(FuzzRegressions, ImageInputsEndInOneOfTheThreeWays) {
  const auto names = fixtures("image-");
  ASSERT_FALSE(names.empty()) << "no fixtures in " << REFRUN_FUZZ_REGRESSIONS;
  auto machine = std::make_unique<Machine>();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> input = fixtureBytes(name);
    ASSERT_FALSE(input.empty());
    const fuzz::ImageRun run = fuzz::runFuzzInput(*machine, input.data(), input.size(), nullptr);
    EXPECT_TRUE(run.completionCode >= 0 && run.completionCode <= 2) << run.completionCode;
    if (run.diagnosed || run.budgetExhausted) {
      EXPECT_EQ(run.completionCode, 1) << machine->abortReason;
    }
    if (run.budgetExhausted) {
      EXPECT_TRUE(run.diagnosed);
    }
  }
}

TEST(FuzzRegressions, DriverInputsEndInOneOfTheThreeWays) {
  const auto names = fixtures("driver-");
  ASSERT_FALSE(names.empty()) << "no fixtures in " << REFRUN_FUZZ_REGRESSIONS;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> input = fixtureBytes(name);
    ASSERT_FALSE(input.empty());
    const DriverOutcome outcome = fuzz::runDriverInput(input.data(), input.size(), nullptr);
    EXPECT_TRUE(outcome.ran);
    EXPECT_TRUE(fuzz::driverRunIsSound(outcome));
  }
}

TEST(FuzzRegressions, ListingInputsComeBackUnchanged) {
  for (const std::string& name : fixtures("listing-")) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> input = fixtureBytes(name);
    EXPECT_EQ(fuzz::checkListingRoundTrip(input.data(), input.size()), "");
  }
}

// The image fuzzer's seeds are wrapped by encodeFuzzInput; a fault in the
// format would quietly make every seed a different run.
TEST(FuzzInputFormat, EncodedRunsDecodeUnchanged) {
  struct Case {
    const char* what;
    fuzz::FuzzInput in;
  };
  const std::vector<uint8_t> image = {'0', 0x30, 0, 0x5A};
  const Case cases[] = {
      {"ordinary run", {.image = image}},
      {"traced from a negative step, small store",
       {.trace = true, .traceFrom = -300, .links = 17, .input = {'a', '\n'}, .image = image}},
      {"no files named, empty image",
       {.traceFrom = 32767, .inputNamed = false, .input2Named = false, .protocolNamed = false, .links = 3}},
      {"both inputs, empty first one", {.traceFrom = 1, .input = {}, .input2 = {0, 0xFF, '\n'}, .image = image}},
      {"larger store", {.links = fuzz::kLargerStore, .image = image}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = fuzz::encodeFuzzInput(c.in);
    const fuzz::FuzzInput out = fuzz::decodeFuzzInput(bytes.data(), bytes.size());
    EXPECT_EQ(out.trace, c.in.trace);
    EXPECT_EQ(out.traceFrom, c.in.traceFrom);
    EXPECT_EQ(out.inputNamed, c.in.inputNamed);
    EXPECT_EQ(out.input2Named, c.in.input2Named);
    EXPECT_EQ(out.protocolNamed, c.in.protocolNamed);
    EXPECT_EQ(out.links, c.in.links);
    EXPECT_EQ(out.input, c.in.input);
    EXPECT_EQ(out.input2, c.in.input2);
    EXPECT_EQ(out.image, c.in.image);
  }
}

// Registered only when compiler findings are kept (the build looks for
// them); with none there is nothing to check.
#ifdef REFRUN_COMPILER_FINDINGS
TEST(FuzzRegressions, CompilerSourcesGiveErrorsOrSoundImages) {
  const auto names = fixtures("compiler-");
  ASSERT_FALSE(names.empty()) << "the build found compiler findings that the test does not";
  auto machine = std::make_unique<Machine>();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> source = fixtureBytes(name);
    EXPECT_EQ(fuzz::checkCompiledSource(*machine, source.data(), source.size()), "");
  }
}
#endif

// Any bytes are an input: a short header reads as zeros and a section
// longer than what is left takes what is left.
TEST(FuzzInputFormat, TruncatedInputsTakeWhatIsThere) {
  const uint8_t header[] = {0x01, 0x00, 0x05};
  fuzz::FuzzInput in = fuzz::decodeFuzzInput(header, sizeof header);
  EXPECT_TRUE(in.trace);
  EXPECT_FALSE(in.inputNamed);
  EXPECT_EQ(in.links, kOrdinaryLinks);
  EXPECT_EQ(in.traceFrom, 5);
  EXPECT_TRUE(in.input.empty() && in.input2.empty() && in.image.empty());

  // The input file claims 0x0102 bytes, but only three follow.
  const uint8_t cut[] = {0x02, 0x01, 0x00, 0x00, 0x02, 0x01, 0x09, 0x00, 'x', 'y', 'z'};
  in = fuzz::decodeFuzzInput(cut, sizeof cut);
  EXPECT_EQ(in.links, 3);  // a store of at least three links
  EXPECT_EQ(in.input, (std::vector<uint8_t>{'x', 'y', 'z'}));
  EXPECT_TRUE(in.input2.empty() && in.image.empty());
}

}  // namespace
}  // namespace refrun::test
