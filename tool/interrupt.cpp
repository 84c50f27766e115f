#include "tool/interrupt.h"

#include <signal.h>

namespace tool {
namespace {

volatile std::sig_atomic_t g_signal = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction g_previous[2];

// Notes the signal and puts the default action of both signals back, so
// that the next one ends the process. Async-signal-safe: a store and
// sigaction. Both signals are blocked while it runs, so a second one waits
// for the default action.
extern "C" void note_signal(int signal) {
  g_signal = signal;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int i = 0; i < 2; ++i)
    if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &fallback, nullptr);
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  g_signal = 0;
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

const volatile std::sig_atomic_t* interrupt_flag() { return &g_signal; }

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
