#include "listing/element_flow.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "format/limits.h"
#include "listing/text_bytes.h"

namespace refrun::listing {

// "e3" for one element, "elements 4, 5" for more.
std::string elementNote(int first, int count) {
  if (count == 1) {
    std::string note = "e";
    note += std::to_string(first);
    return note;
  }
  std::string s = "elements ";
  for (int i = 0; i < count; ++i) s += (i ? ", " : "") + std::to_string(first + i);
  return s;
}

namespace {

// elementNext as the flow knows it: a number of an element slot, or one of
// these. All of them fit a signed byte, which is how they are kept.
constexpr int kNothing = -2;  // nothing reaches a unit this way
constexpr int kUnknown = -1;  // something does, elementNext unknown
static_assert(kElementSlots <= 127);

// What the flow keeps takes a few bytes for each byte of the image: flags
// and values by offset, and the alternatives as pairs.
class ElementFlow {
 public:
  explicit ElementFlow(const DecodedImage& image)
      : im_(image), recorded_(image.units.size(), -1), entries_(image.size, false), pushed_(image.size, kNothing) {}

  std::vector<int8_t> run() {
    findWaysIn();
    for (size_t i = 0; i < im_.units.size(); ++i) pass(i);
    return std::move(recorded_);
  }

 private:
  // Where steps start, where alternatives resume, and the listed units that
  // execution reaches from the middle of an instruction.
  void findWaysIn() {
    std::vector<int64_t> astray;  // where execution enters mid-instruction
    if (im_.size > 0) entries_[0] = true;
    for (size_t i = 0; i < im_.units.size(); ++i) {
      const Unit& u = im_.units[i];
      if (refersToCode(im_.b, u)) {
        const int64_t t = referenceTarget(im_.b, u);
        const bool alternative = u.ins->op == PushAlternative;
        if (!im_.isStart(t)) {
          astray.push_back(t);
        } else if (alternative) {
          pushes_.emplace_back(static_cast<size_t>(t), u.offset);
        } else {
          entries_[static_cast<size_t>(t)] = true;
        }
      }
      if (u.ins && (u.ins->op == OpenVarFirstTerm || u.ins->op == OpenVarEmpty) && !(i + 1 < im_.units.size() &&
          im_.units[i + 1].ins && im_.units[i + 1].ins->op == LengthenOpenVar)) {
        astray.push_back(static_cast<int64_t>(u.offset) + 1);
        astray.push_back(static_cast<int64_t>(u.offset) + 2);
      }
      if (u.ins && u.ins->op == DeclareBox && !boxFollows(i)) astray.push_back(declarationEnd(u.offset));
    }
    // By target, and for each target in the order of the alternatives.
    std::sort(pushes_.begin(), pushes_.end());
    unsure_ = reachedAstray(std::move(astray));
  }

  // elementNext as execution comes into the unit: the same from every way
  // in, or unknown.
  int valueIn(const Unit& u, uint8_t op) {
    int in = kNothing;
    auto merge = [&in](int v) { in = in == kNothing ? v : (in == v ? in : kUnknown); };
    if (flow_ != kNothing) merge(flow_);
    if (entries_[u.offset]) merge(3);
    const auto first = std::lower_bound(pushes_.begin(), pushes_.end(), std::pair<size_t, size_t>(u.offset, 0));
    for (auto it = first; it != pushes_.end() && it->first == u.offset; ++it) {
      merge(it->second < u.offset ? pushed_[it->second] : kUnknown);
    }
    if (unsure_[u.offset]) merge(kUnknown);
    if (in == kNothing) in = op == SkipName ? 3 : kUnknown;
    if (op == LengthenOpenVar && !afterOpenVar_) in = kUnknown;
    return in;
  }

  // elementNext after units[i] has run, noting what it records.
  int valueOut(size_t i, uint8_t op, int in) {
    if (in < 0) return in;
    // How far a match moves elementNext; LengthenOpenVar records again the
    // pair of its open variable.
    const int k = op == kNoOperation ? 0 : instruction(op).elements;
    if (op == MarkTransplant) return in + 1 < kElementSlots ? in + 1 : kUnknown;
    if (op == Transplant) return in > 3 ? in - 1 : kUnknown;
    if (k > 0 && in + k <= kElementSlots) {
      recorded_[i] = static_cast<int8_t>(in);
      return in + k;
    }
    return k > 0 ? kUnknown : in;
  }

  // The unit at units[i]: its note, and what falls through into the next.
  void pass(size_t i) {
    const Unit& u = im_.units[i];
    const uint8_t op = u.ins ? u.ins->op : kNoOperation;
    const int in = valueIn(u, op);
    afterOpenVar_ = false;
    const int out = valueOut(i, op, in);
    if (op == PushAlternative) pushed_[u.offset] = static_cast<int8_t>(in);

    switch (op) {
      case OpenVarFirstTerm:
      case OpenVarEmpty:
        // The next line is its LengthenOpenVar (else execution goes astray),
        // which resumes with the variable's own elements.
        afterOpenVar_ = true;
        flow_ = in;
        break;
      case DeclareBox:
        // The declaration passes over the box's code; when that code is
        // not what it expects, execution goes astray.
        declared_ = boxFollows(i) ? in : kNothing;
        flow_ = declared_;
        break;
      case SkipName:
        flow_ = out;
        break;
      case ExchangeBox:
        // After a declaration the step goes on behind the box.
        flow_ = declared_;
        break;
      default:
        // Nothing falls through an instruction that ends the step.
        flow_ = op == kNoOperation || instruction(op).endsStep ? kNothing : out;
        break;
    }
    if (op != DeclareBox && op != SkipName) declared_ = kNothing;
  }

  // The unit after the DeclareBox at units[i] is the box's code: an
  // optional name header and ExchangeBox, as the declaration reads it.
  bool boxFollows(size_t i) const {
    const std::vector<Unit>& units = im_.units;
    size_t j = i + 1;
    if (j < units.size() && units[j].ins && units[j].ins->op == SkipName) ++j;
    return j < units.size() && units[j].ins && units[j].ins->op == ExchangeBox &&
           static_cast<int64_t>(units[j].offset + units[j].length) == declarationEnd(units[i].offset);
  }

  // Where the declaration at `at` goes on, as the interpreter reads it; -1
  // when it stops there.
  int64_t declarationEnd(size_t at) const {
    // The box's name header needs its length byte to be read.
    if (at + 1 < im_.size && isNameHeader(im_.b + at + 1) && at + 2 >= im_.size) return -1;
    if (at + 1 >= im_.size) return static_cast<int64_t>(at) + 4;
    const int32_t length = instructionLength(DeclareBox, im_.b + at);
    return length == 0 ? -1 : static_cast<int64_t>(at) + length;
  }

  // Listed units that execution can reach after entering code in the middle
  // of an instruction: it decodes differently from there until it meets a
  // unit start again.
  std::vector<bool> reachedAstray(std::vector<int64_t> work) const {
    std::vector<bool> reached(im_.size, false);
    std::vector<bool> seen(im_.size, false);
    while (!work.empty()) {
      const int64_t at = work.back();
      work.pop_back();
      if (at < 0 || static_cast<size_t>(at) >= im_.size || seen[static_cast<size_t>(at)]) continue;
      seen[static_cast<size_t>(at)] = true;
      if (im_.starts[static_cast<size_t>(at)]) {
        reached[static_cast<size_t>(at)] = true;
        continue;
      }
      const Unit u = decodeAt(im_.b, im_.size, static_cast<size_t>(at));
      if (!u.ins) continue;
      if (u.ins->op == DeclareBox) {
        work.push_back(declarationEnd(u.offset));
        continue;
      }
      const Successors next = successors(u.ins->op, im_.b + at);
      for (int k = 0; k < next.count; ++k) work.push_back(at + next.at[k].offset);
    }
    return reached;
  }

  const DecodedImage& im_;
  std::vector<int8_t> recorded_;                    // by unit: the first element recorded, or -1
  std::vector<bool> entries_;                       // by offset: a step starts here
  std::vector<std::pair<size_t, size_t>> pushes_;   // target and alternative, by target
  std::vector<bool> unsure_;                        // by offset: reached from mid-instruction
  std::vector<int8_t> pushed_;                      // by offset of an alternative: elementNext there
  int flow_ = kNothing;                           // what falls through into the next unit
  int declared_ = kNothing;                       // elementNext at a DeclareBox being passed
  bool afterOpenVar_ = false;
};

}  // namespace

std::vector<int8_t> recordedElements(const DecodedImage& image) { return ElementFlow(image).run(); }

}  // namespace refrun::listing
