// The decoded engine against the checked one: every test, example and
// benchmark program, traced and untraced, and many random images run on
// both, and everything the runs leave must be the same (protocol,
// diagnostics, completion code, steps, the whole link store, the image).
// REFRUN_RANDOM_IMAGES sets how many random images (default 3000).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "fuzz/engine_compare.h"
#include "fuzz/program_maker.h"
#include "run_directives.h"
#include "test_support.h"

namespace refrun::test {
namespace {

int imageCount() {
  const char* env = std::getenv("REFRUN_RANDOM_IMAGES");
  return env ? std::atoi(env) : 3000;
}

std::vector<std::string> filesIn(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > extension.size() &&
          name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
        names.push_back(folder + "/" + name.substr(0, name.size() - extension.size()));
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Runs one program on both engines, untraced and traced from step 1 and
// from a later step, and expects the same of every run.
void expectSameRuns(const std::string& name, const std::vector<uint8_t>& image, const std::string& input,
                    const std::string& input2, int32_t links, int64_t* steps, int64_t* decoded) {
  fuzz::FuzzInput in;
  in.image = image;
  in.input = bytesOf(input);
  in.input2 = bytesOf(input2);
  in.links = links;
  const struct {
    bool trace;
    int32_t from;
  } traces[] = {{false, 0}, {true, 1}, {true, 40}};
  for (const auto& t : traces) {
    in.trace = t.trace;
    in.traceFrom = t.from;
    const fuzz::EngineComparison c = fuzz::compareEngines(in, 20000);
    EXPECT_TRUE(c.compared) << name;
    EXPECT_TRUE(c.same) << name << (t.trace ? " traced from " + std::to_string(t.from) : "") << ": "
                        << c.difference;
    *steps += c.steps;
    *decoded += c.decodedSteps;
  }
}

TEST(EngineComparison, EveryListingAndExampleRunsTheSameOnBothEngines) {
  int64_t steps = 0;
  int64_t decoded = 0;
  int programs = 0;
  for (const std::string folder : {REFRUN_TEST_PROGRAMS, REFRUN_EXAMPLES, REFRUN_BENCH_PROGRAMS}) {
    for (const std::string& base : filesIn(folder, ".lst")) {
      const std::string listing = readFile(base + ".lst");
      const RunDirectives d = readDirectives(listing);
      // The benchmarks read their round count: a few rounds each.
      const std::string input = folder == REFRUN_BENCH_PROGRAMS ? "003\n" : readFile(base + ".input");
      expectSameRuns(base, assembleOrFail(listing), input, readFile(base + ".input2"), d.links, &steps,
                     &decoded);
      ++programs;
    }
  }
  for (const std::string& base : filesIn(REFRUN_EXAMPLES, ".ref")) {
    const CompiledProgram p = compileSource(readFile(base + ".ref"), base + ".ref");
    ASSERT_TRUE(p.ok()) << base;
    expectSameRuns(base, p.image, readFile(base + ".input"), "", kOrdinaryLinks, &steps, &decoded);
    ++programs;
  }
  EXPECT_GT(programs, 40);
  // Most steps of these programs run on the decoded form, or the
  // comparison proves little.
  EXPECT_GT(decoded * 10, steps * 8) << decoded << " of " << steps << " steps decoded";
  std::printf("%d programs: %lld of %lld steps on the decoded form\n", programs,
              static_cast<long long>(decoded), static_cast<long long>(steps));
}

// A box declaration writes the box's head into the program. Here the
// bytes it writes are the value of a BuildSymbol of F, whose decoded form
// was made at F's first call: the second call must build the new value.
TEST(EngineComparison, ABoxDeclarationDropsTheDecodedCodeItWritesInto) {
  const std::string listing =
      "Go: SkipName \"Go\"\n"
      "    OpenLabelledCall @F\n"
      "    CloseCall\n"
      "    OpenLabelledCall @D\n"
      "    CloseCall\n"
      "    OpenLabelledCall @F\n"
      "    CloseCall\n"
      "    EndStep\n"
      "D:  SkipName \"D\"\n"
      "    DeclareBox\n"
      "    .byte 0x30 1\n"     // the box's name header, its one letter
      "F:  .byte 0x59 4 0 0\n"  // ... F: BuildSymbol TagNumber, the box's slot
      "    EndStep\n";
  const std::vector<uint8_t> image = assembleOrFail(listing);
  RunOutcome r = runListing(listing);
  ASSERT_EQ(r.completionCode, 0);
  EXPECT_EQ(r.machine->decodedSteps, 3);  // Go and F twice; D declares a box: checked
  std::vector<int32_t> values;
  for (LinkNo x = r.machine->store[ViewFieldHead].next; x != ViewFieldHead; x = r.machine->store[x].next) {
    values.push_back(r.machine->store[x].info);
  }
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], 0);
  EXPECT_NE(values[1], 0);
  EXPECT_TRUE(r.machine->store.boxHead(values[1])) << values[1];
  fuzz::FuzzInput in;
  in.image = image;
  const fuzz::EngineComparison c = fuzz::compareEngines(in);
  EXPECT_TRUE(c.same) << c.difference;
}

TEST(EngineComparison, RandomProgramsRunTheSameOnBothEngines) {
  fuzz::ProgramMaker maker(15);
  std::mt19937 rng(20261214);
  const int count = imageCount();
  int64_t steps = 0;
  int64_t decoded = 0;
  for (int i = 0; i < count; ++i) {
    fuzz::FuzzInput in;
    in.image = maker.make();
    // Now and then a byte changed: damaged code, for the verifier.
    if (i % 3 == 0) in.image[rng() % in.image.size()] = static_cast<uint8_t>(rng());
    in.trace = i % 4 == 0;
    in.traceFrom = static_cast<int32_t>(rng() % 20);
    in.input = {'a', 'b', '\n', 0xC8, 'z', '\n'};
    in.input2 = {'1', '2', '\n'};
    in.links = i % 5 == 0 ? 40 + static_cast<int32_t>(rng() % 200) : i % 5 == 1 ? fuzz::kLargerStore : kOrdinaryLinks;
    const fuzz::EngineComparison c = fuzz::compareEngines(in, 500);
    ASSERT_TRUE(c.same) << "image " << i << ": " << c.difference;
    steps += c.steps;
    decoded += c.decodedSteps;
  }
  EXPECT_GT(decoded * 2, steps) << decoded << " of " << steps << " steps decoded";
  std::printf("%d images: %lld of %lld steps on the decoded form\n", count,
              static_cast<long long>(decoded), static_cast<long long>(steps));
}

TEST(EngineComparison, RandomBytesRunTheSameOnBothEngines) {
  const std::vector<uint8_t> pool = fuzz::instructionBytePool();
  std::mt19937 rng(1214);
  const int count = imageCount();
  int64_t decoded = 0;
  for (int i = 0; i < count; ++i) {
    fuzz::FuzzInput in;
    in.image.resize(2 + rng() % 300);
    for (auto& b : in.image) b = pool[rng() % pool.size()];
    in.trace = i % 2 == 0;
    in.input = {'x', '\n'};
    in.links = rng() % 3 == 0 ? 3 + static_cast<int32_t>(rng() % 60) : kOrdinaryLinks;
    const fuzz::EngineComparison c = fuzz::compareEngines(in, 200);
    ASSERT_TRUE(c.same) << "image " << i << ": " << c.difference;
    decoded += c.decodedSteps;
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace refrun::test
