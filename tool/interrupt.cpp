#include "tool/interrupt.h"

#include <signal.h>

#include <atomic>

namespace tool {
namespace {

// Set in a handler and read by the threads of the run (the frame loop, the
// writer): a lock-free atomic, safe in both.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");
// Set by the first signal; a lock-free test-and-set, safe in a handler.
std::atomic_flag g_caught = ATOMIC_FLAG_INIT;

constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction g_previous[2];

void fall_back(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
}

// The first signal is noted and the default action of both signals put
// back, so that the next one ends the process. Both are blocked while the
// handler runs, but another thread may take the second one meanwhile: it
// finds the first noted, and ends the process with its signal once its
// handler returns. Async-signal-safe: a test-and-set, a store, sigaction
// and raise.
extern "C" void note_signal(int signal) {
  if (g_caught.test_and_set()) {
    fall_back(signal);
    ::raise(signal);
    return;
  }
  g_signal = signal;
  for (int i = 0; i < 2; ++i)
    if (g_previous[i].sa_handler != SIG_IGN) fall_back(kSignals[i]);
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  g_signal = 0;
  g_caught.clear();
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  // SA_RESTART: reads and writes under way go on rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) {
    ::sigaction(kSignals[i], nullptr, &g_previous[i]);
    // A signal that the process was started ignoring (a background job of
    // a script) stays ignored.
    if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

InterruptCatcher::~InterruptCatcher() {
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

int interrupt_signal() { return g_signal; }

const std::atomic<int>* interrupt_flag() { return &g_signal; }

int interrupted_exit_code(int signal) { return 128 + signal; }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace tool
