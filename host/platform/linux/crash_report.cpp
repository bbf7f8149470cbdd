#include "crash_report.h"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <array>

namespace tolven::linux_host {
namespace {

constexpr std::array kFatal{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

void write(const char* text) {
  // Only async-signal-safe calls from here on.
  ssize_t ignored = ::write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

void onFatal(int sig) {
  write("tolven: fatal signal ");
  write(sigabbrev_np(sig) != nullptr ? sigabbrev_np(sig) : "?");
  write("; stack of the thread that took it:\n");
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  // Back to the default action, then the signal again: the process ends (and dumps core where
  // the user allows it) as if we had never looked. Set here rather than by SA_RESETHAND, which
  // resets only the handler the kernel called, and the script engine's handler chains to ours.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  raise(sig);
}

}  // namespace

void installCrashReport() {
  // backtrace() loads libgcc on first use, which is not safe inside a handler; load it now.
  void* warm[1];
  backtrace(warm, 1);

  // A stack overflow leaves no stack to run the handler on.
  static char altStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = altStack;
  stack.ss_size = sizeof altStack;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = onFatal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatal) sigaction(sig, &action, nullptr);
}

}  // namespace tolven::linux_host
