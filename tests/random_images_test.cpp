// Arbitrary images never crash the interpreter, never make it hang, and
// every run ends in one of its three ways. Run under the sanitizers
// (scripts/sanitize.sh) this also shows that no image makes it touch memory
// it does not own. REFRUN_RANDOM_IMAGES sets how many images (default 3000).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "fuzz/driver_input.h"
#include "fuzz/program_maker.h"
#include "fuzz/random_image.h"

namespace refrun::test {
namespace {

// How many images each test runs: REFRUN_RANDOM_IMAGES, default 3000.
int imageCount() {
  const char* env = std::getenv("REFRUN_RANDOM_IMAGES");
  return env ? std::atoi(env) : 3000;
}

// Runs count images from make(i, links) and checks that every run that was
// not cut off ended in one of the three ways, a safety stop always as an
// abnormal stop; then that all three endings were reached, or the images
// prove little. Returns the steps run in all.
template <typename MakeImage>
int64_t runImages(int count, int64_t maxSteps, MakeImage make) {
  auto machine = std::make_unique<Machine>();
  int endings[3] = {};
  int64_t steps = 0;
  for (int i = 0; i < count; ++i) {
    int32_t links = kOrdinaryLinks;
    const std::vector<uint8_t> image = make(i, links);
    const fuzz::ImageRun run = fuzz::runRandomImage(*machine, image.data(), image.size(), links,
                                                    maxSteps, nullptr, nullptr);
    steps += machine->stepCount;
    if (run.budgetExhausted) {
      EXPECT_EQ(run.completionCode, 1) << "image " << i;
      continue;
    }
    EXPECT_TRUE(run.completionCode >= 0 && run.completionCode <= 2) << "image " << i;
    if (run.completionCode < 0 || run.completionCode > 2) return steps;
    if (run.diagnosed) {
      EXPECT_EQ(run.completionCode, 1) << "image " << i;
    }
    ++endings[run.completionCode];
  }
  EXPECT_GT(endings[0], 0);
  EXPECT_GT(endings[1], 0);
  EXPECT_GT(endings[2], 0);
  std::printf("endings: %d normal, %d abnormal, %d out of memory; %lld steps\n", endings[0],
              endings[1], endings[2], static_cast<long long>(steps));
  return steps;
}

TEST(RandomImages, EveryRunEndsInOneOfItsThreeWays) {
  // Bytes drawn mostly from instruction bytes and small operands, so that
  // images get past their first few instructions.
  const std::vector<uint8_t> pool = fuzz::instructionBytePool();
  std::mt19937 rng(20261213);
  runImages(imageCount(), 200, [&](int, int32_t& links) {
    std::vector<uint8_t> image(2 + rng() % 300);
    for (auto& b : image) b = pool[rng() % pool.size()];
    if (rng() % 3 == 0) links = 3 + static_cast<int32_t>(rng() % 60);
    return image;
  });
}

TEST(RandomImages, WellFormedProgramsRunDeepAndEndCleanly) {
  fuzz::ProgramMaker maker(7);
  const int count = imageCount();
  const int64_t steps = runImages(count, 500, [&](int i, int32_t& links) {
    if (i % 5 == 0) links = 200;
    if (i % 5 == 1) links = fuzz::kLargerStore;
    return maker.make();
  });
  EXPECT_GT(steps, 10 * static_cast<int64_t>(count));
}

// Full-size images through the whole driver, every file named: well-formed
// functions at the start, then random bytes up to the largest program (and
// now and then past it), a few bytes of it changed at random. The result
// file is written from whatever the run left, so the result writer sees
// every length and every program size.
TEST(RandomImages, FullSizeImagesRunThroughTheDriverWithEveryFileNamed) {
  fuzz::ProgramMaker maker(11);
  std::mt19937 rng(32500);
  const int count = std::max(imageCount() / 20, 20);
  int ran = 0;
  for (int i = 0; i < count; ++i) {
    fuzz::FuzzInput in;
    in.trace = true;
    in.traceFrom = static_cast<int32_t>(rng() % 40) - 5;
    in.input = {'a', 'b', '\n', 0xC8, 'z', '\n'};
    in.input2 = {'1', '2', '\n'};
    in.image = maker.make();
    const size_t size = (i % 10 == 0) ? 32500 + rng() % 12 : 30000 + rng() % 2501;
    while (in.image.size() < size) in.image.push_back(static_cast<uint8_t>(rng()));
    in.image.resize(size);
    for (int flips = static_cast<int>(rng() % 8); flips > 0; --flips) {
      in.image[rng() % size] = static_cast<uint8_t>(rng());
    }
    const std::vector<uint8_t> data = fuzz::encodeFuzzInput(in);
    const DriverOutcome outcome = fuzz::runDriverInput(data.data(), data.size(), nullptr);
    EXPECT_TRUE(fuzz::driverRunIsSound(outcome)) << "image " << i;
    ran += outcome.ran;
  }
  EXPECT_GT(ran, count / 2);
}

}  // namespace
}  // namespace refrun::test
