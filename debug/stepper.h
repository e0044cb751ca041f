// Stepping through a run: a program image run a step at a time, with what
// each step did and the whole state between steps as trees of terms, and
// any earlier step reached again by running from the nearest snapshot of
// the machine. The run makes the protocol, the result and the steps of a
// plain run of the same image; the debugger, the call traces and the
// playground all look at runs through this one class.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/machine.h"
#include "driver/notation.h"
#include "driver/run.h"
#include "format/source_map.h"

namespace refrun::debug {

// A call in the view field: the function it names and its argument.
struct CallView {
  int32_t function = -1;  // the function's code offset; -1: the call names none
  std::string name;       // as written in the source (or the code's own name)
  Expression argument;
  SourcePlace place;      // where the function is defined; empty without a map
                          // and for a built-in function
  bool builtin = false;   // the function is one of refrun's built-in functions
};

// A variable of the sentence that matched, and its value.
struct VariableView {
  std::string name;  // as written: "e.x"
  Expression value;
};

// What one step did.
struct StepView {
  int64_t step = 0;      // its number, 1 for the first; 0: no step was made yet
  CallView call;         // the call it ran
  bool matched = false;  // false: the run stopped in this step (no sentence
                         // matched, a safety stop, memory ran out)
  int sentence = 0;      // the sentence that matched, 1 for the function's first;
                         // 0 when the source map does not say
  SourcePlace place;     // the sentence's place in the source
  Expression replacement;  // what took the call's place
  std::string text;        // the sentence's source text, when the map gives it
  std::vector<VariableView> variables;  // the pattern's variables, when the map names them
};

// A static box and what it holds.
struct BoxView {
  std::string name;
  Expression contents;
};

class Stepper {
 public:
  Stepper();
  ~Stepper();
  Stepper(const Stepper&) = delete;
  Stepper& operator=(const Stepper&) = delete;

  // Starts a run of the image as runProgramImage would with this setup,
  // on the machine m (which must outlive the stepper), paused before its
  // first step. The input files of the setup are read whole now; the
  // protocol goes to setup.protocol as the run first reaches it (a step
  // made again after going back writes nothing twice). map names functions
  // and sentences; it may be null and must outlive the stepper. False, with
  // the reason, when the image is refused or a file cannot be read.
  bool start(Machine& m, std::span<const uint8_t> image, const RunSetup& setup, const SourceMap* map,
             std::string& why);
  // The same on a machine of its own, with the source map as text
  // (empty: none) and the inputs as bytes; the protocol is kept for
  // protocol().
  struct Load {
    std::string input;   // what the program reads as its input file
    std::string input2;  // and as input file 2
    int32_t links = kOrdinaryLinks;
    bool trace = false;  // the specified trace in the protocol ...
    int64_t traceFrom = 0;  // ... from this step
    RunLimits limits;
  };
  bool load(std::span<const uint8_t> image, const std::string& mapText, const Load& options, std::string& why);

  // Called before start: a signal that asks the run to stop
  // (RunSetup::interrupt) pauses it between two steps instead, and
  // interrupted() says so; detach() gives the flag back to the run, whose
  // next signal then ends it as ever.
  void pauseOnInterrupt() { pauseOnInterrupt_ = true; }
  bool interrupted() const { return interrupt_ && *interrupt_ != 0; }
  void detach();

  // Steps made so far.
  int64_t step() const;
  // True once the run has ended (its final report is written).
  bool ended() const { return ended_; }
  Completion completion() const;

  // One step, on the engine that checks everything, with what it did in
  // last(). False when the run had ended already.
  bool stepOnce();
  // Runs forward or back to just after step n (back: from the nearest
  // snapshot; the run may end before n). last() is then step n's.
  void runTo(int64_t n);
  // Runs until stop (asked before each step, with the stepper paused
  // there) says true, the run ends, or budget steps were made (negative:
  // no budget). True when stop said so. last() is then the step before.
  bool runUntil(const std::function<bool(const Stepper&)>& stop, int64_t budget = -1);
  // runUntil the next step is a call of the function named so.
  bool runToCall(std::string_view name, int64_t budget = -1);
  // Runs to the end, or budget steps (negative: no budget).
  void run(int64_t budget = -1);

  // What the last step made did (step 0: none yet).
  const StepView& last();
  // The call the next step runs (function -1 and nothing else when none).
  CallView nextCall() const;
  // The calls waiting for the next one's value, innermost first: those
  // whose brackets hold it.
  std::vector<CallView> enclosingCalls() const;
  // Their closing brackets, innermost first: the first is the next call
  // once the next one's value is made.
  std::vector<LinkNo> enclosingCloses() const;

  Expression viewField() const;
  Expression buryStore() const;
  std::vector<BoxView> boxes() const;

  // The protocol written so far (after load; after start, what the run has
  // written to setup.protocol).
  std::string protocol() const;

  const Machine& machine() const { return *m_; }
  const SourceMap* map() const { return map_; }
  // Whether the code at offset code is that of a built-in function.
  bool isBuiltin(int32_t code) const;
  // The call, the view of a call whose brackets are open and close.
  CallView callAt(LinkNo open, LinkNo close) const;

  // Steps between snapshots at the start; it doubles as the run grows so
  // that no more than kMaxSnapshots are kept.
  static constexpr int64_t kFirstInterval = 1000;
  static constexpr size_t kMaxSnapshots = 200;
  size_t snapshots() const;

 private:
  struct Snapshot;
  bool begin(std::span<const uint8_t> image, const RunSetup& setup, std::string& why);
  // Runs the engine forward to step n at most, snapshotting on the way.
  void advance(int64_t n);
  void takeSnapshot();
  void restore(int64_t n);
  void forwardProtocol();
  StepView stepWithView();

  std::unique_ptr<Machine> owned_;
  Machine* m_ = nullptr;
  const SourceMap* map_ = nullptr;
  SourceMap ownMap_;
  FILE* protocolOut_ = nullptr;   // where the protocol goes
  FILE* mirror_ = nullptr;        // the run's own protocol, kept for going back
  FILE* input_ = nullptr;
  FILE* input2_ = nullptr;
  int32_t* callOrigin_ = nullptr;
  int64_t forwarded_ = 0;  // protocol bytes sent on to protocolOut_
  bool pauseOnInterrupt_ = false;
  const volatile std::sig_atomic_t* interrupt_ = nullptr;  // looked at between steps
  bool ended_ = false;
  StepView last_;
  bool lastKnown_ = true;
  int64_t interval_ = kFirstInterval;
  std::vector<Snapshot> snapshots_;
};

}  // namespace refrun::debug
