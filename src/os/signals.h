// The signals a user or the system sends the process (interrupt, terminate, hang-up,
// a resized terminal), taken by one thread rather than by handlers, so that what
// they mean runs as ordinary code.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

// Windows has no hang-up signal; a closed console, a log-off or a shutdown is told as one.
#ifndef SIGHUP
#define SIGHUP 1
#endif

namespace tess::os {

// Run first, before any thread starts: a closed pipe becomes a write error like any
// other, and the signals SignalThread takes are blocked in every thread to come.
void blockHandledSignals();

class SignalThread {
public:
  // onSignal receives SIGINT, SIGTERM and SIGHUP; onWindowChange runs for every
  // resize of the terminal. Both run on the signal thread.
  SignalThread(std::function<void(int sig)> onSignal, std::function<void()> onWindowChange);
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;
  ~SignalThread();

  // After this, signals have their default effect again.
  void stop();

private:
  void run();

  std::function<void(int)> onSignal_;
  std::function<void()> onWindowChange_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tess::os
