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
  std::vector<uint8_t> pool;
  for (const auto& ins : kInstructions) pool.insert(pool.end(), 6, ins.byte);
  for (int b = 0; b < 256; ++b) pool.push_back(static_cast<uint8_t>(b));
  for (uint8_t small = 0; small < 8; ++small) pool.insert(pool.end(), 12, small);
  std::mt19937 rng(20261213);
  runImages(imageCount(), 200, [&](int, int32_t& links) {
    std::vector<uint8_t> image(2 + rng() % 300);
    for (auto& b : image) b = pool[rng() % pool.size()];
    if (rng() % 3 == 0) links = 3 + static_cast<int32_t>(rng() % 60);
    return image;
  });
}

// Images made of well-formed functions: matching instructions with small
// operands, then a replacement with balanced brackets and calls of the
// other functions and of built-ins. Runs go many steps deep, through
// backtracking, construction and the built-ins.
class ProgramMaker {
 public:
  explicit ProgramMaker(uint32_t seed) : rng_(seed) {}

  std::vector<uint8_t> make() {
    const int functions = 2 + static_cast<int>(rng_() % 5);
    std::vector<std::vector<uint8_t>> code(static_cast<size_t>(functions));
    std::vector<std::vector<std::pair<size_t, int>>> fixups(code.size());
    for (size_t f = 0; f < code.size(); ++f) body(code[f], fixups[f], functions);
    std::vector<uint8_t> image;
    std::vector<size_t> start;
    for (const auto& c : code) {
      start.push_back(image.size());
      image.insert(image.end(), c.begin(), c.end());
    }
    for (size_t f = 0; f < code.size(); ++f) {
      for (auto [at, target] : fixups[f]) {
        const size_t offset = start[static_cast<size_t>(target)];
        image[start[f] + at] = static_cast<uint8_t>(offset & 0xFF);
        image[start[f] + at + 1] = static_cast<uint8_t>(offset >> 8);
      }
    }
    return image;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  uint8_t ch() { return static_cast<uint8_t>("abcxyz()=\xC8"[pick(10)]); }

  void body(std::vector<uint8_t>& c, std::vector<std::pair<size_t, int>>& fix, int functions) {
    c.insert(c.end(), {0x30, 1, static_cast<uint8_t>('A' + pick(26))});
    if (pick(8) == 0) {  // a built-in stub
      const uint8_t numbers[] = {1, 5, 6, 7, 8, 10, 11, 12, 21, 25, 30, 31, 34, 36, 2, 3};
      c.insert(c.end(), {0x00, numbers[pick(16)]});
      return;
    }
    // The first sentence is tried first; when it fails, the second one
    // (which matches anything) is resumed.
    const size_t alternative = c.size();
    c.insert(c.end(), {0x4C, 0});
    int elements = 3;
    const int matching = pick(8);
    for (int i = 0; i < matching; ++i) {
      switch (pick(12)) {
        case 0: c.insert(c.end(), {0x41, 0, ch(), 0}); elements += 1; break;
        case 1: c.insert(c.end(), {0x4D, 1, ch()}); elements += 2; break;
        case 2: c.push_back(0x45); elements += 1; break;
        case 3: c.push_back(0x49); elements += 2; break;
        case 4: c.push_back(0x47); elements += 2; break;
        case 5: c.insert(c.end(), {0x4A, 0x4B}); elements += 2; break;
        case 6: c.insert(c.end(), {0x6A, 0x4B}); elements += 2; break;
        case 7: c.push_back(0x43); elements += 2; break;
        case 8: c.insert(c.end(), {0x46, static_cast<uint8_t>(pick(elements))}); elements += 1; break;
        case 9: c.insert(c.end(), {0x48, static_cast<uint8_t>(1 + pick(elements - 1))}); elements += 2; break;
        default: c.push_back(0x42); break;
      }
    }
    int open = 0;
    int calls = 0;
    const int building = pick(10);
    for (int i = 0; i < building; ++i) {
      switch (pick(9)) {
        case 0: c.insert(c.end(), {0x79, 2, ch(), ch()}); break;
        case 1: c.insert(c.end(), {0x59, 4, static_cast<uint8_t>(pick(256)), 0}); break;
        case 2: c.insert(c.end(), {0x58, static_cast<uint8_t>(pick(elements))}); break;
        case 3: c.insert(c.end(), {0x57, static_cast<uint8_t>(1 + pick(elements - 1))}); break;
        case 4: c.push_back(0x55); ++open; break;
        case 5: if (open > 0) { c.push_back(0x54); --open; } break;
        case 6:
          c.push_back(0x73);
          fix.emplace_back(c.size(), pick(functions));
          c.insert(c.end(), {0, 0});
          ++calls;
          break;
        case 7: if (calls > 0) { c.push_back(0x52); --calls; } break;
        default: c.insert(c.end(), {0x76, 0x56, static_cast<uint8_t>(1 + pick(elements - 1))}); break;
      }
    }
    for (; open > 0; --open) c.push_back(0x54);
    for (; calls > 0; --calls) c.push_back(0x52);
    c.push_back(0x5A);
    const size_t distance = c.size() - alternative;
    if (distance <= 127) {
      c[alternative + 1] = static_cast<uint8_t>(distance);
    } else {
      c[alternative] = 0x30;  // too far: an empty name header instead
    }
    c.push_back(0x47);  // the rest, whatever it is
    if (pick(2) == 0) {
      c.push_back(0x73);
      fix.emplace_back(c.size(), pick(functions));
      c.insert(c.end(), {0, 0, 0x57, 4, 0x52});
    }
    c.push_back(0x5A);
  }

  std::mt19937 rng_;
};

TEST(RandomImages, WellFormedProgramsRunDeepAndEndCleanly) {
  ProgramMaker maker(7);
  const int count = imageCount();
  const int64_t steps = runImages(count, 500, [&](int i, int32_t& links) {
    if (i % 5 == 0) links = 200;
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
  ProgramMaker maker(11);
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
