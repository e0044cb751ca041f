// The whole state of one run: the link store, the program image, every
// register of the step engine, the construction, restriction and built-in
// hand-over registers, and the files. Nothing of a run lives elsewhere, so
// any number of runs can be made one after another in one process.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/decoded_code.h"
#include "format/instructions.h"
#include "format/limits.h"
#include "memory/link_store.h"

namespace refrun {

// Zero bytes behind the image so that reading the operands of an
// instruction near the end can never leave the buffer; an instruction whose
// operands reach into them stops the run.
inline constexpr int32_t kImageGuard = 512;

struct ProgramImage {
  uint8_t bytes[kImageSize + kImageGuard];

  // The operands at image offset pos (readS8, readS16).
  int8_t s8(int32_t pos) const { return readS8(bytes + pos); }
  int16_t s16(int32_t pos) const { return readS16(bytes + pos); }
};

// What an instruction routine or a built-in routine reports, and how the
// code of a step ends.
enum OpResult : int {
  // The instruction matched or did its work: the next one runs (a routine
  // leaves pc on its own last byte; the engine steps past it).
  OpNext = 0,
  // A mismatch, or a built-in's argument it does not take: matching resumes
  // from the most recent backtrack entry; with none left the call matched
  // no sentence and the run ends as an abnormal stop (completion code 1).
  OpFail = 1,
  // The free list ran out while building the replacement: the moves of the
  // step are undone and the run ends with completion code 2.
  OpNoMemory = 2,
  // The step is done: its replacement (or a built-in's result, already in
  // front of the call) goes in and the next step starts.
  OpStepDone = 10,
  // The image asked for something outside what a run can do safely: the run
  // stops as an abnormal stop and the reason goes to standard error.
  OpAbort = 20,
};

// How a run ended: the completion code of the report.
enum Completion : int32_t {
  CompletedNormally = 0,  // no call pending
  StoppedAbnormally = 1,  // a call matched no sentence, or a safety stop
  MemoryExhausted = 2,    // the free list ran out
};

// The two modes of a restriction check and its three kinds.
enum RestrictMode : int32_t {
  RestrictAllListed = 1,   // every term must be a listed character
  RestrictNoneListed = 2,  // no term may be a listed character
};
enum RestrictKind : int32_t {
  RestrictTerm = 't',          // element k, one symbol or term
  RestrictOpenVariable = 'u',  // the pair k-1, k of an open variable
  RestrictExpression = 'z',    // the pair k-1, k of an expression
};


struct BacktrackEntry {
  LinkNo holeLeft;
  LinkNo holeRight;
  int32_t elementNext;
  int32_t resumePc;
};

using ElementTable = int32_t[kElementSlots];
using BacktrackStack = BacktrackEntry[kBacktrackSlots];

struct Machine {
  // A machine is made on the heap (new, std::make_unique) and set up for a
  // run by resetRun. It holds room for the largest link store: its
  // memory is mapped without being reserved, and the system provides it
  // page by page as it is first written, so a store of the ordinary size
  // takes what it always did. Nothing of it is zeroed when it is made: the
  // memory of a machine deleted before may serve the next.
  Machine() {}
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p, size_t size) noexcept;

  LinkStore store;
  ProgramImage image;

  // Set by the run driver.
  int32_t programLength = 0;
  // Instructions from this image offset on may reach past the program and
  // are checked whole before they run; before it, only the instructions
  // with a count operand check their own operands. Set by the run.
  uint32_t checkFrom = 0;
  bool traceRequested = false;
  int64_t traceFromStep = 0;

  // Run registers.
  LinkNo nextCall = 0;
  int64_t stepCount = 0;  // 64 bits: a long run never wraps
  Completion completionCode = CompletedNormally;
  bool outputOwed = false;

  // Step registers.
  LinkNo holeLeft = 0;
  LinkNo holeRight = 0;
  ElementTable elements = {};
  int32_t elementNext = 0;
  LinkNo callPrev = 0;
  LinkNo resultTail = 0;
  BacktrackStack backtrack = {};
  int32_t backtrackDepth = 0;
  int32_t codeStart = 0;
  int32_t pc = 0;
  LinkNo newNextCall = 0;
  LinkNo lastClosedCall = 0;
  // Marks pushed by MarkTransplant and marks taken by Transplant in this
  // step; a Transplant needs a mark that no Transplant took yet.
  int64_t marksPushed = 0;
  int64_t marksTaken = 0;
  // What each Transplant of this step moved, by the number of the mark it
  // took: the stretch and the link it followed, so that a step that runs
  // out of free links can put every stretch back and the report shows the
  // call as it stood. Only the last kMovedLog are kept: a step that moved
  // more (no compiled sentence comes near that) is left as it stopped.
  struct MovedStretch {
    LinkNo first;  // 0: nothing was moved (an empty expression)
    LinkNo last;
    LinkNo before;
  };
  static constexpr int kMovedLog = 64;  // a power of two
  MovedStretch moved[kMovedLog];
  // The fast engine's move log: only the link each Transplant followed, by
  // the Transplant's place in the step's sequence of moves; the stretches
  // are still the elements the Transplants name when memory runs out.
  LinkNo movedBefore[kMovedLog];

  // Construction registers; they carry over from step to step.
  LinkNo openParenChain = 0;
  LinkNo openCallChain = 0;

  // Restriction registers; they carry over from step to step.
  LinkNo restrictFirst = 0;
  LinkNo restrictLast = 0;
  int32_t restrictMode = 0;  // the operand as read: a RestrictMode, or neither
  RestrictKind restrictKind = RestrictTerm;
  int32_t restrictViolated = 0;

  // The line buffer of the line readers. It lies outside the image, so
  // that a long line can never reach the ResultArea.
  char lineBuffer[kImageSize];

  // Writes the run made into the program's bytes (box declarations write
  // their box's head there): the decoded form of the code is dropped at
  // each.
  uint64_t imageWrites = 0;
  // The run uses the checked engine alone: no decoded form (for comparing
  // the two engines, and for runs that count their instructions).
  bool checkedEngineOnly = false;
  int64_t decodedSteps = 0;  // steps of the run that ran on the decoded form
  DecodedCode decoded;

  // Files. A null file was not named: reading it gives end of file and
  // writing to it is swallowed. The machine does not own them.
  FILE* input = nullptr;
  FILE* protocol = nullptr;
  FILE* input2 = nullptr;
  FILE* diagnostics = stderr;

  // Budgets for callers that run images they do not trust (tests,
  // fuzzers, hosts embedding the library, refrun's --max-* options);
  // negative means no budget. When a budget is used up the run ends as an
  // abnormal stop with a line on the diagnostics stream.
  int64_t stepLimit = -1;         // steps that may be completed
  int64_t instructionLimit = -1;  // instructions that may be executed
  int64_t protocolLimit = -1;     // protocol bytes after which no step starts
  bool budgetExhausted = false;
  // Bytes written to the protocol so far (nothing is counted without one);
  // only the writer of the protocol (core/protocol.h) adds to it.
  int64_t protocolBytes = 0;

  // Why the run was stopped by a safety check; empty while it was not.
  char abortReason[160] = {};
  // The line "refrun: step N: <abortReason>" on the diagnostics stream
  // when a safety stop or a rejection with a reason ends the run; false
  // when whoever runs the machine writes it (an explanation names more).
  bool writeStopLine = true;

  // Where the calls of the run were written, for explanations; null when
  // that is not recorded (the run is the same either way). callOrigin, by
  // link, holds for each activation bracket opened by a step the code
  // offset of the instruction that opened it, or -1 when no step did
  // (the first call). A bracket opened by the code of a library function
  // (libraryCode, by code offset, non-zero there) takes the origin of the
  // call that step is running instead, so that the origin always lies in
  // the program's own code: where the program called the library. Both
  // arrays belong to the caller: callOrigin holds an entry for every link of the store,
  // libraryCode kImageSize.
  int32_t* callOrigin = nullptr;
  const uint8_t* libraryCode = nullptr;
  // Records the origin of the bracket just opened at code offset pos in
  // the step of the call whose opening bracket is caller.
  void recordOrigin(LinkNo bracket, int32_t pos, LinkNo caller) {
    int32_t origin = pos;
    if (libraryCode && static_cast<uint32_t>(pos) < static_cast<uint32_t>(kImageSize) && libraryCode[pos]) {
      origin = store.valid(caller) ? callOrigin[caller] : -1;
    }
    callOrigin[bracket] = origin;
  }
  // Alternatives that resume backwards (a negative PushAlternative offset)
  // pushed in the current step, and how many make the step count as
  // looping: only they can make matching run for ever without a step.
  int64_t backwardAlternatives = 0;
  int64_t backwardAlternativeLimit = int64_t{1} << 32;

  // Nanoseconds the run may last (-1 for none), and the steady-clock time
  // it must end by, which the run sets from it.
  int64_t timeLimit = -1;
  int64_t deadline = -1;
  // The flag a signal handler sets to ask the run to stop (the signal's
  // number, 0 while none did), or null when nobody asks. It is looked at
  // between steps (on the fast engine every kSignalSteps steps) and while
  // a read waits for input.
  const volatile std::sig_atomic_t* interrupt = nullptr;
  static constexpr int64_t kSignalSteps = 1 << 16;
  bool interruptAsked() const { return interrupt && *interrupt != 0; }
  // Records that a signal stopped the run ("interrupted (SIGINT)") and
  // returns OpAbort.
  OpResult interrupted();
  // Input files that are terminals: the protocol is flushed before a read
  // waits on one, so that a prompt shows before the program waits.
  bool inputIsTerminal = false;
  bool input2IsTerminal = false;
  // A run with an instruction or time budget, or a profile, counts its
  // instructions: instructionsLeft counts down a chunk of them, after
  // which the budgets are checked; instructionsDone counts those of the
  // chunks before.
  bool countInstructions = false;
  int64_t instructionsLeft = 0;
  int64_t instructionsChunk = 0;
  int64_t instructionsDone = 0;
  // Instructions executed so far, in a run that counts them.
  int64_t instructionsExecuted() const { return instructionsDone + instructionsChunk - instructionsLeft; }
  // A profile: called after every completed step of a run that counts its
  // instructions, with the code offset of the function the step ran, the
  // instructions it executed and whether it called a built-in.
  void (*afterStep)(void* context, int32_t code, int64_t instructions, bool builtin) = nullptr;
  void* afterStepContext = nullptr;
  bool builtinCalled = false;  // set by CallBuiltin
  int32_t profiledCode = 0;          // the code offset the step ran
  int64_t profiledInstructions = 0;  // and the instructions it executed
  // Starts a new run: puts every register of a run back to its first value
  // and sets up a fresh link store of count ordinary links (3 to
  // kMaxOrdinaryLinks), forgetting everything the last run left in it.
  // Returns 0; -1 for a count the store cannot hold, or while a run is in
  // progress (runInProgress), which it leaves as it was.
  int resetRun(int32_t count = kOrdinaryLinks);
  // Set by runEngine while it runs.
  bool runInProgress = false;

  // Loads a program (at most kMaxProgramLength bytes) into the image.
  // Returns false when it is too long.
  bool loadProgram(const uint8_t* data, size_t length);

  // First byte of the ResultArea and the number of bytes it holds (0 when
  // the program leaves no room for it).
  int32_t resultAreaStart() const { return programLength + kScratchBeforeResult; }
  int32_t resultAreaSize() const {
    int32_t n = kImageSize - resultAreaStart();
    return n > 0 ? n : 0;
  }

  // takeLink: advances resultTail along the free list; false when the free
  // list is exhausted.
  bool takeLink() {
    resultTail = store[resultTail].next;
    return resultTail != FreeListHead;
  }

  // Puts every stretch moved in this step back where it stood, the last
  // moved first. A stretch goes back only while the links it stood between
  // are still neighbours, so the lists stay whole whatever the code did.
  void undoTransplants();

  // Records why the run stops (printf-style) and returns OpAbort.
  OpResult abort(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Records why a built-in rejects its argument in a case the built-in
  // does not define, and returns OpFail. Like any rejection it
  // fails the call; the reason goes to the diagnostics stream only when no
  // alternative is left and the run stops.
  OpResult reject(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

}  // namespace refrun
