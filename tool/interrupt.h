// SIGINT and SIGTERM during a render: the first one is noted and the run
// stops at its next safe point; a second one ends the process at once.
#pragma once

#include <atomic>
#include <string>

namespace tool {

// While it lives, SIGINT and SIGTERM set a flag instead of ending the
// process, and then fall back to their default action, so that a second
// signal ends the process at once. The handlers that were there before come
// back when it ends.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// The signal that asked the run to stop (SIGINT or SIGTERM), or 0.
int interrupt_signal();

// The flag that the handlers set, for code that polls it (the writer): not
// zero once a stop was asked for.
const std::atomic<int>* interrupt_flag();

// The exit code of a run stopped by `signal`, as a shell reports a process
// that the signal ended: 128 + its number (130 for SIGINT, 143 for SIGTERM).
int interrupted_exit_code(int signal);

// "SIGINT", "SIGTERM".
std::string signal_name(int signal);

}  // namespace tool
