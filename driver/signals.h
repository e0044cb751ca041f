// Signals that ask a run to stop: SIGINT (Ctrl-C), SIGTERM and SIGHUP end
// the run at the next step boundary, with its protocol, report and result
// file complete, rather than killing the process with its output half
// written. A second signal ends the process at once.
#pragma once

#include <csignal>

namespace refrun {

// Installs the handlers for the three signals, except for one the process
// was started with ignored (a background job's SIGINT, nohup's SIGHUP):
// what the first call found ignored stays ignored. Safe to call again.
void catchStopSignals();

// The flag the handlers set: the number of the signal that asked the run
// to stop, 0 while none did. A run watches it through RunSetup::interrupt.
const volatile std::sig_atomic_t* stopSignal();

// Between the runs of an interactive session: SIGINT is ignored (Ctrl-C at
// the prompt ends nothing) until catchStopSignals is called again.
void ignoreInterruptBetweenRuns();

// Forgets a signal that was taken (a REPL goes on with its next
// evaluation); the next one again asks the run to stop.
void clearStopSignal();

// Ends the process as the signal would have: the default action, raised
// again. For a caller that has finished the run's output.
[[noreturn]] void dieOfSignal(int signal);

}  // namespace refrun
