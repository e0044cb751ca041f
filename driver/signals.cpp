#include "driver/signals.h"

#include <cstdlib>

#include <unistd.h>

namespace refrun {

namespace {

volatile std::sig_atomic_t gStopSignal = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Which of them the process was started with ignored; found by the first
// call of catchStopSignals.
bool gLooked = false;
bool gIgnoredAtStart[3] = {};

extern "C" void onStopSignal(int signal) {
  if (gStopSignal != 0) {
    // The second one: the run did not stop soon enough for the user.
    std::signal(signal, SIG_DFL);
    raise(signal);
    _exit(128 + signal);
  }
  gStopSignal = signal;
}

}  // namespace

void catchStopSignals() {
  for (int i = 0; i < 3; ++i) {
    const int s = kStopSignals[i];
    if (!gLooked) {
      struct sigaction old {};
      gIgnoredAtStart[i] = sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
    }
    if (gIgnoredAtStart[i]) continue;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes under way go on; a wait for input is cut short
    // (poll is never restarted) and sees the flag.
    action.sa_flags = SA_RESTART;
    sigaction(s, &action, nullptr);
  }
  gLooked = true;
}

void ignoreInterruptBetweenRuns() { std::signal(SIGINT, SIG_IGN); }

const volatile std::sig_atomic_t* stopSignal() { return &gStopSignal; }

void clearStopSignal() { gStopSignal = 0; }

void dieOfSignal(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace refrun
