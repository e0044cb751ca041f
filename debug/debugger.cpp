/*
 * Drives a run step by step for the interactive debugger and for call traces, all through one
 * Stepper. A Session reads command lines, hands each to do_, and the running commands go through
 * go, which takes a fast path on runUntil when only function breakpoints exist and otherwise steps
 * one at a time so line breakpoints and watched boxes can be checked after every step. Breakpoints
 * and watches share one numbering, and watch changes are kept in changes_ until the stop is
 * reported. makeWatcher builds the closure the driver calls: it may run the session, then a call
 * trace, then runs the rest of the run and reports its outcome. The stop signal is read and
 * cleared in several places, so a SIGINT only ends the current command while other signals end the
 * session.
 */
#include "debug/debugger.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <utility>

#include "driver/shown_text.h"
#include "driver/signals.h"

namespace refrun::debug {

namespace {

const char* arrow(bool utf8) { return utf8 ? "→" : "->"; }

// Empty when the place has no line, so callers append nothing; otherwise, for example,
// "prog.ref:3".
std::string placeText(const SourcePlace& p) {
  if (p.line <= 0) return "";
  return shownName(p.file) + ":" + std::to_string(p.line);
}

// An expression as the debugger shows it: nothing as '' (no symbol).
std::string shown(const Expression& e, const NotationOptions& o) {
  return e.empty() ? "''" : showExpression(e, o);
}

// Builds a call term from the view's function, name and argument and prints it as a term.
std::string callText(const CallView& c, const NotationOptions& o) {
  Term t{Term::Call, c.function, c.name, c.argument};
  return showTerm(t, o);
}

// The call waiting below the next one in the chain of pending calls: the
// next call once the next one's replacement is fully evaluated; 0 when none.
LinkNo callBelow(const Machine& m) {
  const LinkStore& s = m.store;
  // Follows info twice, from the next call to the link its info names and then to that link's
  // info; any missing or invalid link on the way yields 0.
  if (m.nextCall == 0 || !s.valid(m.nextCall) || !s.valid(s[m.nextCall].info)) return 0;
  return s[s[m.nextCall].info].info;
}

struct Breakpoint {
  int number;
  std::string function;  // stops before a call of it
  std::string file;      // or after a step of the sentence at file:line
  int line = 0;
};

// contents is the value last seen, the baseline each step is compared with.
struct Watch {
  int number;
  std::string box;
  Expression contents;
};

class Session {
 public:
  Session(Stepper& s, const DebuggerIo& io) : s_(s), io_(io) {
    shown_.utf8 = io.utf8;
    shown_.width = 200;
  }

  void run() {
    say("Stepping through the run; type help for the commands.");
    where();
    std::string line;
    // The loop ends on quit, at the end of the commands, or once a signal other than SIGINT has
    // ended the session.
    while (!signalled_ && read(line)) {
      if (!line.empty() && line[0] == '#') continue;
      std::istringstream words(line);
      std::string command, argument, extra;
      // Only the first two words count; anything after the argument is ignored.
      words >> command >> argument;
      if (command.empty()) continue;
      if (command == "q" || command == "quit") break;
      // A Ctrl-C typed at the prompt stops nothing to come.
      clearStopSignal();
      do_(command, argument);
      std::fflush(io_.out);
    }
  }

 private:
  bool signalled_ = false;  // a signal other than SIGINT ended the session

  void say(const std::string& text) { std::fprintf(io_.out, "%s\n", text.c_str()); }

  // Returns false only at end of input with nothing read, so a last line without a newline still
  // runs. Without a prompt the command is echoed, so the output reads as a transcript.
  bool read(std::string& line) {
    if (io_.prompt) {
      std::fputs("(rdb) ", io_.out);
      std::fflush(io_.out);
    }
    line.clear();
    int c;
    while ((c = std::fgetc(io_.in)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) {
      if (io_.prompt) std::fputs("\n", io_.out);
      return false;
    }
    // A comment line of a file of commands.
    if (!line.empty() && line[0] == '#') return true;
    if (!io_.prompt) std::fprintf(io_.out, "(rdb) %s\n", line.c_str());
    return true;
  }

  // Where the run stands: the call the next step runs, or how it ended.
  void where() {
    if (s_.ended()) {
      // Indexed by the completion code; any code outside 0 to 2 is described as an abnormal stop.
      static constexpr const char* kHow[] = {"a normal end", "an abnormal stop", "free memory ran out"};
      const int cc = s_.completion();
      say("the run has ended after " + std::to_string(s_.step()) + " steps: completion code " +
          std::to_string(cc) + " (" + kHow[cc >= 0 && cc <= 2 ? cc : 1] + ")");
      return;
    }
    const CallView next = s_.nextCall();
    std::string text = "next " + std::to_string(s_.step() + 1) + ": " + callText(next, shown_);
    if (const std::string place = placeText(next.place); !place.empty()) text += "  (" + place + ")";
    say(text);
  }

  void showLast() {
    const StepView& v = s_.last();
    if (v.step > 0) say(stepLine(v, io_.utf8, shown_.width));
  }

  // The first breakpoint in creation order whose function is the next call's name wins; number is
  // set only on a match.
  bool functionBreak(const CallView& next, int& number) const {
    for (const Breakpoint& b : breakpoints_) {
      if (!b.function.empty() && b.function == next.name) {
        number = b.number;
        return true;
      }
    }
    return false;
  }

  // Matches the place of the sentence the last step used against line breakpoints.
  bool lineBreak(const StepView& v, int& number) const {
    for (const Breakpoint& b : breakpoints_) {
      if (b.line > 0 && v.place.line == b.line && sameFile(v.place.file, b.file)) {
        number = b.number;
        return true;
      }
    }
    return false;
  }

  // given matches the whole path or a tail of it that starts after a '/': "prog.ref" matches
  // "src/prog.ref" but not "src/myprog.ref".
  static bool sameFile(const std::string& full, const std::string& given) {
    if (full == given) return true;
    return full.size() > given.size() && full.compare(full.size() - given.size(), given.size(), given) == 0 &&
           full[full.size() - given.size() - 1] == '/';
  }

  // Runs until done says so, a breakpoint or a watched box stops the run,
  // or it ends; then tells where it stands.
  void go(const std::function<bool(const Stepper&)>& done) {
    // Watches and line breakpoints need a look after every step, which runUntil's predicate on the
    // next call cannot give, so either forces the step-by-step loop.
    const bool slow = !watches_.empty() ||
                      std::any_of(breakpoints_.begin(), breakpoints_.end(), [](const Breakpoint& b) { return b.line > 0; });
    std::string why;
    if (!slow) {
      bool first = true;
      s_.runUntil([&](const Stepper& t) {
        // The predicate's first call answers false, so a breakpoint on the call the run already
        // stands at does not stop it again at once.
        if (std::exchange(first, false)) return false;
        int number = 0;
        if (functionBreak(t.nextCall(), number)) {
          why = "breakpoint " + std::to_string(number);
          return true;
        }
        return done(t);
      });
    } else {
      // Checks in this order after each step: a line breakpoint on the step just made, watched
      // boxes, the end of the run, a function breakpoint on the next call, then the command's own
      // condition.
      while (!s_.interrupted() && s_.stepOnce()) {
        int number = 0;
        if (lineBreak(s_.last(), number)) {
          why = "breakpoint " + std::to_string(number);
          break;
        }
        if (changedWatch(why)) break;
        if (s_.ended()) break;
        if (functionBreak(s_.nextCall(), number)) {
          why = "breakpoint " + std::to_string(number);
          break;
        }
        if (done(s_)) break;
      }
    }
    // SIGINT is cleared so the session can go on; any other signal sets signalled_, which ends the
    // command loop.
    if (s_.interrupted()) {
      if (*stopSignal() == SIGINT) {
        why = "an interrupt (Ctrl-C)";
        clearStopSignal();
      } else {
        // A hangup or SIGTERM: the session is over, and the run ends at
        // its next step as any run would.
        why = "a signal that ends the run";
        signalled_ = true;
      }
    }
    // Reports in order: the last step, each watch change, the reason for stopping, and where the
    // run now stands.
    showLast();
    for (const std::string& change : changes_) say(change);
    changes_.clear();
    if (!why.empty()) say("stopped at " + why);
    where();
  }

  // Every changed watch is reported and takes its new contents as baseline, but why names only the
  // first one that changed.
  bool changedWatch(std::string& why) {
    bool changed = false;
    for (Watch& w : watches_) {
      Expression now = boxContents(w.box);
      if (now == w.contents) continue;
      changes_.push_back("box " + w.box + " changed: " + shown(w.contents, shown_) + "  " + arrow(io_.utf8) + "  " +
                         shown(now, shown_));
      w.contents = std::move(now);
      if (!changed) why = "watch " + std::to_string(w.number);
      changed = true;
    }
    return changed;
  }

  // Gives an empty expression when no box of that name holds anything, which shows as ''.
  Expression boxContents(const std::string& name) const {
    for (const BoxView& b : s_.boxes()) {
      if (b.name == name) return b.contents;
    }
    return {};
  }

  // A box named in the source map counts even while it holds nothing, so it can be watched before
  // it is first filled.
  bool boxExists(const std::string& name) const {
    if (const SourceMap* map = s_.map()) {
      for (const MappedBox& b : map->boxes) {
        if (b.name == name) return true;
      }
    }
    for (const BoxView& b : s_.boxes()) {
      if (b.name == name) return true;
    }
    return false;
  }

  // Digits only, at most 18 of them, so stoll cannot overflow: the largest accepted value,
  // 999999999999999999, is below 2^63.
  static bool count(const std::string& text, int64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18) return false;
    value = std::stoll(text);
    return true;
  }

  void setBreak(const std::string& where) {
    if (where.empty()) {
      say("break needs a function or FILE:LINE");
      return;
    }
    // next_ advances only once the breakpoint is kept, so a rejected break uses up no number.
    Breakpoint b{next_, "", "", 0};
    // The last colon splits file from line; if what follows it is not a number, the whole text is
    // taken as a function name.
    const size_t colon = where.rfind(':');
    int64_t line = 0;
    const SourceMap* map = s_.map();
    if (colon != std::string::npos && count(where.substr(colon + 1), line)) {
      b.file = where.substr(0, colon);
      b.line = static_cast<int>(line);
      // A line that starts a sentence stops after each step the sentence
      // makes; one that starts a function (the header of a function of
      // several lines) before each call of it.
      bool known = false;
      // A sentence starting at that line keeps it a line breakpoint; only when none does can a
      // non-built-in function starting there turn it into a function breakpoint.
      if (map) {
        for (const MappedSentence& sentence : map->sentences) {
          if (sentence.place.line == b.line && sameFile(sentence.place.file, b.file)) known = true;
        }
        for (const MappedFunction& f : map->functions) {
          if (!known && f.place.line == b.line && sameFile(f.place.file, b.file) && !s_.isBuiltin(f.start)) {
            b.function = f.name;
            b.line = 0;
            known = true;
          }
        }
      }
      // Without a source map nothing is known, so every FILE:LINE is refused.
      if (!known) {
        say("no function or sentence starts at " + where);
        return;
      }
    } else {
      b.function = where;
      const bool known = map && std::any_of(map->functions.begin(), map->functions.end(),
                                            [&](const MappedFunction& f) { return f.name == where; });
      // An unknown function name is still kept, with a note.
      if (!known) say("(no function " + where + " in the source map; the breakpoint is kept)");
    }
    ++next_;
    breakpoints_.push_back(b);
    say("breakpoint " + std::to_string(b.number) + ": " +
        (b.line > 0 ? "after each step of the sentence at " + b.file + ":" + std::to_string(b.line)
                    : "before each call of " + b.function));
  }

  void deleteBreaks(const std::string& which) {
    int64_t n = 0;
    // With no number every breakpoint and every watch goes.
    if (which.empty()) {
      breakpoints_.clear();
      watches_.clear();
      say("all breakpoints and watches deleted");
      return;
    }
    if (!count(which, n)) {
      say("delete takes the number of a breakpoint or watch");
      return;
    }
    // The numbering is shared, so one number removes whichever breakpoint or watch has it;
    // comparing the total sizes before and after tells whether anything went.
    const auto gone = [n](const auto& x) { return x.number == n; };
    const size_t before = breakpoints_.size() + watches_.size();
    std::erase_if(breakpoints_, gone);
    std::erase_if(watches_, gone);
    say(before == breakpoints_.size() + watches_.size() ? "no breakpoint or watch " + which
                                                         : "deleted " + which);
  }

  void back(const std::string& argument, bool absolute) {
    int64_t n = 1;
    if (!argument.empty() && !count(argument, n)) {
      say(absolute ? "goto takes a step number" : "back takes a number of steps");
      return;
    }
    if (!absolute && argument.empty()) n = 1;
    // back counts from the last step made and goto is absolute; both are clamped at 0, e.g. back 5
    // after step 3 goes to step 0.
    int64_t target = absolute ? n : s_.last().step - n;
    if (target < 0) target = 0;
    s_.runTo(target);
    showLast();
    where();
  }

  void vars() {
    const StepView& v = s_.last();
    if (v.step == 0) {
      say("no step was made yet");
      return;
    }
    // Refusals in order: no step yet, a step whose call matched no sentence, and a sentence the
    // source map does not describe.
    if (!v.matched) {
      say("step " + std::to_string(v.step) + " matched no sentence");
      return;
    }
    if (v.text.empty()) {
      say("the source map says nothing of the sentence of step " + std::to_string(v.step));
      return;
    }
    std::string head = "step " + std::to_string(v.step) + ", sentence " + std::to_string(v.sentence) + " of " + v.call.name;
    if (const std::string place = placeText(v.place); !place.empty()) head += " (" + place + ")";
    say(head + ":");
    say("  " + v.text);
    if (v.variables.empty()) say("  (no variables)");
    for (const VariableView& var : v.variables) say("  " + var.name + " = " + shown(var.value, shown_));
  }

  void calls() {
    if (s_.ended()) {
      where();
      return;
    }
    // A narrower, shallower form than the session's default, so each pending call fits on one
    // line.
    NotationOptions o = shown_;
    o.width = 120;
    o.depth = 3;
    const CallView next = s_.nextCall();
    say("#0  " + callText(next, o));
    int k = 1;
    for (const CallView& c : s_.enclosingCalls()) {
      std::string line = "#" + std::to_string(k++) + "  " + callText(c, o);
      say(line);
    }
  }

  void print() {
    // A deeper and wider form than the session's default, since the view field is shown whole.
    NotationOptions o = shown_;
    o.depth = 8;
    o.width = 400;
    say("view field: " + shown(s_.viewField(), o));
  }

  void box(const std::string& name) {
    if (name.empty()) {
      // Lists only the boxes the stepper reports; when there are none, a note instead.
      const std::vector<BoxView> all = s_.boxes();
      if (all.empty()) say("no box holds anything yet");
      for (const BoxView& b : all) say(b.name + " = " + shown(b.contents, shown_));
      return;
    }
    if (!boxExists(name)) {
      say("no box " + name);
      return;
    }
    say(name + " = " + shown(boxContents(name), shown_));
  }

  void watch(const std::string& name) {
    if (name.empty() || !boxExists(name)) {
      say(name.empty() ? "watch needs the name of a box" : "no box " + name);
      return;
    }
    // The box's present contents become the baseline, so only a later change stops the run.
    watches_.push_back({next_++, name, boxContents(name)});
    say("watch " + std::to_string(watches_.back().number) + ": box " + name);
  }

  void help() {
    say("Commands (short forms in brackets):\n"
        "  break F, break FILE:LINE (b)  stop before each call of F, or at that line\n"
        "  delete [N] (d)   delete breakpoint or watch N, or all of them\n"
        "  step (s)         make one step: the call, the sentence, the replacement\n"
        "  next (n)         run until the next call's replacement is fully evaluated\n"
        "  finish (f)       run until the call waiting for the next one goes on\n"
        "  continue (c)     run until a breakpoint, a watched box changes, or the end\n"
        "  back [N] (bk)    go back N steps (1)\n"
        "  goto STEP (g)    go to just after that step, forward or back\n"
        "  print (p)        the view field\n"
        "  calls (bt)       the next call and the calls waiting for it\n"
        "  vars (v)         the variables of the last step's sentence\n"
        "  bury             the bury store\n"
        "  box [NAME]       what a box holds (all boxes)\n"
        "  watch BOX (w)    stop when the box changes\n"
        "  help (h)         this list\n"
        "  quit (q)         leave the debugger; the run goes on to its end");
  }

  void do_(const std::string& c, const std::string& a) {
    if (c == "b" || c == "break") {
      setBreak(a);
    } else if (c == "d" || c == "delete") {
      deleteBreaks(a);
    } else if (c == "s" || c == "step") {
      if (s_.stepOnce()) showLast();
      where();
    } else if (c == "n" || c == "next") {
      // The call below is taken before stepping; if the step has not already brought the run to
      // it, go runs on until it becomes the next call.
      const LinkNo below = callBelow(s_.machine());
      if (s_.stepOnce()) {
        if (!s_.ended() && s_.machine().nextCall != below) {
          go([below](const Stepper& t) { return t.machine().nextCall == below; });
          return;
        }
        showLast();
      }
      where();
    } else if (c == "f" || c == "finish") {
      // The front of enclosingCloses is the call waiting for the next one; finish runs until that
      // becomes the next call.
      const std::vector<LinkNo> closes = s_.enclosingCloses();
      const LinkNo waiting = closes.empty() ? 0 : closes.front();
      if (waiting == 0) {
        say(s_.ended() ? "the run has ended" : "no call waits for the next one: continue runs on");
        return;
      }
      go([waiting](const Stepper& t) { return waiting != 0 && t.machine().nextCall == waiting; });
    } else if (c == "c" || c == "continue") {
      // The condition never holds, so only a breakpoint, a watch, the end or a signal stops
      // continue.
      go([](const Stepper&) { return false; });
    } else if (c == "bk" || c == "back") {
      back(a, false);
    } else if (c == "g" || c == "goto") {
      if (a.empty()) {
        say("goto takes a step number");
      } else {
        back(a, true);
      }
    } else if (c == "p" || c == "print") {
      print();
    } else if (c == "bt" || c == "calls") {
      calls();
    } else if (c == "v" || c == "vars") {
      vars();
    } else if (c == "bury") {
      say("bury store: " + shown(s_.buryStore(), shown_));
    } else if (c == "box") {
      box(a);
    } else if (c == "w" || c == "watch") {
      watch(a);
    } else if (c == "h" || c == "help") {
      help();
    } else {
      say("unknown command " + c + "; type help for the commands");
    }
  }

  // Held by reference: the stepper must outlive the session.
  Stepper& s_;
  DebuggerIo io_;
  NotationOptions shown_;
  std::vector<Breakpoint> breakpoints_;
  std::vector<Watch> watches_;
  std::vector<std::string> changes_;  // of watched boxes, told after the step
  int next_ = 1;  // the number of the next breakpoint or watch
};

}  // namespace

// An empty function name shows as "?"; a step that matched no sentence ends with the text saying
// the run stops.
std::string stepLine(const StepView& v, bool utf8, size_t width) {
  NotationOptions o;
  o.utf8 = utf8;
  o.width = width;
  std::string line = std::to_string(v.step) + "  " + (v.call.name.empty() ? "?" : v.call.name);
  if (const std::string place = placeText(v.place); !place.empty()) line += " (" + place + ")";
  line += "  " + callText(v.call, o) + "  " + arrow(utf8) + "  ";
  line += v.matched ? shown(v.replacement, o) : "no sentence matches: the run stops";
  return line;
}

void debugRun(Stepper& s, const DebuggerIo& io) { Session(s, io).run(); }

// Each round runs to the next call of a named function, makes that one step and writes its line;
// it ends when runUntil reports no such call was reached or the run has ended.
void traceCalls(Stepper& s, const std::vector<std::string>& names, FILE* out, bool utf8) {
  const auto wanted = [&names](const Stepper& t) {
    return std::find(names.begin(), names.end(), t.nextCall().name) != names.end();
  };
  while (!s.ended()) {
    if (!s.runUntil(wanted)) break;
    s.stepOnce();
    std::fprintf(out, "%s\n", stepLine(s.last(), utf8, 0).c_str());
  }
  std::fflush(out);
}

// Only the first variable that is set and not empty decides; its value is lowered (ASCII letters
// only) and searched for "utf-8" or "utf8".
bool localeIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

RunWatcher makeWatcher(const WatchRequest& request, const CommandOptions& options, FILE* err) {
  const bool utf8 = options.utf8;
  // request and the UTF-8 choice are captured by value; err is captured as a pointer and may be
  // null, which silences its messages.
  return [request, utf8, err](Machine& m, std::span<const uint8_t> image, const RunSetup& setup,
                              const SourceMap* map) {
    DriverOutcome outcome;
    // The debugger reads its commands from standard input, so a program that reads it too gets no
    // run: the outcome is returned without ran being set.
    if (request.debug && (setup.input == stdin || setup.input2 == stdin)) {
      if (err) std::fprintf(err, "refrun: --debug reads its commands from standard input; the program cannot read it too\n");
      return outcome;
    }
    Stepper s;
    // Ctrl-C in the debugger stops what a command runs, not the run.
    if (request.debug) s.pauseOnInterrupt();
    std::string why;
    // A stepper that fails to start is reported through setup.diagnostics when there is one, and
    // the outcome is returned without ran being set.
    if (!s.start(m, image, setup, map, why)) {
      if (setup.diagnostics) std::fprintf(setup.diagnostics, "refrun: %s\n", why.c_str());
      return outcome;
    }
    if (request.debug) {
      DebuggerIo io;
      // A prompt only when the commands come from a terminal; UTF-8 when the option asks for it or
      // standard output is a terminal under a UTF-8 locale.
      io.prompt = isatty(fileno(stdin)) != 0;
      io.utf8 = utf8 || (isatty(fileno(stdout)) && localeIsUtf8());
      debugRun(s, io);
      // A Ctrl-C stopped a command, not the run. A hangup (the terminal
      // went away) or a SIGTERM still ends the run at its next step.
      if (const int signal = *stopSignal(); signal == 0 || signal == SIGINT) clearStopSignal();
      s.detach();
    }
    if (!request.traceCalls.empty() && err) {
      // The trace goes to err and picks UTF-8 by err's own terminal and locale.
      traceCalls(s, request.traceCalls, err, utf8 || (isatty(fileno(err)) && localeIsUtf8()));
    }
    // Whatever the session or the trace left undone is run to the end here, and the outcome is
    // read from the machine; a non-empty abortReason marks it as diagnosed.
    s.run();
    outcome.ran = true;
    outcome.completionCode = m.completionCode;
    outcome.steps = m.stepCount;
    outcome.diagnosed = m.abortReason[0] != 0;
    return outcome;
  };
}

}  // namespace refrun::debug
