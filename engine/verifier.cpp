#include "engine/verifier.h"

#include <cstring>

#include "engine/handlers.h"

namespace refrun {

namespace {

// Instructions the fast engine runs (the table's last column); a function
// with any other runs on the checked engine.
constexpr bool decodable(uint8_t op) { return op < kOperationCount && instruction(op).fast; }

constexpr uint8_t kLengthenByte = instruction(Op::LengthenOpenVar).byte;

// What the verifier knows at an instruction: the elements recorded, the
// backtrack entries on the stack, the marks not yet taken, the Transplants
// run and whether a call was closed. The same on every path that reaches
// it, or the function is refused.
struct State {
  int32_t elements;
  int32_t depth;
  int32_t marks;
  int32_t moves;
  int32_t closed;
};

class Verifier {
 public:
  Verifier(Machine& m, int32_t start)
      : d_(m.decoded), bytes_(m.image.bytes), end_(m.programLength), start_(start),
        recordOrigins_(m.callOrigin != nullptr) {}

  // The index of the function's first instruction in the decoded code, or
  // -1 when the function is refused.
  int32_t run() {
    if (++d_.stamp == 0) {
      std::memset(d_.mark, 0, sizeof d_.mark);
      std::memset(d_.targetMark, 0, sizeof d_.targetMark);
      d_.stamp = 1;
    }
    if (!reach()) return -1;
    if (!number()) return -1;
    if (!trackState()) return -1;
    emit();
    fuse();
    // A name header at the start does nothing: the step begins after it.
    return d_.index[start_] + (opAt(start_) == Op::SkipName ? 1 : 0);
  }

 private:
  bool reached(int32_t p) const { return d_.mark[p] == d_.stamp; }
  uint8_t opAt(int32_t p) const { return kOpcodeMap.entry[bytes_[p]]; }
  int s8(int32_t p) const { return readS8(bytes_ + p); }
  int32_t s16(int32_t p) const { return readS16(bytes_ + p); }

  // Adds a code position to the work list. Only the entry an open variable
  // pushes may resume at a LengthenOpenVar.
  bool push(int32_t q, bool lengthen) {
    if (q < start_ || q >= end_) return false;
    if ((bytes_[q] == kLengthenByte) != lengthen) return false;
    if (reached(q)) return true;
    d_.mark[q] = d_.stamp;
    d_.work[top_++] = q;
    return true;
  }

  // Every instruction a step of the function can run, each inside the
  // program and decodable, every jump forward.
  bool reach() {
    top_ = 0;
    if (!push(start_, false)) return false;
    maxPos_ = start_;
    while (top_ > 0) {
      const int32_t p = d_.work[--top_];
      const uint8_t op = opAt(p);
      if (!decodable(op)) return false;
      const int32_t length = instructionLength(op, bytes_ + p);
      if (length <= 0 || p + length > end_) return false;
      if (p > maxPos_) maxPos_ = p;
      const Successors next = successors(op, bytes_ + p);
      for (int i = 0; i < next.count; ++i) {
        const int32_t q = p + next.at[i].offset;
        const Way way = next.at[i].way;
        // Every jump goes forward.
        if (q <= p || !push(q, way == Way::Lengthen)) return false;
        if (way != Way::Next) d_.targetMark[q] = d_.stamp;
      }
    }
    return true;
  }

  // Numbers the instructions in the order of their offsets; none may start
  // inside another.
  bool number() {
    int32_t count = 0;
    int32_t classes = 0;
    int32_t busyUntil = start_;
    for (int32_t p = start_; p <= maxPos_; ++p) {
      if (!reached(p)) continue;
      if (p < busyUntil) return false;
      busyUntil = p + instructionLength(opAt(p), bytes_ + p);
      d_.index[p] = d_.used + count;
      d_.stateSet[p] = 0;
      ++count;
      if (opAt(p) == Op::RestrictClass) ++classes;
    }
    if (count > kDecodedSlots - d_.used || classes > kCharacterSets - d_.setsUsed) return false;
    count_ = count;
    return true;
  }

  bool setState(int32_t q, const State& s) {
    if (!d_.stateSet[q]) {
      d_.stateSet[q] = 1;
      d_.elementsAt[q] = static_cast<int16_t>(s.elements);
      d_.depthAt[q] = static_cast<int8_t>(s.depth);
      d_.marksAt[q] = static_cast<int8_t>(s.marks);
      d_.movesAt[q] = static_cast<int8_t>(s.moves);
      d_.closedAt[q] = static_cast<uint8_t>(s.closed);
      return true;
    }
    return d_.elementsAt[q] == s.elements && d_.depthAt[q] == s.depth && d_.marksAt[q] == s.marks &&
           d_.movesAt[q] == s.moves && d_.closedAt[q] == s.closed;
  }

  // Follows the elements, backtrack entries and marks through the code:
  // every jump goes forward, so one pass in the order of offsets sees every
  // way into an instruction before the instruction itself.
  bool trackState() {
    if (!setState(start_, {3, 1, 0, 0, 0})) return false;
    for (int32_t p = start_; p <= maxPos_; ++p) {
      if (!reached(p)) continue;
      if (!d_.stateSet[p]) return false;
      State s{d_.elementsAt[p], d_.depthAt[p], d_.marksAt[p],
              d_.movesAt[p],    d_.closedAt[p]};
      const uint8_t op = opAt(p);
      // Backtracking undoes no construction: once a step has moved a
      // stretch or closed a call, nothing may fail in it any more, or the
      // state after a resumed alternative would not be the one written here.
      const InstructionInfo& info = instruction(op);
      if ((s.moves > 0 || s.closed) && !info.builds) return false;
      const int e = s.elements;
      const auto recorded = [&](int n) { return n >= 0 && n < e; };
      const auto recordedPair = [&](int n) { return n >= 1 && n < e; };
      // What it records and pushes, from the table.
      if (e + info.elements > kElementSlots || s.depth + info.pushes > kBacktrackSlots) return false;
      State next = s;
      next.elements += info.elements;
      next.depth += info.pushes;
      // What its operands name, and the marks, moves and calls closed.
      switch (op) {
        case Op::SetHole:
          if (!recorded(s8(p + 1)) || !recorded(s8(p + 2)) || !recorded(s8(p + 2) + 1)) return false;
          break;
        case Op::MatchSameSymbolLeft:
        case Op::MatchSameSymbolRight:
        case Op::CopySymbol:
          if (!recorded(s8(p + 1))) return false;
          break;
        case Op::MatchSameExpressionLeft:
        case Op::MatchSameExpressionRight:
        case Op::CopyExpression:
          if (!recordedPair(s8(p + 1))) return false;
          break;
        case Op::RestrictBegin: {
          const int kind = bytes_[p + 2];
          const int k = s8(p + 3);
          if (kind != RestrictTerm && kind != RestrictOpenVariable && kind != RestrictExpression) return false;
          if (kind == RestrictTerm ? !recorded(k) : !recordedPair(k)) return false;
          break;
        }
        case Op::CloseCall:
          next.closed = 1;
          break;
        case Op::MarkTransplant:
          if (e + 1 > kElementSlots || s.marks >= 100) return false;
          next.elements += 1;
          next.marks += 1;
          break;
        case Op::Transplant:
          // The stretch is one the pattern recorded, below every mark:
          // nothing after the move writes over it.
          if (s.marks <= 0 || s.moves >= Machine::kMovedLog) return false;
          next.elements -= 1;
          next.marks -= 1;
          next.moves += 1;
          if (!(s8(p + 1) >= 1 && s8(p + 1) < s.elements - s.marks)) return false;
          break;
        default:
          break;
      }
      // A backtrack entry resumes with the state before the instruction
      // (an alternative, an open variable's LengthenOpenVar); the next
      // instruction has the state after it.
      const Successors ways = successors(op, bytes_ + p);
      for (int i = 0; i < ways.count; ++i) {
        if (!setState(p + ways.at[i].offset, ways.at[i].way == Way::Next ? next : s)) return false;
      }
    }
    return true;
  }

  void emit() {
    for (int32_t p = start_; p <= maxPos_; ++p) {
      if (!reached(p)) continue;
      const uint8_t op = opAt(p);
      DecodedInstruction& x = d_.code[d_.index[p]];
      x.handler.index = op;
      x.op = op;
      x.pc = static_cast<uint16_t>(p - start_);
      x.moves = static_cast<uint8_t>(d_.movesAt[p]);
      x.start = static_cast<uint16_t>(start_);
      x.elements = static_cast<uint8_t>(d_.elementsAt[p]);
      x.depth = static_cast<uint8_t>(d_.depthAt[p]);
      x.a = 0;
      x.b = 0;
      switch (instruction(op).layout) {
        case Layout::TagValue:
          x.a = bytes_[p + 1];
          x.b = s16(p + 2);
          break;
        case Layout::Chars:
          x.a = p + 2;
          x.b = s8(p + 1);
          if (op == Op::RestrictClass) {
            // The list as a set of byte values.
            CharacterSet& set = d_.sets[d_.setsUsed];
            set = {};
            for (int i = 0; i < x.b; ++i) set.bits[bytes_[p + 2 + i] >> 6] |= uint64_t{1} << (bytes_[p + 2 + i] & 63);
            x.a = d_.setsUsed++;
          }
          break;
        case Layout::Element:
          x.a = s8(p + 1);
          break;
        case Layout::TwoElements:
          x.a = s8(p + 1);
          x.b = s8(p + 2);
          break;
        case Layout::Word:
          x.a = s16(p + 1);
          break;
        case Layout::Offset8:
          x.a = d_.index[p + s8(p + 1)];
          x.b = p + s8(p + 1) - start_;
          break;
        case Layout::Builtin:
          x.a = bytes_[p + 1];
          if (const int handler = inPlaceHandler(x.a); handler != kHandlerCount) {
            x.handler.index = static_cast<uintptr_t>(handler);
            x.b = x.a == BuiltinAddOne ? 1 : 2;  // for AddOne and AddTwo: what they add
          }
          break;
        case Layout::Restrict:
          x.a = s8(p + 3);                           // the element
          x.b = s8(p + 1) * 256 + bytes_[p + 2];     // the mode, the kind letter
          break;
        case Layout::None:
        case Layout::Name:
          break;
      }
      if (op == Op::OpenVarEmpty || op == Op::OpenVarFirstTerm) {
        x.a = d_.index[p + 1];
        x.b = p + 1 - start_;
      }
      if (op == Op::CloseCall && d_.closedAt[p]) x.handler.index = CloseLaterCall;
      if (recordOrigins_ && op == Op::OpenCall) x.handler.index = OpenCallRecorded;
      if (recordOrigins_ && op == Op::OpenLabelledCall) x.handler.index = OpenLabelledCallRecorded;
    }
    d_.used += count_;
  }

  // Pairs of instructions that run as one handler: the first instruction's
  // handler does both and goes on after the second.
  void fuse() {
    int32_t previous = -1;
    for (int32_t p = start_; p <= maxPos_; ++p) {
      if (!reached(p)) continue;
      if (previous >= 0 && d_.targetMark[p] != d_.stamp) {
        DecodedInstruction& first = d_.code[d_.index[previous]];
        const DecodedInstruction& second = d_.code[d_.index[p]];
        if (first.op == Op::MarkTransplant && second.op == Op::Transplant) {
          first.handler.index = MoveAfterMark;
          first.a = second.a;
        } else if (first.op == Op::CloseCall && second.op == Op::EndStep) {
          first.handler.index = d_.closedAt[previous] ? CloseLaterCallAndEnd : CloseCallAndEnd;
        } else if (second.op == Op::MatchRest && first.op == Op::MatchSymbolVarLeft) {
          first.handler.index = SymbolVarThenRest;
        } else if (second.op == Op::MatchRest && first.op == Op::MatchTermVarLeft) {
          first.handler.index = TermVarThenRest;
        } else if (second.op == Op::MatchRest && first.op == Op::SetHole) {
          first.handler.index = SetHoleThenRest;
        }
      }
      previous = p;
    }
    // A move of the MoveAfterMark pair, then a closing pair right after it.
    for (int32_t i = d_.used - count_; i + 2 < d_.used; ++i) {
      DecodedInstruction& move = d_.code[i];
      const DecodedInstruction& close = d_.code[i + 2];
      if (move.handler.index != MoveAfterMark || d_.targetMark[start_ + close.pc] == d_.stamp) {
        continue;
      }
      if (close.handler.index == CloseCallAndEnd) {
        move.handler.index = MoveThenCloseCallAndEnd;
      } else if (close.handler.index == CloseLaterCallAndEnd) {
        move.handler.index = MoveThenCloseLaterCallAndEnd;
      }
    }
  }

  DecodedCode& d_;
  const uint8_t* bytes_;
  int32_t end_;
  int32_t start_;
  bool recordOrigins_;
  int32_t top_ = 0;
  int32_t maxPos_ = 0;
  int32_t count_ = 0;
};

void forgetDecodedFunctions(Machine& m) {
  DecodedCode& d = m.decoded;
  for (int32_t i = 0; i < d.startCount; ++i) d.entry[d.starts[i]] = 0;
  d.startCount = 0;
  d.used = 0;
  d.bound = 0;
  d.setsUsed = 0;
  d.imageWrites = m.imageWrites;
}

// The decoded entry of the function at code offset start; -1 when it runs
// on the checked engine.
int32_t decodeAt(Machine& m, int32_t start) {
  DecodedCode& d = m.decoded;
  const int32_t entry = Verifier(m, start).run();
  d.entry[start] = entry < 0 ? -1 : entry + 1;
  d.starts[d.startCount++] = start;
  return entry;
}

}  // namespace

void resetDecodedCode(Machine& m) {
  DecodedCode& d = m.decoded;
  std::memset(d.entry, 0, sizeof d.entry);
  std::memset(d.mark, 0, sizeof d.mark);
  std::memset(d.targetMark, 0, sizeof d.targetMark);
  d.stamp = 0;
  d.startCount = 0;
  d.used = 0;
  d.bound = 0;
  d.setsUsed = 0;
  d.imageWrites = m.imageWrites;
}

int32_t decodedEntry(Machine& m) {
  DecodedCode& d = m.decoded;
  if (d.imageWrites != m.imageWrites) forgetDecodedFunctions(m);
  // The decoded forms are those of the image as it stands: only a box
  // declaration writes into the program, and the fast engine never runs
  // one. An offset past the program is refused and remembered.
  const int32_t start = m.codeStart;
  if (static_cast<uint32_t>(start) >= static_cast<uint32_t>(kImageSize)) return -1;
  const int32_t known = d.entry[start];
  if (known > 0) return known - 1;
  if (known < 0) return -1;
  return decodeAt(m, start);
}

}  // namespace refrun
