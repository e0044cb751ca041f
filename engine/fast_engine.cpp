#include "engine/fast_engine.h"

#include <cstring>

#include "format/builtin_table.h"
#include "engine/step.h"

#include "ops/construction.h"
#include "ops/control.h"
#include "ops/matching.h"
#include "ops/open_vars.h"

namespace refrun {

namespace {

// Handlers of two instructions in one, for sequences that compiled code
// is full of; the second instruction must be no place a backtrack entry
// resumes at.
enum Fused : uint8_t {
  MoveAfterMark = kOperationCount,  // MarkTransplant, Transplant n
  CloseCallAndEnd,                  // CloseCall, EndStep
  // CloseCall after another CloseCall of the step (CloseCall is the
  // step's first), alone and with EndStep.
  CloseLaterCall,
  CloseLaterCallAndEnd,
  // A variable or a hole, then MatchRest: the last term of a pattern and
  // the rest.
  SymbolVarThenRest,  // MatchSymbolVarLeft, MatchRest
  TermVarThenRest,    // MatchTermVarLeft, MatchRest
  SetHoleThenRest,    // SetHole a b, MatchRest
  // MoveAfterMark, then CloseCall and EndStep: a call that ends with a
  // variable ends the step.
  MoveThenCloseCallAndEnd,
  MoveThenCloseLaterCallAndEnd,
  // A call of an arithmetic or comparison built-in, done in place.
  AddInPlace,  // AddOne, AddTwo; the operand b is what they add
  AddValuesInPlace,
  SubtractValuesInPlace,
  MultiplyValuesInPlace,
  CompareValuesInPlace,
  // OpenCall and OpenLabelledCall in a run that records where calls were
  // written (Machine::callOrigin): chosen as a function is decoded, so that
  // other runs do not even look.
  OpenCallRecorded,
  OpenLabelledCallRecorded,
  kHandlerCount,
};

// The built-ins done in place, by number: a value of one or two links in,
// one link out. kHandlerCount: a built-in called through its routine.
constexpr int inPlaceHandler(int number) {
  switch (number) {
    case BuiltinAddOne:
    case BuiltinAddTwo:
      return AddInPlace;
    case BuiltinCompareValues: return CompareValuesInPlace;
    case BuiltinAddValues: return AddValuesInPlace;
    case BuiltinSubtractValues: return SubtractValuesInPlace;
    case BuiltinMultiplyValues: return MultiplyValuesInPlace;
    default: return kHandlerCount;
  }
}

// The fast engine's handler addresses by operation number (and Fused),
// taken from runDecoded the first time it runs.
const void* const* gHandlers = nullptr;

// Instructions the fast engine runs; a function with any other instruction
// (a box declaration, which writes into the program and jumps over the
// box's code) runs on the checked engine.
constexpr bool decodable(uint8_t op) { return op < kOperationCount && op != Op::DeclareBox; }

constexpr uint8_t kLengthenByte = instruction(Op::LengthenOpenVar).byte;

// What may run after a Transplant or a CloseCall in a step: instructions
// that neither fail nor record elements, so that the moves of a step are
// the Transplants just before the instruction that ran out of free links,
// the elements they moved still hold their stretches then, and whether a
// call was closed is known from the code.
constexpr bool constructs(uint8_t op) {
  switch (op) {
    case Op::BuildChars:
    case Op::BuildSymbol:
    case Op::CopySymbol:
    case Op::CopyExpression:
    case Op::MarkTransplant:
    case Op::Transplant:
    case Op::OpenParen:
    case Op::CloseParen:
    case Op::OpenCall:
    case Op::OpenLabelledCall:
    case Op::CloseCall:
    case Op::EndStep:
      return true;
    default:
      return false;
  }
}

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
  int s8(int32_t p) const { return static_cast<int8_t>(bytes_[p]); }
  int32_t s16(int32_t p) const {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes_[p] | (bytes_[p + 1] << 8)));
  }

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
      switch (op) {
        case Op::PushAlternative: {
          const int n = s8(p + 1);
          if (n <= 0 || !push(p + n, false) || !push(p + 2, false)) return false;
          d_.targetMark[p + n] = d_.stamp;
          break;
        }
        case Op::OpenVarEmpty:
        case Op::OpenVarFirstTerm:
          if (!push(p + 1, true) || !push(p + 2, false)) return false;
          d_.targetMark[p + 1] = d_.stamp;
          break;
        default:
          if (!instruction(op).endsStep && !push(p + length, false)) return false;
          break;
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
      if ((s.moves > 0 || s.closed) && !constructs(op)) return false;
      const int32_t length = instructionLength(op, bytes_ + p);
      const int e = s.elements;
      const auto room = [&](int k) { return e + k <= kElementSlots; };
      const auto recorded = [&](int n) { return n >= 0 && n < e; };
      const auto recordedPair = [&](int n) { return n >= 1 && n < e; };
      State next = s;
      switch (op) {
        case Op::MatchSymbolLeft:
        case Op::MatchSymbolRight:
        case Op::MatchSymbolVarLeft:
        case Op::MatchSymbolVarRight:
          if (!room(1)) return false;
          next.elements += 1;
          break;
        case Op::MatchCharsLeft:
        case Op::MatchCharsRight:
        case Op::EnterBracketsLeft:
        case Op::SkipBracketsRight:
        case Op::MatchTermVarLeft:
        case Op::MatchTermVarRight:
        case Op::MatchRest:
        case Op::MatchRestNonEmpty:
          if (!room(2)) return false;
          next.elements += 2;
          break;
        case Op::SkipBracketsLeft:
          if (!room(4)) return false;
          next.elements += 4;
          break;
        case Op::SetHole:
          if (!recorded(s8(p + 1)) || !recorded(s8(p + 2)) || !recorded(s8(p + 2) + 1)) return false;
          break;
        case Op::MatchSameSymbolLeft:
        case Op::MatchSameSymbolRight:
          if (!recorded(s8(p + 1)) || !room(1)) return false;
          next.elements += 1;
          break;
        case Op::MatchSameExpressionLeft:
        case Op::MatchSameExpressionRight:
          if (!recordedPair(s8(p + 1)) || !room(2)) return false;
          next.elements += 2;
          break;
        case Op::OpenVarEmpty:
        case Op::OpenVarFirstTerm:
          if (s.depth >= kBacktrackSlots || !room(2)) return false;
          if (!setState(p + 1, s)) return false;  // the entry resumes at LengthenOpenVar
          next.elements += 2;
          next.depth += 1;
          if (!setState(p + 2, next)) return false;
          continue;
        case Op::LengthenOpenVar:
          if (s.depth >= kBacktrackSlots || !room(2)) return false;
          next.elements += 2;
          next.depth += 1;
          break;
        case Op::PushAlternative:
          if (s.depth >= kBacktrackSlots) return false;
          if (!setState(p + s8(p + 1), s)) return false;
          next.depth += 1;
          break;
        case Op::CopySymbol:
          if (!recorded(s8(p + 1))) return false;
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
        case Op::CopyExpression:
          if (!recordedPair(s8(p + 1))) return false;
          break;
        case Op::MarkTransplant:
          if (!room(1) || s.marks >= 100) return false;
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
      if (instruction(op).endsStep) continue;
      if (!setState(p + length, next)) return false;
    }
    return true;
  }

  void emit() {
    for (int32_t p = start_; p <= maxPos_; ++p) {
      if (!reached(p)) continue;
      const uint8_t op = opAt(p);
      DecodedInstruction& x = d_.code[d_.index[p]];
      x.handler = gHandlers[op];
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
            x.handler = gHandlers[handler];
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
      if (op == Op::CloseCall && d_.closedAt[p]) x.handler = gHandlers[CloseLaterCall];
      if (recordOrigins_ && op == Op::OpenCall) x.handler = gHandlers[OpenCallRecorded];
      if (recordOrigins_ && op == Op::OpenLabelledCall) x.handler = gHandlers[OpenLabelledCallRecorded];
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
          first.handler = gHandlers[MoveAfterMark];
          first.a = second.a;
        } else if (first.op == Op::CloseCall && second.op == Op::EndStep) {
          first.handler = gHandlers[d_.closedAt[previous] ? CloseLaterCallAndEnd : CloseCallAndEnd];
        } else if (second.op == Op::MatchRest && first.op == Op::MatchSymbolVarLeft) {
          first.handler = gHandlers[SymbolVarThenRest];
        } else if (second.op == Op::MatchRest && first.op == Op::MatchTermVarLeft) {
          first.handler = gHandlers[TermVarThenRest];
        } else if (second.op == Op::MatchRest && first.op == Op::SetHole) {
          first.handler = gHandlers[SetHoleThenRest];
        }
      }
      previous = p;
    }
    // A move of the MoveAfterMark pair, then a closing pair right after it.
    for (int32_t i = d_.used - count_; i + 2 < d_.used; ++i) {
      DecodedInstruction& move = d_.code[i];
      const DecodedInstruction& close = d_.code[i + 2];
      if (move.handler != gHandlers[MoveAfterMark] || d_.targetMark[start_ + close.pc] == d_.stamp) {
        continue;
      }
      if (close.handler == gHandlers[CloseCallAndEnd]) {
        move.handler = gHandlers[MoveThenCloseCallAndEnd];
      } else if (close.handler == gHandlers[CloseLaterCallAndEnd]) {
        move.handler = gHandlers[MoveThenCloseLaterCallAndEnd];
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
  d.setsUsed = 0;
  d.imageWrites = m.imageWrites;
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
  d.setsUsed = 0;
  d.imageWrites = m.imageWrites;
  if (!gHandlers) runDecoded(m, -1, {0, 0});
}

namespace {

// The decoded entry of the function at code offset start; -1 when it runs
// on the checked engine.
__attribute__((noinline)) int32_t decodeAt(Machine& m, int32_t start) {
  DecodedCode& d = m.decoded;
  const int32_t entry = Verifier(m, start).run();
  d.entry[start] = entry < 0 ? -1 : entry + 1;
  d.starts[d.startCount++] = start;
  return entry;
}

// The decoded forms are those of the image as it stands: only a box
// declaration writes into the program, and the fast engine never runs one.
// An offset past the program is refused by the verifier and remembered.
inline int32_t entryAt(Machine& m, int32_t start) {
  DecodedCode& d = m.decoded;
  if (static_cast<uint32_t>(start) >= static_cast<uint32_t>(kImageSize)) return -1;
  const int32_t known = d.entry[start];
  if (known > 0) return known - 1;
  if (known < 0) return -1;
  return decodeAt(m, start);
}

// The moves of a step that ran out of free links at ip, into the log the
// engine undoes them from: they are the Transplants just before ip, each
// with the stretch its elements still record and the link it followed.
__attribute__((noinline)) void logMoves(Machine& m, const DecodedInstruction* ip) {
  const int moves = ip->moves;
  m.marksTaken = moves;
  for (int found = 0; found < moves;) {
    --ip;
    if (ip->op != Op::Transplant) continue;
    Machine::MovedStretch& moved = m.moved[ip->moves];
    moved.first = m.elements[ip->a - 1];
    moved.last = m.elements[ip->a];
    moved.before = m.movedBefore[ip->moves];
    ++found;
  }
}

}  // namespace

int32_t decodedEntry(Machine& m) {
  if (m.decoded.imageWrites != m.imageWrites) forgetDecodedFunctions(m);
  return entryAt(m, m.codeStart);
}

OpResult runDecoded(Machine& m, int32_t entry, const DecodedBounds& bounds) {
  static const void* const kHandlers[kHandlerCount] = {
#define REFRUN_LABEL(num, byte, chr, name, ...) &&L_##name,
      REFRUN_INSTRUCTIONS(REFRUN_LABEL)
#undef REFRUN_LABEL
      &&L_MoveAfterMark, &&L_CloseCallAndEnd, &&L_CloseLaterCall, &&L_CloseLaterCallAndEnd,
      &&L_SymbolVarThenRest, &&L_TermVarThenRest, &&L_SetHoleThenRest,
      &&L_MoveThenCloseCallAndEnd, &&L_MoveThenCloseLaterCallAndEnd, &&L_AddInPlace,
      &&L_AddValuesInPlace, &&L_SubtractValuesInPlace, &&L_MultiplyValuesInPlace,
      &&L_CompareValuesInPlace, &&L_OpenCallRecorded, &&L_OpenLabelledCallRecorded,
  };
  if (entry < 0) {
    gHandlers = kHandlers;
    return OpNext;
  }

  // Steps end here until stepsLeft is 0 (the one at entry at least); the
  // step count is stepsBase - stepsLeft and reaches the machine when the
  // run of steps ends. A built-in that writes the protocol past its budget
  // ends the run of steps at the end of its step.
  const int64_t stepsAtEntry = m.stepCount;
  int64_t stepsLeft = bounds.lastStep > stepsAtEntry + 1 ? bounds.lastStep - stepsAtEntry : 1;
  int64_t stepsBase = stepsAtEntry + stepsLeft;
  const int64_t protocolLimit = bounds.protocolLimit;
  LinkStore& S = m.store;
  int32_t* const E = m.elements;
  const DecodedInstruction* const code = m.decoded.code;
  const uint8_t* const bytes = m.image.bytes;
  const int32_t storeSize = m.store.size();
  // A link of the store other than link 0 (the view field's head), in one
  // unsigned comparison: 0 wraps round to the largest number.
  const uint32_t linksAfterZero = static_cast<uint32_t>(storeSize) - 1;
#define LINK_AFTER_ZERO(x) (static_cast<uint32_t>(x) - 1u < linksAfterZero)
  LinkNo hl = m.holeLeft;
  LinkNo hr = m.holeRight;
  // The elements recorded and the backtrack entries on the stack are
  // known at every instruction (ip->elements, ip->depth). A handler that
  // pushes an entry, and the fail path, take the depth from there. The
  // element count stays in a register, since a store whose address waits
  // for a load made the steps slower by the clock; the hand-over takes it
  // from the instruction, so that the register is dead on the way out.
  int32_t en = m.elementNext;
  LinkNo rt = m.resultTail;
  int32_t bd = 0;
  const DecodedInstruction* ip = code + entry;
  OpResult result = OpNext;
  LinkNo x, y;
  // Where each backtrack entry resumes in the decoded code. The entries
  // themselves hold what the checked engine's hold: a later step on the
  // checked engine reads the entry above its stack when it lengthens an
  // open variable.
  int32_t resumeAt[kBacktrackSlots];

#define NEXT()            \
  do {                    \
    ++ip;                 \
    goto* ip->handler;    \
  } while (0)
#define FAIL()      \
  do {              \
    bd = ip->depth; \
    goto fail;      \
  } while (0)
#define TAKE_LEFT() \
  if ((hl = S[hl].next) == hr) FAIL()
#define TAKE_RIGHT() \
  if ((hr = S[hr].prev) == hl) FAIL()
#define TAKE_LINK() \
  if ((rt = S[rt].next) == FreeListHead) goto no_memory
// The registers the checked engine's routines read, from the locals: the
// call's neighbour and the function's start are kept in the machine only
// when the fast engine hands over.
#define HAND_OVER_LINKS()    \
  do {                       \
    m.holeLeft = hl;         \
    m.holeRight = hr;        \
    m.callPrev = E[0];       \
    m.codeStart = ip->start; \
  } while (0)
#define HAND_OVER()                   \
  do {                                \
    HAND_OVER_LINKS();                \
    m.resultTail = rt;                \
    m.elementNext = ip->elements;     \
    m.backtrackDepth = ip->depth;     \
  } while (0)
// Runs the checked engine's routine for the instruction at ip, its result
// in result: the registers go to the machine and come back.
#define CALL_CHECKED(routine)     \
  do {                            \
    HAND_OVER();                  \
    ops::Hot h(m);                \
    h.pc = ip->pc;                \
    result = ops::routine(m, h);  \
    hl = m.holeLeft;              \
    hr = m.holeRight;             \
    rt = m.resultTail;            \
  } while (0)
#define ABORT(expr)  \
  do {               \
    result = (expr); \
    goto out;        \
  } while (0)

  goto* ip->handler;

L_MatchSymbolLeft:
  TAKE_LEFT();
  if (S[hl].tag != ip->a || S[hl].info != ip->b) FAIL();
  E[en++] = hl;
  NEXT();
L_MatchSymbolRight:
  TAKE_RIGHT();
  if (S[hr].tag != ip->a || S[hr].info != ip->b) FAIL();
  E[en++] = hr;
  NEXT();
L_MatchCharsLeft: {
  const int8_t* chars = reinterpret_cast<const int8_t*>(bytes + ip->a);
  const LinkNo first = S[hl].next;
  for (int i = 0, n = ip->b; i < n; ++i) {
    TAKE_LEFT();
    if (S[hl].tag != TagChar || S[hl].info != chars[i]) FAIL();
  }
  E[en] = first;
  E[en + 1] = hl;
  en += 2;
  NEXT();
}
L_MatchCharsRight: {
  const int8_t* chars = reinterpret_cast<const int8_t*>(bytes + ip->a);
  const LinkNo last = S[hr].prev;
  for (int i = ip->b - 1; i >= 0; --i) {
    TAKE_RIGHT();
    if (S[hr].tag != TagChar || S[hr].info != chars[i]) FAIL();
  }
  E[en] = hr;
  E[en + 1] = last;
  en += 2;
  NEXT();
}
L_MatchEmpty:
  if (S[hl].next != hr) FAIL();
  NEXT();
L_EnterBracketsLeft:
  TAKE_LEFT();
  if (S[hl].tag != TagOpen) FAIL();
  y = S[hl].info;
  if (!m.store.valid(y)) ABORT(ops::noPartner(m, hl));
  E[en] = hl;
  E[en + 1] = y;
  en += 2;
  hr = y;
  NEXT();
L_SkipBracketsRight:
  TAKE_RIGHT();
  if (S[hr].tag != TagClose) FAIL();
  y = S[hr].info;
  if (!m.store.valid(y)) ABORT(ops::noPartner(m, hr));
  E[en] = y;
  E[en + 1] = hr;
  en += 2;
  hr = y;
  NEXT();
L_SkipBracketsLeft:
  TAKE_LEFT();
  x = hl;
  if (S[x].tag != TagOpen) FAIL();
  y = S[x].info;
  if (!m.store.valid(y)) ABORT(ops::noPartner(m, x));
  E[en] = x;
  E[en + 1] = y;
  if (S[x].next == y) {
    E[en + 2] = 0;
    E[en + 3] = x;
  } else {
    E[en + 2] = S[x].next;
    E[en + 3] = S[y].prev;
  }
  en += 4;
  hl = y;
  NEXT();
L_SetHole:
  hl = E[ip->a];
  hr = E[ip->b];
  if (hr == 0) hr = S[E[ip->b + 1]].next;
  NEXT();
L_MatchSymbolVarLeft:
  TAKE_LEFT();
  if (isBracketTag(S[hl].tag)) FAIL();
  E[en++] = hl;
  NEXT();
L_MatchSymbolVarRight:
  TAKE_RIGHT();
  if (isBracketTag(S[hr].tag)) FAIL();
  E[en++] = hr;
  NEXT();
#define MATCH_TERM_VAR_LEFT()                                     \
  do {                                                            \
    TAKE_LEFT();                                                  \
    x = hl;                                                       \
    const uint8_t tag = S[x].tag;                                 \
    y = x;                                                        \
    if (__builtin_expect(isBracketTag(tag), 0)) {                 \
      if (tag != TagOpen) FAIL();                                 \
      y = S[x].info;                                              \
      if (!m.store.valid(y)) ABORT(ops::noPartner(m, x));         \
      hl = y;                                                     \
    }                                                             \
    E[en] = x;                                                    \
    E[en + 1] = y;                                                \
    en += 2;                                                      \
  } while (0)
L_MatchTermVarLeft:
  MATCH_TERM_VAR_LEFT();
  NEXT();
L_MatchTermVarRight: {
  TAKE_RIGHT();
  x = hr;
  const uint8_t tag = S[x].tag;
  y = x;
  if (isBracketTag(tag)) {
    if (tag != TagClose) FAIL();
    y = S[x].info;
    if (!m.store.valid(y)) ABORT(ops::noPartner(m, x));
    hr = y;
  }
  E[en] = y;
  E[en + 1] = x;
  en += 2;
  NEXT();
}
L_MatchSameSymbolLeft: {
  TAKE_LEFT();
  const Link earlier = S[E[ip->a]];
  if (S[hl].tag != earlier.tag || S[hl].info != earlier.info) FAIL();
  E[en++] = hl;
  NEXT();
}
L_MatchSameSymbolRight: {
  TAKE_RIGHT();
  const Link earlier = S[E[ip->a]];
  if (S[hr].tag != earlier.tag || S[hr].info != earlier.info) FAIL();
  E[en++] = hr;
  NEXT();
}
  // The rest of the hole: its first and last link, or 0 and the link
  // before it when it is empty. Each element is stored once.
#define MATCH_REST()                    \
  do {                                  \
    LinkNo first = S[hl].next;          \
    LinkNo last = S[hr].prev;           \
    if (first == hr) {                  \
      first = 0;                        \
      last = hl;                        \
    }                                   \
    E[en] = first;                      \
    E[en + 1] = last;                   \
    en += 2;                            \
  } while (0)
L_MatchRest:
  MATCH_REST();
  NEXT();
L_SymbolVarThenRest:
  TAKE_LEFT();
  if (isBracketTag(S[hl].tag)) FAIL();
  E[en++] = hl;
  MATCH_REST();
  ip += 2;
  goto* ip->handler;
L_TermVarThenRest:
  MATCH_TERM_VAR_LEFT();
  MATCH_REST();
  ip += 2;
  goto* ip->handler;
L_SetHoleThenRest:
  hl = E[ip->a];
  hr = E[ip->b];
  if (hr == 0) hr = S[E[ip->b + 1]].next;
  MATCH_REST();
  ip += 2;
  goto* ip->handler;
L_MatchRestNonEmpty:
  x = S[hl].next;
  if (x == hr) FAIL();
  E[en] = x;
  E[en + 1] = S[hr].prev;
  en += 2;
  NEXT();
L_MatchSameExpressionLeft: {
  const LinkNo first = E[ip->a - 1];
  const LinkNo last = E[ip->a];
  if (first == 0) {
    E[en] = 0;
    E[en + 1] = hl;
  } else {
    const LinkNo copyFirst = S[hl].next;
    LinkNo cur = first;
    for (int32_t walked = 0;; ++walked) {
      if (walked == storeSize) ABORT(ops::runaway(m, "a repeated expression"));
      TAKE_LEFT();
      if (!ops::agree(S[cur], S[hl])) FAIL();
      if (cur == last) break;
      cur = S[cur].next;
    }
    E[en] = copyFirst;
    E[en + 1] = hl;
  }
  en += 2;
  NEXT();
}
L_MatchSameExpressionRight: {
  const LinkNo first = E[ip->a - 1];
  const LinkNo last = E[ip->a];
  if (first == 0) {
    E[en] = 0;
    E[en + 1] = S[hr].prev;
  } else {
    const LinkNo copyLast = S[hr].prev;
    LinkNo cur = last;
    for (int32_t walked = 0;; ++walked) {
      if (walked == storeSize) ABORT(ops::runaway(m, "a repeated expression"));
      TAKE_RIGHT();
      if (!ops::agree(S[cur], S[hr])) FAIL();
      if (cur == first) break;
      cur = S[cur].prev;
    }
    E[en] = hr;
    E[en + 1] = copyLast;
  }
  en += 2;
  NEXT();
}
L_OpenVarFirstTerm:
  bd = ip->depth;
  m.backtrack[bd] = {hl, hr, en, ip->b};
  resumeAt[bd] = ip->a;
  TAKE_LEFT();
  E[en] = hl;
  goto extend_open_variable;
L_OpenVarEmpty:
  bd = ip->depth;
  resumeAt[bd] = ip->a;
  m.backtrack[bd] = {hl, hr, en, ip->b};
  E[en] = 0;
  E[en + 1] = hl;
  en += 2;
  ip += 2;
  goto* ip->handler;
L_LengthenOpenVar:
  // Resumed at with the elements and entries of its OpenVar, which stands
  // just before it; en is restored from the OpenVar's entry.
  if (E[en] == 0) E[en] = S[hl].next;
  hl = E[en + 1];
  TAKE_LEFT();
  if (hl < kHeadLinks || m.store.boxHead(hl)) ABORT(m.abort("open variable runs past the end of its list"));
  --ip;  // extend_open_variable goes on two instructions further
extend_open_variable: {
  // The variable ends with the term that starts at hl: a bracketed term
  // is taken whole. ip is the OpenVar.
  const uint8_t tag = S[hl].tag;
  if (isBracketTag(tag)) {
    if (tag != TagOpen) {
      ABORT(m.abort("open variable meets bracket link %d (tag %d) that starts no term", hl, tag));
    }
    y = S[hl].info;
    if (!m.store.valid(y)) ABORT(ops::noPartner(m, hl));
    hl = y;
  }
  E[en + 1] = hl;
  en += 2;
  ip += 2;
  goto* ip->handler;
}
L_PushAlternative:
  bd = ip->depth;
  resumeAt[bd] = ip->a;
  m.backtrack[bd] = {hl, hr, en, ip->b};
  NEXT();
L_BuildChars: {
  const int8_t* chars = reinterpret_cast<const int8_t*>(bytes + ip->a);
  for (int i = 0, n = ip->b; i < n; ++i) {
    TAKE_LINK();
    S[rt].tag = TagChar;
    S[rt].info = chars[i];
  }
  NEXT();
}
L_BuildSymbol:
  TAKE_LINK();
  S[rt].tag = static_cast<uint8_t>(ip->a);
  S[rt].info = ip->b;
  NEXT();
L_CopySymbol: {
  TAKE_LINK();
  const Link from = S[E[ip->a]];
  S[rt].tag = from.tag;
  S[rt].info = from.info;
  NEXT();
}
L_CopyExpression: {
  const LinkNo first = E[ip->a - 1];
  const LinkNo last = E[ip->a];
  if (first != 0) {
    LinkNo openChain = m.openParenChain;
    LinkNo cur = first;
    for (int32_t walked = 0;; ++walked) {
      if (walked == storeSize) {
        m.openParenChain = openChain;
        ABORT(ops::runaway(m, "a copied expression"));
      }
      if ((rt = S[rt].next) == FreeListHead) {
        m.openParenChain = openChain;
        goto no_memory;
      }
      const Link from = S[cur];
      LinkStore::Ref to = S[rt];
      to.tag = from.tag;
      if (from.tag == TagOpen) {
        to.info = openChain;
        openChain = rt;
      } else if (from.tag == TagClose) {
        const LinkNo o = openChain;
        if (o == 0 || !m.store.valid(o)) {
          m.openParenChain = openChain;
          ABORT(ops::unbalanced(m, "a copied expression"));
        }
        openChain = S[o].info;
        S[o].info = rt;
        to.info = o;
      } else {
        to.info = from.info;
      }
      if (cur == last) break;
      cur = from.next;
    }
    m.openParenChain = openChain;
  }
  NEXT();
}
L_MarkTransplant:
  E[en++] = rt;
  NEXT();
  // Moves the stretch of elements ip->a - 1 and ip->a after the mark, and
  // logs the link it followed in the slot of the step's move (ip->moves:
  // a fused MarkTransplant has the Transplant's).
#define MOVE_STRETCH(MARK)                 \
  do {                                     \
    const LinkNo mark = (MARK);            \
    const LinkNo first = E[ip->a - 1];     \
    const LinkNo last = E[ip->a];          \
    if (first != 0) {                      \
      if (mark == rt) rt = last;           \
      const LinkNo before = S[first].prev; \
      m.movedBefore[ip->moves] = before;   \
      const LinkNo after = S[last].next;   \
      S[before].next = after;              \
      S[after].prev = before;              \
      const LinkNo next = S[mark].next;    \
      S[mark].next = first;                \
      S[first].prev = mark;                \
      S[last].next = next;                 \
      S[next].prev = last;                 \
    }                                      \
  } while (0)
L_Transplant:
  MOVE_STRETCH(E[--en]);
  NEXT();
  // MarkTransplant records the end of the chain as the mark, and the
  // Transplant right after it takes that mark back.
#define MOVE_AFTER_MARK() \
  do {                    \
    MOVE_STRETCH(rt);     \
    ip += 2;              \
  } while (0)
L_MoveAfterMark:
  MOVE_AFTER_MARK();
  goto* ip->handler;
L_OpenParen:
  TAKE_LINK();
  S[rt].tag = TagOpen;
  S[rt].info = m.openParenChain;
  m.openParenChain = rt;
  NEXT();
L_CloseParen: {
  TAKE_LINK();
  const LinkNo o = m.openParenChain;
  if (!LINK_AFTER_ZERO(o)) ABORT(ops::unbalanced(m, "CloseParen"));
  m.openParenChain = S[o].info;
  S[o].info = rt;
  S[rt].info = o;
  S[rt].tag = TagClose;
  NEXT();
}
#define OPEN_CALL()            \
  do {                         \
    TAKE_LINK();               \
    S[rt].tag = TagCallOpen;   \
    S[rt].info = m.openCallChain; \
    m.openCallChain = rt;      \
  } while (0)
#define LABEL_OF_CALL()  \
  do {                   \
    TAKE_LINK();         \
    S[rt].tag = TagLabel; \
    S[rt].info = ip->a;  \
  } while (0)
L_OpenCall:
  OPEN_CALL();
  NEXT();
L_OpenLabelledCall:
  OPEN_CALL();
  LABEL_OF_CALL();
  NEXT();
  // The same, noting where the call was written (Machine::recordOrigin).
L_OpenCallRecorded:
  OPEN_CALL();
  m.recordOrigin(rt, ip->start + ip->pc, E[1]);
  NEXT();
L_OpenLabelledCallRecorded:
  OPEN_CALL();
  m.recordOrigin(rt, ip->start + ip->pc, E[1]);
  LABEL_OF_CALL();
  NEXT();
  // The verifier knows whether the call closed is the step's first: the
  // first is the next call to run.
#define CLOSE_CALL(LATER)                                                                     \
  do {                                                                                        \
    TAKE_LINK();                                                                              \
    const LinkNo o = m.openCallChain;                                                         \
    if (!LINK_AFTER_ZERO(o)) ABORT(ops::unbalanced(m, "CloseCall"));                          \
    if (LATER) {                             \
      S[m.lastClosedCall].info = rt;         \
    } else {                                 \
      m.newNextCall = rt;                    \
    }                                        \
    const LinkNo older = S[o].info;          \
    S[o].info = m.nextCall;                  \
    S[rt].info = o;                          \
    S[rt].tag = TagCallClose;                \
    m.lastClosedCall = o;                    \
    m.openCallChain = older;                 \
  } while (0)
L_CloseCall:
  CLOSE_CALL(false);
  NEXT();
L_CloseLaterCall:
  CLOSE_CALL(true);
  NEXT();
L_CloseCallAndEnd:
  CLOSE_CALL(false);
  goto step_done;
L_CloseLaterCallAndEnd:
  CLOSE_CALL(true);
  goto step_done;
L_MoveThenCloseCallAndEnd:
  MOVE_AFTER_MARK();
  CLOSE_CALL(false);
  goto step_done;
L_MoveThenCloseLaterCallAndEnd:
  MOVE_AFTER_MARK();
  CLOSE_CALL(true);
  goto step_done;
#undef CLOSE_CALL
#undef OPEN_CALL
#undef LABEL_OF_CALL
#undef MOVE_AFTER_MARK
#undef MOVE_STRETCH
#undef MATCH_REST
#undef MATCH_TERM_VAR_LEFT
L_Fail:
  FAIL();
L_EndStep:
  result = OpStepDone;
step_done: {
  // The step is done: its replacement goes in, and the next step runs
  // here too while it is untraced, within the budgets and decoded. This is
  // step::endStep and step::enterCall with the registers in locals: the
  // registers only the checked engine reads are set when it runs a step,
  // and the first backtrack entry is written when the run of steps ends.
  // Only the last step of a run of steps can be traced (the first traced
  // step is the last the bounds allow).
#define SPLICE_REPLACEMENT()                     \
  do {                                           \
    const LinkNo rest = S[rt].next;              \
    if (rt != FreeListHead) {                    \
      const LinkNo first = S[FreeListHead].next; \
      const LinkNo callPrev = E[0];              \
      const LinkNo b = S[callPrev].next;         \
      S[callPrev].next = first;                  \
      S[first].prev = callPrev;                  \
      S[rt].next = b;                            \
      S[b].prev = rt;                            \
    }                                            \
    const LinkNo open = E[1];                    \
    const LinkNo close = E[2];                   \
    const LinkNo p = S[open].prev;               \
    const LinkNo n = S[close].next;              \
    S[FreeListHead].next = open;                 \
    S[open].prev = FreeListHead;                 \
    S[close].next = rest;                        \
    S[rest].prev = close;                        \
    S[p].next = n;                               \
    S[n].prev = p;                               \
  } while (0)
  if (--stepsLeft == 0) goto last_step_done;
  SPLICE_REPLACEMENT();
  // m.nextCall is set when the run of steps ends or the next starts.
next_call: {
  const LinkNo close = m.newNextCall;
  // The checks of step::soundCall; link 0 is no call at all.
  if (!LINK_AFTER_ZERO(close) || S[close].tag != TagCallClose) goto steps_end;
  if (!m.store.valid(S[close].info) || S[S[close].info].tag != TagCallOpen) goto steps_end;
  const LinkNo open = S[close].info;
  if (S[S[open].next].tag != TagLabel) goto steps_end;
  const int32_t start = S[S[open].next].info;
  if (static_cast<uint32_t>(start) >= static_cast<uint32_t>(kImageSize)) goto steps_end;
  // 1 + the decoded index of the function's first instruction, as
  // entryAt keeps it.
  const int32_t known = m.decoded.entry[start];
  if (known <= 0) {
    // Decoded at its first call, and looked at again: nothing is kept
    // across the call.
    if (known < 0 || decodeAt(m, start) < 0) goto steps_end;
    goto next_call;
  }
  E[2] = close;
  E[1] = open;
  m.nextCall = m.newNextCall = S[open].info;
  E[0] = S[open].prev;
  hl = S[open].next;
  hr = close;
  rt = FreeListHead;
  en = 3;
  ip = code + known - 1;
  goto* ip->handler;
}
}
last_step_done:
  step::writeOwedOutput(m, rt);  // a traced step's "O:" line
  SPLICE_REPLACEMENT();
#undef SPLICE_REPLACEMENT
steps_end:
  result = OpStepDone;
  goto leave;
L_SkipName:
  NEXT();
L_CallBuiltin: {
  CALL_CHECKED(opCallBuiltin);
  if (m.protocolBytes > protocolLimit) {
    // The run of steps ends with this one.
    stepsBase -= stepsLeft - 1;
    stepsLeft = 1;
  }
  if (result == OpFail) FAIL();
  if (result == OpStepDone) goto step_done;
  goto out;
}
  // The arithmetic and comparison built-ins, as CallBuiltin and their
  // routines do them: the argument must be one link (AddOne, AddTwo) or
  // two (the others), whatever their tags; the result is one link taken
  // from the free list and put in front of the call; arithmetic wraps.
  {
    uint8_t tag;
    int32_t value;
    LinkNo a, b;
L_AddInPlace:  // AddOne, AddTwo: b is what they add
    a = S[hl].next;
    if (a == hr || S[a].next != hr) FAIL();
    tag = TagNumber;
    value = static_cast<int32_t>(static_cast<uint32_t>(S[a].info) + static_cast<uint32_t>(ip->b));
    goto in_place_result;
#define TWO_VALUES()                       \
  a = S[hl].next;                          \
  if (a == hr) FAIL();                     \
  b = S[a].next;                           \
  if (b == hr || S[b].next != hr) FAIL();  \
  tag = TagNumber
L_AddValuesInPlace:
    TWO_VALUES();
    value = static_cast<int32_t>(static_cast<uint32_t>(S[a].info) + static_cast<uint32_t>(S[b].info));
    goto in_place_result;
L_SubtractValuesInPlace:
    TWO_VALUES();
    value = static_cast<int32_t>(static_cast<uint32_t>(S[a].info) - static_cast<uint32_t>(S[b].info));
    goto in_place_result;
L_MultiplyValuesInPlace:
    TWO_VALUES();
    value = static_cast<int32_t>(static_cast<uint32_t>(S[a].info) * static_cast<uint32_t>(S[b].info));
    goto in_place_result;
L_CompareValuesInPlace: {
    TWO_VALUES();
    const int32_t x1 = S[a].info;
    const int32_t x2 = S[b].info;
    value = x1 == x2 ? '=' : (x1 < x2 ? '<' : '>');
    tag = TagChar;
    goto in_place_result;
  }
#undef TWO_VALUES
in_place_result:
    const LinkNo callPrev = E[0];
    const LinkNo before = S[callPrev].next;
    const LinkNo first = S[FreeListHead].next;
    if (first == FreeListHead) goto no_memory;
    S[first].tag = tag;
    S[first].info = value;
    const LinkNo rest = S[first].next;
    S[FreeListHead].next = rest;
    S[rest].prev = FreeListHead;
    S[callPrev].next = first;
    S[first].prev = callPrev;
    S[first].next = before;
    S[before].prev = first;
    ops::traceOutputBetween(m, callPrev, before);
    goto step_done;
  }
  // A restriction, as the checked engine's routines do it; the verifier
  // has checked the kind and that the element is recorded.
L_RestrictBegin: {
  const int kind = ip->b & 0xFF;
  const LinkNo last = E[ip->a];
  m.restrictViolated = 0;
  m.restrictMode = ip->b >> 8;
  m.restrictKind = static_cast<RestrictKind>(kind);
  m.restrictLast = last;
  if (kind == RestrictExpression || (kind == RestrictOpenVariable && E[ip->a - 1] == 0)) {
    m.restrictFirst = kind == RestrictExpression ? E[ip->a - 1] : 0;
  } else if (!isBracketTag(S[last].tag)) {
    m.restrictFirst = last;
  } else {
    y = S[last].info;
    if (!m.store.valid(y)) ABORT(ops::noPartner(m, last));
    m.restrictFirst = y;
  }
  NEXT();
}
L_RestrictClass:
  if (m.restrictViolated >= 0 && m.restrictFirst > 0) {
    const CharacterSet& list = m.decoded.sets[ip->a];
    const int32_t mode = m.restrictMode;
    const LinkNo stop = S[m.restrictLast].next;
    LinkNo cur = m.restrictFirst;
    for (int32_t walked = 0; cur != stop; ++walked) {
      if (walked == storeSize || !m.store.valid(cur)) ABORT(ops::runaway(m, "a restricted range"));
      const uint8_t tag = S[cur].tag;
      if (tag != TagChar) {
        if (mode == RestrictAllListed) {
          m.restrictViolated = -1;
          break;
        }
        if (tag == TagOpen) {
          y = S[cur].info;
          if (!m.store.valid(y)) ABORT(ops::noPartner(m, cur));
          cur = y;
        }
      } else {
        // The list holds signed bytes: only infos in their range can be listed.
        const int32_t info = S[cur].info;
        const bool listed = info >= -128 && info <= 127 && list.has(static_cast<uint8_t>(info));
        if ((mode == RestrictAllListed && !listed) || (mode == RestrictNoneListed && listed)) {
          m.restrictViolated = -1;
          break;
        }
      }
      cur = S[cur].next;
    }
  }
  NEXT();
L_RestrictVerdict:
  if (m.restrictViolated >= 0) NEXT();
  // For an open variable every longer binding holds the same term: its
  // entry goes too.
  bd = ip->depth;
  if (m.restrictKind == RestrictOpenVariable && bd > 0) bd -= 1;
  goto fail;
L_ExchangeBox: {
  // Rare enough to run the checked engine's routine itself, reading its
  // operands from the image.
  CALL_CHECKED(opExchangeBox);
  if (result == OpStepDone) goto step_done;
  goto out;
}
L_DeclareBox:
  // Never decoded; the table needs an address for every instruction.
  ABORT(m.abort("byte 0x%02X at code offset %d is no instruction", bytes[ip->start + ip->pc], ip->pc));

fail:
  // A mismatch: resume from the most recent of the bd backtrack entries.
  // A step that fails leaves its elements and depth in the machine.
  if (bd <= 0) {
    m.elementNext = ip->elements;
    m.backtrackDepth = bd;
    result = OpFail;
    goto out;
  }
  {
    if (--bd == 0) {
      // The entry of the step's set-up: no sentence matched.
      hl = E[1];
      hr = E[2];
      m.elementNext = 3;
      m.backtrackDepth = 0;
      result = OpFail;
      goto out;
    }
    const BacktrackEntry& e = m.backtrack[bd];
    hl = e.holeLeft;
    hr = e.holeRight;
    en = e.elementNext;
    ip = code + resumeAt[bd];
  }
  m.abortReason[0] = 0;
  goto* ip->handler;

no_memory:
  // The free list ran out: the end of the chain is its head.
  result = OpNoMemory;
  m.resultTail = FreeListHead;
  logMoves(m, ip);
  goto leave_links;
out:
  if (result == OpNoMemory) logMoves(m, ip);
leave:
  m.resultTail = rt;
leave_links:
  m.stepCount = stepsBase - stepsLeft;
  if (result == OpStepDone) {
    m.nextCall = m.newNextCall;
    m.decodedSteps += m.stepCount - stepsAtEntry;
  } else {
    m.decodedSteps += m.stepCount - stepsAtEntry + 1;  // and the step that stopped
  }
  // The registers as the checked engine keeps them (the end of the chain
  // is set).
  HAND_OVER_LINKS();
  if (result != OpFail) {
    // The fail path has set the elements and the depth.
    m.elementNext = ip->elements;
    m.backtrackDepth = ip->depth;
  }
  m.pc = ip->pc;
  m.backtrack[0] = {E[1], E[2], 3, 0};
  return result;

#undef NEXT
#undef FAIL
#undef TAKE_LEFT
#undef TAKE_RIGHT
#undef TAKE_LINK
#undef ABORT
#undef HAND_OVER
#undef CALL_CHECKED
#undef LINK_AFTER_ZERO
}

}  // namespace refrun
