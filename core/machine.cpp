#include "core/machine.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace refrun {

namespace {

// The memory of the last machine deleted, kept for the next one made: tests
// and fuzzers make a machine for every run, and pages the system has
// provided once cost no page faults again. A larger store's pages went
// back to the system when the machine was destroyed.
std::atomic<void*> gSpareMachine{nullptr};

}  // namespace

Machine::~Machine() { store.releaseLargerStore(); }

#if defined(__EMSCRIPTEN__)
// WebAssembly (the playground) has no pages mapped on demand: its mmap
// zeroes all it gives, a quarter of a gigabyte for a machine. The memory
// comes from the allocator instead, as it is: nothing of a machine needs
// zeroing.
void* Machine::operator new(size_t size, const std::nothrow_t&) noexcept {
  if (void* spare = gSpareMachine.exchange(nullptr)) return spare;
  constexpr size_t kPage = 4096;
  return std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage);
}
#else
void* Machine::operator new(size_t size, const std::nothrow_t&) noexcept {
  if (void* spare = gSpareMachine.exchange(nullptr)) return spare;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
#endif

void* Machine::operator new(size_t size) {
  void* p = operator new(size, std::nothrow);
  if (!p) throw std::bad_alloc();
  return p;
}

void Machine::operator delete(void* p, size_t size) noexcept {
  if (!p) return;
#if defined(__EMSCRIPTEN__)
  (void)size;
  if (void* older = gSpareMachine.exchange(p)) std::free(older);
#else
  if (void* older = gSpareMachine.exchange(p)) munmap(older, size);
#endif
}

int Machine::resetRun(int32_t count) {
  if (runInProgress) return -1;
  // Every register of a run back to its first value; the image is set by
  // loadProgram, the files by whoever runs the machine.
  nextCall = 0;
  stepCount = 0;
  completionCode = CompletedNormally;
  outputOwed = false;
  traceRequested = false;
  traceFromStep = 0;
  openParenChain = 0;
  openCallChain = 0;
  restrictFirst = restrictLast = 0;
  restrictMode = 0;
  restrictKind = RestrictTerm;
  restrictViolated = 0;
  stepLimit = -1;
  instructionLimit = -1;
  protocolLimit = -1;
  protocolBytes = 0;
  timeLimit = -1;
  deadline = -1;
  interrupt = nullptr;
  inputIsTerminal = input2IsTerminal = false;
  countInstructions = false;
  afterStep = nullptr;
  afterStepContext = nullptr;
  builtinCalled = false;
  instructionsLeft = instructionsChunk = instructionsDone = 0;
  budgetExhausted = false;
  abortReason[0] = 0;
  writeStopLine = true;
  callOrigin = nullptr;
  libraryCode = nullptr;
  backwardAlternatives = 0;
  backwardAlternativeLimit = int64_t{1} << 32;
  imageWrites = 0;
  checkedEngineOnly = false;
  decodedSteps = 0;
  // A run never sees what an earlier run left in its tables.
  std::memset(elements, 0, sizeof elements);
  std::memset(backtrack, 0, sizeof backtrack);
  std::memset(moved, 0, sizeof moved);
  std::memset(movedBefore, 0, sizeof movedBefore);
  return store.create(count);
}

bool Machine::loadProgram(const uint8_t* data, size_t length) {
  std::memset(image.bytes, 0, sizeof image.bytes);
  programLength = 0;
  if (length > static_cast<size_t>(kMaxProgramLength)) return false;
  if (length) std::memcpy(image.bytes, data, length);
  programLength = static_cast<int32_t>(length);
  return true;
}

void Machine::undoTransplants() {
  if (marksTaken > kMovedLog) return;
  // Undone in reverse order, the links a stretch stood between are
  // neighbours again when its turn comes.
  for (int64_t k = marksTaken - 1; k >= 0; --k) {
    const MovedStretch& s = moved[k];
    if (s.first == 0) continue;
    const LinkNo from = store[s.first].prev;
    const LinkNo to = store[s.last].next;
    const LinkNo after = store[s.before].next;
    if (store[from].next != s.first || store[to].prev != s.last || store[after].prev != s.before) {
      return;
    }
    store.linkPair(from, to);
    store.linkPair(s.before, s.first);
    store.linkPair(s.last, after);
  }
}

namespace {

void record(char* reason, size_t size, const char* format, va_list args) {
  if (reason[0] != 0) return;
  std::vsnprintf(reason, size, format, args);
  if (reason[0] == 0) std::snprintf(reason, size, "stopped");
}

}  // namespace

OpResult Machine::abort(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(abortReason, sizeof abortReason, format, args);
  va_end(args);
  return OpAbort;
}

OpResult Machine::reject(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(abortReason, sizeof abortReason, format, args);
  va_end(args);
  return OpFail;
}

OpResult Machine::interrupted() {
  const int signal = interrupt ? *interrupt : 0;
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : nullptr;
  if (name) return abort("interrupted (%s)", name);
  return abort("interrupted (signal %d)", signal);
}

}  // namespace refrun
