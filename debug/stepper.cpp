/*
 * Runs a program image under control. A machine is prepared, then its engine is advanced a few
 * steps at a time. At intervals a snapshot records the machine's bytes, the changed part of the
 * link store, the input files' positions and the protocol mirror's position. Going back restores
 * the latest snapshot at or before the target step and runs forward again. The run writes its
 * protocol into a temporary mirror file, and only bytes past forwarded_ are copied on to the real
 * protocol, so steps made again write nothing twice. Views of calls, variables, boxes and the view
 * field are read from the live store.
 */
#include "debug/stepper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "format/instructions.h"
#include "driver/explain.h"
#include "engine/engine.h"
#include "engine/fast_engine.h"
#include "engine/verifier.h"

namespace refrun::debug {

namespace {

// One link's fields as a snapshot keeps them, filled in the order takeSnapshot lists them.
struct SavedLink {
  int32_t next;
  int32_t info;
  int32_t prev;
  uint8_t tag;
  uint8_t boxHead;
};

// The fields an ordinary link has when the store is made, before any step
// took it from the free list.
bool untouched(const LinkStore& s, LinkNo i) {
  // A fresh link points to its neighbours. The last link's next is FreeListHead, and so is the
  // prev of the first ordinary link, kHeadLinks.
  const LinkNo next = i + 1 == s.size() ? FreeListHead : i + 1;
  const LinkNo prev = i == kHeadLinks ? FreeListHead : i - 1;
  return s.next(i) == next && s.prev(i) == prev && s.info(i) == 0 && s.tag(i) == 0 && s.boxHead(i) == 0;
}

// The highest link that is not as the store was made: every link above it
// is, so a snapshot keeps the links up to it only.
LinkNo highWater(const LinkStore& s) {
  // Walks down from the last link but never tests head links below kHeadLinks. So the result is at
  // least kHeadLinks - 1, and every head link is always saved.
  LinkNo i = s.size() - 1;
  while (i >= kHeadLinks && untouched(s, i)) --i;
  return i;
}

// Gives link i exactly the fields untouched() tests for, so restore can put links above a
// snapshot's high water back as the store was made.
void makeUntouched(LinkStore& s, LinkNo i) {
  s.next(i) = i + 1 == s.size() ? FreeListHead : i + 1;
  s.prev(i) = i == kHeadLinks ? FreeListHead : i - 1;
  s.info(i) = 0;
  s.tag(i) = 0;
  s.boxHead(i) = 0;
}

// A file holding bytes, to be read by the run from its start and sought
// back when the run goes back. Null when no file can be made.
FILE* fileOf(const std::string& bytes) {
  FILE* f = std::tmpfile();
  if (!f) return nullptr;
  // A failed write or flush closes the file and gives null. Empty bytes skip fwrite and still
  // yield an empty, seekable file.
  if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) || std::fflush(f) != 0) {
    std::fclose(f);
    return nullptr;
  }
  // Rewinds so the run reads from the first byte; the positions snapshots record with ftell count
  // from here.
  std::rewind(f);
  return f;
}

// All a file gives until its end; false when reading it fails.
bool readWhole(FILE* f, std::string& out) {
  // Reads in 64 KiB chunks until fread gives 0, which happens at the end and on an error alike;
  // ferror then tells the two apart.
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return std::ferror(f) == 0;
}

}  // namespace

// One restorable moment: step is the step count when it was taken.
struct Stepper::Snapshot {
  int64_t step = 0;
  std::vector<char> registers;  // the machine's bytes but the store and the decoded code
  std::vector<SavedLink> links;  // links 0 to high
  std::vector<int32_t> origins;  // callOrigin of those links, when recorded
  // ftell positions of the two inputs and the mirror, sought back to on restore; 0 for an input
  // without a kept file.
  long input = 0, input2 = 0, protocol = 0;
};

namespace {

// The machine's bytes a snapshot keeps: from the image to the decoded
// code, and after it (the store is kept link by link, the decoded code is
// made again).
struct Regions {
  char* a0;
  char* a1;
  char* b0;
  char* b1;
  // Works by address arithmetic on the Machine object: a1 - a0 is a valid length only if image
  // comes before decoded in Machine's layout. Both ranges are copied with memcpy as raw bytes.
  explicit Regions(Machine& m) {
    char* base = reinterpret_cast<char*>(&m);
    a0 = reinterpret_cast<char*>(&m.image);
    a1 = reinterpret_cast<char*>(&m.decoded);
    b0 = a1 + sizeof(DecodedCode);
    b1 = base + sizeof(Machine);
  }
  // The bytes a snapshot's registers hold: the two ranges laid end to end.
  size_t size() const { return static_cast<size_t>((a1 - a0) + (b1 - b0)); }
};

}  // namespace

Stepper::Stepper() = default;

// Closes only the files the stepper made itself; protocolOut_ and the setup's own input files stay
// open.
Stepper::~Stepper() {
  if (mirror_) std::fclose(mirror_);
  if (input_) std::fclose(input_);
  if (input2_) std::fclose(input2_);
}

// Reads the setup's inputs whole into temporary files of the stepper's own, so that restore can
// seek them back; the caller's files are only read.
bool Stepper::start(Machine& m, std::span<const uint8_t> image, const RunSetup& setup, const SourceMap* map,
                    std::string& why) {
  m_ = &m;
  map_ = map;
  std::string in, in2;
  if (setup.input && !readWhole(setup.input, in)) {
    // fread can fail without setting errno, so EIO is reported when errno gives no reason.
    why = std::string("cannot read the input file: ") + std::strerror(errno ? errno : EIO);
    return false;
  }
  if (setup.input2 && !readWhole(setup.input2, in2)) {
    why = std::string("cannot read input file 2: ") + std::strerror(errno ? errno : EIO);
    return false;
  }
  // Only inputs the setup gives get a kept copy; an input left out keeps a null file.
  if ((setup.input && !(input_ = fileOf(in))) || (setup.input2 && !(input2_ = fileOf(in2)))) {
    why = std::string("cannot keep the input: ") + std::strerror(errno ? errno : EIO);
    return false;
  }
  // The real destination of the protocol. The run itself writes into mirror_, which begin sets up.
  protocolOut_ = setup.protocol;
  return begin(image, setup, why);
}

// Owns its machine, allocated without throwing. A map text that fails to parse is dropped without
// a word, and the run goes on with no map.
bool Stepper::load(std::span<const uint8_t> image, const std::string& mapText, const Load& options,
                   std::string& why) {
  owned_.reset(new (std::nothrow) Machine);
  if (!owned_) {
    why = "cannot allocate the link store";
    return false;
  }
  m_ = owned_.get();
  map_ = nullptr;
  if (!mapText.empty()) {
    std::string mapWhy;
    if (parseSourceMap(mapText, static_cast<int32_t>(image.size()), ownMap_, mapWhy)) map_ = &ownMap_;
  }
  // Both inputs get a file even when their bytes are empty.
  if (!(input_ = fileOf(options.input)) || !(input2_ = fileOf(options.input2))) {
    why = std::string("cannot keep the input: ") + std::strerror(errno ? errno : EIO);
    return false;
  }
  RunSetup setup;
  // protocolOut_ stays null here, so the protocol is kept only in the mirror, for protocol().
  setup.diagnostics = nullptr;
  setup.links = options.links;
  setup.trace = options.trace;
  setup.traceFrom = options.traceFrom;
  setup.limits = options.limits;
  setup.input = input_;
  setup.input2 = input2_;
  return begin(image, setup, why);
}

// Shared tail of start and load. It makes the mirror, puts the kept input files in the setup,
// checks and prepares the image, starts the engine and snapshots the starting step.
bool Stepper::begin(std::span<const uint8_t> image, const RunSetup& given, std::string& why) {
  mirror_ = std::tmpfile();
  if (!mirror_) {
    why = std::string("cannot keep the protocol: ") + std::strerror(errno);
    return false;
  }
  RunSetup setup = given;
  // With pausing on, the run gets no interrupt flag; the stepper polls it between steps through
  // interrupted(), until detach hands it back.
  if (pauseOnInterrupt_) {
    interrupt_ = setup.interrupt;
    setup.interrupt = nullptr;
  }
  setup.input = input_;
  setup.input2 = input2_;
  setup.protocol = mirror_;
  if (const char* problem = imageProblem(image)) {
    why = problem;
    return false;
  }
  if (!prepareRun(*m_, image, setup)) {
    why = "cannot allocate the link store";
    return false;
  }
  callOrigin_ = setup.callOrigin;
  // When startEngine reports the run ended at once, no snapshot is taken, and runTo with no
  // snapshots only marks last() as known.
  ended_ = !startEngine(*m_);
  if (!ended_) takeSnapshot();
  // Sends on to the real protocol whatever starting the run wrote.
  forwardProtocol();
  return true;
}

int64_t Stepper::step() const { return m_->stepCount; }

Completion Stepper::completion() const { return m_->completionCode; }

size_t Stepper::snapshots() const { return snapshots_.size(); }

void Stepper::takeSnapshot() {
  Machine& m = *m_;
  // Takes at most one snapshot per step and keeps the list in rising step order, which restore's
  // upper_bound relies on.
  if (!snapshots_.empty() && snapshots_.back().step >= m.stepCount) return;
  // Flushes the mirror so the bytes up to the recorded position are on disk, where forwardProtocol
  // and protocol read them with pread.
  std::fflush(mirror_);
  Snapshot s;
  s.step = m.stepCount;
  const Regions r(m);
  s.registers.resize(r.size());
  std::memcpy(s.registers.data(), r.a0, static_cast<size_t>(r.a1 - r.a0));
  std::memcpy(s.registers.data() + (r.a1 - r.a0), r.b0, static_cast<size_t>(r.b1 - r.b0));
  // Only links up to the high water mark are copied. For example, if every link above 500 is as
  // made, links 0 to 500 are saved.
  const LinkNo high = highWater(m.store);
  s.links.resize(static_cast<size_t>(high) + 1);
  for (LinkNo i = 0; i <= high; ++i) {
    s.links[static_cast<size_t>(i)] = {m.store.next(i), m.store.info(i), m.store.prev(i), m.store.tag(i),
                                       m.store.boxHead(i)};
  }
  // callOrigin_, when the run records it, is saved for the same links.
  if (callOrigin_) s.origins.assign(callOrigin_, callOrigin_ + high + 1);
  s.input = input_ ? std::ftell(input_) : 0;
  s.input2 = input2_ ? std::ftell(input2_) : 0;
  s.protocol = std::ftell(mirror_);
  snapshots_.push_back(std::move(s));
  // Thinning. With kMaxSnapshots at 200, the 201st snapshot makes the list keep indices 0, 2, ...,
  // 200, which is 101 of them. The interval then doubles, so later snapshots follow the wider
  // spacing.
  if (snapshots_.size() > kMaxSnapshots) {
    // Every other one goes, the first (the start) stays.
    std::vector<Snapshot> kept;
    for (size_t i = 0; i < snapshots_.size(); i += 2) kept.push_back(std::move(snapshots_[i]));
    snapshots_ = std::move(kept);
    interval_ *= 2;
  }
}

// Finds the last snapshot whose step is at most n. upper_bound gives the first with a later step,
// and one back from it is the wanted one. When none is at or before n, the first snapshot is used.
void Stepper::restore(int64_t n) {
  Machine& m = *m_;
  auto at = std::upper_bound(snapshots_.begin(), snapshots_.end(), n,
                             [](int64_t k, const Snapshot& s) { return k < s.step; });
  if (at != snapshots_.begin()) --at;
  const Snapshot& s = *at;
  // The live high water mark is taken before anything is overwritten, so links touched since the
  // snapshot, above its own high, can be reset.
  const LinkNo liveHigh = highWater(m.store);
  const Regions r(m);
  std::memcpy(r.a0, s.registers.data(), static_cast<size_t>(r.a1 - r.a0));
  std::memcpy(r.b0, s.registers.data() + (r.a1 - r.a0), static_cast<size_t>(r.b1 - r.b0));
  const auto high = static_cast<LinkNo>(s.links.size()) - 1;
  for (LinkNo i = 0; i <= high; ++i) {
    const SavedLink& l = s.links[static_cast<size_t>(i)];
    m.store.next(i) = l.next;
    m.store.info(i) = l.info;
    m.store.prev(i) = l.prev;
    m.store.tag(i) = l.tag;
    m.store.boxHead(i) = l.boxHead;
  }
  for (LinkNo i = high + 1; i <= liveHigh; ++i) makeUntouched(m.store, i);
  // Origins are copied back only for the saved links, and only when the snapshot recorded them.
  if (callOrigin_ && !s.origins.empty()) std::copy(s.origins.begin(), s.origins.end(), callOrigin_);
  if (input_) std::fseek(input_, s.input, SEEK_SET);
  if (input2_) std::fseek(input2_, s.input2, SEEK_SET);
  // Flushes pending mirror output before seeking, so the steps made again overwrite the protocol
  // from the snapshot's position on.
  std::fflush(mirror_);
  std::fseek(mirror_, s.protocol, SEEK_SET);
  // The decoded code is not among the saved bytes. resetDecodedCode is called on the restored
  // machine whenever countInstructions is off.
  if (!m.countInstructions) resetDecodedCode(m);
  // A restored run has not ended, even if the live one had.
  ended_ = false;
  // Snapshots past this one stay: the run makes the same steps again.
}

// Copies mirror bytes from forwarded_ up to the mirror's current position into protocolOut_. After
// going back that position lies below forwarded_, so rewritten bytes are not sent again.
void Stepper::forwardProtocol() {
  std::fflush(mirror_);
  const long end = std::ftell(mirror_);
  // With no destination, only the count of forwarded bytes moves on.
  if (!protocolOut_) {
    if (end > forwarded_) forwarded_ = end;
    return;
  }
  char buffer[65536];
  while (forwarded_ < end) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(end - forwarded_, sizeof buffer));
    // pread reads at an offset without moving the FILE's position, where the run keeps writing.
    const ssize_t got = ::pread(fileno(mirror_), buffer, want, forwarded_);
    // A failed or empty read stops here; the rest is tried on the next call.
    if (got <= 0) break;
    std::fwrite(buffer, 1, static_cast<size_t>(got), protocolOut_);
    forwarded_ += got;
  }
  std::fflush(protocolOut_);
}

// Gives the kept interrupt flag back to the machine. interrupted() is false from then on, and a
// signal ends the run.
void Stepper::detach() {
  Machine& m = *m_;
  m.interrupt = interrupt_;
  interrupt_ = nullptr;
}

// Runs in chunks that end at the next snapshot step or at n, whichever comes first. For example,
// with the last snapshot at 1000, an interval of 1000, the run at step 1500 and n at 5000, the
// engine runs to 2000 and snapshots there.
void Stepper::advance(int64_t n) {
  Machine& m = *m_;
  // Stops on the run's end, on reaching n, or on a pending interrupt, always between two steps.
  while (!ended_ && m.stepCount < n && !interrupted()) {
    const int64_t nextSnapshot = snapshots_.empty() ? 0 : snapshots_.back().step + interval_;
    // The max makes each round take at least one step, even when the planned snapshot step is
    // already behind.
    const int64_t to = std::min(n, std::max(nextSnapshot, m.stepCount + 1));
    ended_ = continueEngine(m, to);
    if (!ended_ && m.stepCount >= nextSnapshot) takeSnapshot();
    forwardProtocol();
  }
  forwardProtocol();
}

bool Stepper::isBuiltin(int32_t code) const {
  // A built-in's code is its name header and CallBuiltin.
  const uint8_t* bytes = m_->image.bytes;
  int32_t p = code;
  // Skips a name header: nameLength plus two bytes. The p + 1 bound keeps the header read inside
  // the image.
  if (p >= 0 && p + 1 < kImageSize && isNameHeader(bytes + p)) p += nameLength(bytes + p) + 2;
  // Offsets outside the image are not built-ins.
  return p >= 0 && p < kImageSize && bytes[p] == instruction(Op::CallBuiltin).byte;
}

// When the first link after the open bracket is a label, it names the function, and the argument
// runs from the link after it up to the link before the close. Otherwise the view keeps function
// -1 and the argument starts right after the open bracket.
CallView Stepper::callAt(LinkNo open, LinkNo close) const {
  const Machine& m = *m_;
  const LinkStore& s = m.store;
  CallView v;
  // Invalid brackets give the empty view, with function -1.
  if (!s.valid(open) || !s.valid(close)) return v;
  LinkNo first = s[open].next;
  if (first != close && s.valid(first) && s[first].tag == TagLabel) {
    v.function = s[first].info;
    v.name = functionName(m, map_, v.function);
    v.builtin = isBuiltin(v.function);
    if (map_ && !v.builtin) {
      if (const MappedFunction* f = map_->functionAt(v.function)) v.place = f->place;
    }
    first = s[first].next;
  }
  v.argument = readExpression(m, map_, first, s[close].prev);
  return v;
}

// The machine's nextCall is the close bracket of the call the next step runs; its info is the
// matching open bracket.
CallView Stepper::nextCall() const {
  const LinkStore& s = m_->store;
  const LinkNo close = m_->nextCall;
  if (ended_ || close == 0 || !s.valid(close) || s[close].tag != TagCallClose) return {};
  return callAt(s[close].info, close);
}

// Walks right from the next call's close bracket, counting brackets; each call close met at depth
// 0 encloses the next call, so they come innermost first. The walk stops at the view field head
// and is capped at the store size. In <F <G x>> with G next, F's close follows G's at depth 0 and
// is listed.
std::vector<LinkNo> Stepper::enclosingCloses() const {
  std::vector<LinkNo> closes;
  const LinkStore& s = m_->store;
  const LinkNo close = m_->nextCall;
  if (ended_ || close == 0 || !s.valid(close)) return closes;
  int depth = 0;
  LinkNo cur = s[close].next;
  for (int32_t walked = 0; walked < s.size() && s.valid(cur) && cur != ViewFieldHead; ++walked) {
    const uint8_t tag = s[cur].tag;
    if (tag == TagOpen || tag == TagCallOpen) {
      ++depth;
    } else if (tag == TagClose || tag == TagCallClose) {
      if (depth > 0) {
        --depth;
      } else if (tag == TagCallClose) {
        closes.push_back(cur);
      }
    }
    cur = s[cur].next;
  }
  return closes;
}

std::vector<CallView> Stepper::enclosingCalls() const {
  std::vector<CallView> calls;
  for (const LinkNo close : enclosingCloses()) calls.push_back(callAt(m_->store[close].info, close));
  return calls;
}

StepView Stepper::stepWithView() {
  Machine& m = *m_;
  const LinkStore& s = m.store;
  StepView v;
  v.step = m.stepCount + 1;
  const LinkNo close = m.nextCall;
  // The call and its neighbours are noted before the step. After it, the replacement is read as
  // the links between the call's old left and right neighbours.
  const bool sound = s.valid(close) && s[close].tag == TagCallClose && s.valid(s[close].info);
  const LinkNo open = sound ? s[close].info : 0;
  const LinkNo before = sound ? s[open].prev : 0;
  const LinkNo after = sound ? s[close].next : 0;
  if (sound) v.call = callAt(open, close);
  const bool checked = m.checkedEngineOnly;
  // Forces the checking engine for this one step, then puts the flag back as it was.
  m.checkedEngineOnly = true;
  ended_ = continueEngine(m, m.stepCount + 1);
  m.checkedEngineOnly = checked;
  // A step that was counted means a sentence matched; otherwise matched stays false.
  if (m.stepCount == v.step && sound) {
    v.matched = true;
    v.replacement = readExpression(m, map_, s[before].next, s[after].prev);
    if (map_) {
      // The map finds the matched sentence from pc offset by codeStart.
      if (const MappedSentence* sentence = map_->sentenceAt(m.codeStart + m.pc)) {
        v.sentence = sentence->index;
        v.place = sentence->place;
        v.text = sentence->text;
        // The element table still holds the match, and every stretch it
        // names is whole until the next step: moved into the replacement,
        // or, with the rest of the call, at the head of the free list.
        for (const MappedVariable& var : sentence->variables) {
          VariableView value{var.name, {}};
          const int e = var.element;
          // A name starting with s reads one element. Any other name reads the stretch between two
          // element table entries, and a left entry of 0 leaves the value empty.
          if (!var.name.empty() && var.name[0] == 's') {
            value.value = readExpression(m, map_, m.elements[e], m.elements[e]);
          } else if (m.elements[e - 1] != 0) {
            value.value = readExpression(m, map_, m.elements[e - 1], m.elements[e]);
          }
          v.variables.push_back(std::move(value));
        }
      }
    }
  }
  return v;
}

bool Stepper::stepOnce() {
  if (ended_) return false;
  last_ = stepWithView();
  lastKnown_ = true;
  // Snapshots when the interval has passed, so stepping by hand keeps the same spacing as advance.
  if (!ended_ && !snapshots_.empty() && m_->stepCount >= snapshots_.back().step + interval_) takeSnapshot();
  forwardProtocol();
  return true;
}

// To reach step n the run goes to step n - 1, then makes step n with its view. Going back, or any
// target after the run ended, first restores the snapshot at or before n - 1. With interval 1000,
// runTo(5) at step 10 restores step 0, advances to 4 and steps to 5.
void Stepper::runTo(int64_t n) {
  if (n < 0) n = 0;
  if (n - 1 < m_->stepCount || ended_) {
    // With no snapshots the run ended at its start, so there is nothing to go back to.
    if (snapshots_.empty()) {
      lastKnown_ = true;
      return;
    }
    restore(n > 0 ? n - 1 : 0);
  }
  advance(n - 1);
  // n of 0 means before the first step, so last() is the empty view.
  if (n == 0) {
    last_ = {};
    lastKnown_ = true;
  } else if (ended_ || m_->stepCount != n - 1) {
    // The run ended before step n: its last step is told when asked.
    lastKnown_ = false;
  } else {
    last_ = stepWithView();
    lastKnown_ = true;
  }
  forwardProtocol();
}

// stop is asked before each step. Steps go through continueEngine, not stepWithView, so last()
// becomes unknown and is rebuilt by replaying when it is asked for.
bool Stepper::runUntil(const std::function<bool(const Stepper&)>& stop, int64_t budget) {
  Machine& m = *m_;
  bool stopped = false;
  for (int64_t made = 0; !ended_; ++made) {
    if (stop(*this)) {
      stopped = true;
      break;
    }
    // A budget of N allows exactly N steps; a negative one never stops the loop.
    if ((budget >= 0 && made >= budget) || interrupted()) break;
    ended_ = continueEngine(m, m.stepCount + 1);
    lastKnown_ = false;
    // What the program writes shows as it goes.
    if ((made & 1023) == 1023) forwardProtocol();
    if (!ended_ && !snapshots_.empty() && m.stepCount >= snapshots_.back().step + interval_) takeSnapshot();
  }
  forwardProtocol();
  return stopped;
}

bool Stepper::runToCall(std::string_view name, int64_t budget) {
  // Before each step, compares the next call's name with the one given.
  return runUntil([name](const Stepper& s) { return s.nextCall().name == name; }, budget);
}

void Stepper::run(int64_t budget) {
  const int64_t from = m_->stepCount;
  // A negative budget runs to INT64_MAX, that is, until the run ends.
  advance(budget < 0 ? INT64_MAX : from + budget);
  if (m_->stepCount != from || ended_) lastKnown_ = false;
}

// When unknown, replays the last step. If the run ended other than normally, the step it stopped
// in counts as well, so n is one past stepCount. A run stopped abnormally after 42 steps is
// replayed to 43.
const StepView& Stepper::last() {
  if (!lastKnown_) {
    const int64_t n = ended_ && m_->completionCode != CompletedNormally ? m_->stepCount + 1 : m_->stepCount;
    runTo(n);
  }
  return last_;
}

Expression Stepper::viewField() const {
  const LinkStore& s = m_->store;
  // The view field is the chain between its head link's next and prev.
  return readExpression(*m_, map_, s[ViewFieldHead].next, s[ViewFieldHead].prev);
}

Expression Stepper::buryStore() const {
  const LinkStore& s = m_->store;
  return readExpression(*m_, map_, s[BuryStoreHead].next, s[BuryStoreHead].prev);
}

// Follows the box chain from BoxChainHead through each box's info link, capped at the store size.
// A box gets its name from the map box whose code, past its name header, is ExchangeBox with this
// head link as operand; otherwise it is named "#" and its link number.
std::vector<BoxView> Stepper::boxes() const {
  const Machine& m = *m_;
  const LinkStore& s = m.store;
  std::vector<BoxView> out;
  LinkNo h = s[BoxChainHead].info;
  for (int32_t walked = 0; walked < s.size() && h != 0 && s.valid(h) && s.boxHead(h); ++walked) {
    BoxView b;
    if (map_) {
      for (const MappedBox& box : map_->boxes) {
        int32_t p = box.start;
        if (p >= 0 && p + 1 < kImageSize && isNameHeader(m.image.bytes + p)) p += nameLength(m.image.bytes + p) + 2;
        if (p >= 0 && p + 2 < kImageSize && m.image.bytes[p] == instruction(Op::ExchangeBox).byte &&
            m.image.s16(p + 1) == h) {
          b.name = box.name;
        }
      }
    }
    if (b.name.empty()) b.name = "#" + std::to_string(h);
    b.contents = readExpression(m, map_, s[h].next, s[h].prev);
    out.push_back(std::move(b));
    h = s[h].info;
  }
  // The chain is read from its head, and reversing puts the box at its far end first.
  std::reverse(out.begin(), out.end());
  return out;
}

// Reads the mirror from 0 up to its current position with pread, leaving the write position alone.
// After going back, that position is the restored one, so bytes beyond it are left out.
std::string Stepper::protocol() const {
  std::fflush(mirror_);
  const long end = std::ftell(mirror_);
  std::string text;
  text.resize(static_cast<size_t>(end > 0 ? end : 0));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::pread(fileno(mirror_), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  text.resize(done);
  return text;
}

}  // namespace refrun::debug
