/*
 * Blocks the handled signals in the starting thread so that every later thread inherits the mask,
 * and lets one thread take them synchronously with sigwaitinfo. stop marks that thread as
 * stopping, wakes it with a SIGUSR2 sent to it alone, joins it, and unblocks SIGINT, SIGTERM and
 * SIGHUP.
 */
#include "os/signals.h"

#include <pthread.h>
#include <signal.h>

namespace tess::os {

namespace {

// Signals taken by the signal thread; SIGUSR2 sent to that thread alone stops it.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

void blockHandledSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalThread::SignalThread(std::function<void(int)> onSignal, std::function<void()> onWindowChange)
    : onSignal_(std::move(onSignal)), onWindowChange_(std::move(onWindowChange)) {
  thread_ = std::thread([this] { run(); });
}

SignalThread::~SignalThread() {
  if (thread_.joinable()) stop();
}

void SignalThread::stop() {
  stopping_ = true;
  pthread_kill(thread_.native_handle(), SIGUSR2);
  thread_.join();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Only the calling thread's mask changes here; SIGWINCH and SIGUSR2 stay blocked.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void SignalThread::run() {
  sigset_t set = handledSignals();
  for (;;) {
    siginfo_t info;
    int sig = sigwaitinfo(&set, &info);
    if (sig < 0) continue;
    if (sig == SIGUSR2) {
      if (stopping_) return;
      continue;
    }
    if (sig == SIGWINCH) {
      onWindowChange_();
      continue;
    }
    onSignal_(sig);
  }
}

}  // namespace tess::os
