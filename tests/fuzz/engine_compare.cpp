#include "engine_compare.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/run.h"

namespace refrun::fuzz {

namespace {

// A step that loops on backward alternatives is stopped long before the
// default limit: the comparison runs many images.
constexpr int64_t kBackwardAlternatives = 10000;

// What a stream opened with open_memstream collected.
struct Collected {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = nullptr;

  Collected() { file = open_memstream(&data, &size); }
  ~Collected() {
    if (file) std::fclose(file);
    std::free(data);
  }
  std::string text() {
    std::fflush(file);
    return std::string(data ? data : "", size);
  }
};

struct Run {
  std::string protocol;
  std::string diagnostics;
};

// The functions whose code counts as the library's, for the record of
// where calls were written: every other stretch of 48 bytes, so that
// random images open calls in both kinds of code.
const std::vector<uint8_t>& libraryPattern() {
  static const std::vector<uint8_t> code = [] {
    std::vector<uint8_t> c(kImageSize);
    for (size_t at = 0; at < c.size(); ++at) c[at] = (at / 48) % 2;
    return c;
  }();
  return code;
}

// origins: where the run records where its calls were written; null: it
// does not.
Run runOnce(Machine& m, const FuzzInput& in, int64_t stepLimit, bool checked, std::vector<int32_t>* origins) {
  MemoryReader r1{in.input.data(), in.input.size(), 0};
  MemoryReader r2{in.input2.data(), in.input2.size(), 0};
  Collected protocol;
  Collected diagnostics;
  RunSetup setup;
  setup.input = in.inputNamed ? openMemoryReader(r1) : nullptr;
  setup.input2 = in.input2Named ? openMemoryReader(r2) : nullptr;
  setup.protocol = in.protocolNamed ? protocol.file : nullptr;
  setup.diagnostics = diagnostics.file;
  setup.trace = in.trace;
  setup.traceFrom = in.traceFrom;
  setup.links = std::max(in.links, 3);
  setup.limits.steps = stepLimit;
  if (checked) setup.limits.instructions = kCompareInstructionLimit;
  setup.limits.protocolBytes = kFuzzProtocolLimit;
  setup.backwardAlternativeLimit = kBackwardAlternatives;
  setup.checkedEngine = checked;
  if (origins) {
    origins->assign(static_cast<size_t>(setup.links) + kHeadLinks, -1);
    setup.callOrigin = origins->data();
    setup.libraryCode = libraryPattern().data();
  }
  runProgramImage(m, runnableImage(in.image.data(), in.image.size()), setup);
  if (setup.input) std::fclose(setup.input);
  if (setup.input2) std::fclose(setup.input2);
  m.input = m.input2 = m.protocol = nullptr;
  m.diagnostics = nullptr;
  return {protocol.text(), diagnostics.text()};
}

std::string firstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + " / " +
         std::to_string(b.size());
}

// The first difference between two runs of one input, the checked run a
// and the decoded run b; empty when there is none.
std::string differenceOf(const Machine& checked, const Run& a, const Machine& decoded, const Run& b) {
  if (a.protocol != b.protocol) return "protocol " + firstDifference(a.protocol, b.protocol);
  if (a.diagnostics != b.diagnostics) return "diagnostics: [" + a.diagnostics + "] / [" + b.diagnostics + "]";
  if (checked.completionCode != decoded.completionCode) return "completion code";
  if (checked.stepCount != decoded.stepCount) return "step count";
  if (checked.budgetExhausted != decoded.budgetExhausted) return "budget";
  const LinkStore& s = checked.store;
  const LinkStore& t = decoded.store;
  if (s.size() != t.size()) return "store size";
  for (LinkNo x = 0; x < s.size(); ++x) {
    if (s[x].tag != t[x].tag || s[x].info != t[x].info || s[x].next != t[x].next || s[x].prev != t[x].prev) {
      return "link " + std::to_string(x);
    }
    if (s.boxHead(x) != t.boxHead(x)) return "box head " + std::to_string(x);
  }
  if (std::memcmp(checked.image.bytes, decoded.image.bytes, sizeof checked.image.bytes) != 0) return "image";
  return "";
}

}  // namespace

EngineComparison compareEngines(const FuzzInput& in, int64_t stepLimit) {
  static auto checked = std::make_unique<Machine>();
  static auto decoded = std::make_unique<Machine>();
  EngineComparison c;
  // The checked run records where its calls were written; the decoded
  // form runs twice, recording (its handlers that record) and not.
  std::vector<int32_t> checkedOrigins;
  std::vector<int32_t> decodedOrigins;
  const Run a = runOnce(*checked, in, stepLimit, true, &checkedOrigins);
  if (checked->budgetExhausted && checked->instructionsExecuted() >= kCompareInstructionLimit) {
    c.compared = false;
    return c;
  }
  const auto differ = [&](std::string what) {
    if (c.same) c.difference = std::move(what);
    c.same = false;
  };
  for (const bool recorded : {false, true}) {
    const Run b = runOnce(*decoded, in, stepLimit, false, recorded ? &decodedOrigins : nullptr);
    c.steps = decoded->stepCount;
    c.decodedSteps = decoded->decodedSteps;
    if (std::string d = differenceOf(*checked, a, *decoded, b); !d.empty()) {
      differ(std::string(recorded ? "recording where calls were written: " : "") + d);
    }
  }
  for (size_t x = 0; c.same && x < checkedOrigins.size(); ++x) {
    if (checkedOrigins[x] != decodedOrigins[x]) differ("where the call of link " + std::to_string(x) + " was written");
  }
  return c;
}

}  // namespace refrun::fuzz
