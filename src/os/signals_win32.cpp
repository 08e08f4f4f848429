#include "os/signals.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tess::os {

namespace {

// Console events wait here for the signal thread, as blocked signals wait on POSIX.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<int> events;
  bool taken = false;  // between blockHandledSignals and SignalThread::stop
};

Pending& pending() {
  static auto* p = new Pending;  // the handler may run while statics are destroyed
  return *p;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  int sig = 0;
  switch (type) {
    case CTRL_C_EVENT:
      sig = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      sig = SIGTERM;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGHUP;
      break;
    default:
      return FALSE;
  }
  auto& p = pending();
  {
    std::lock_guard l(p.mu);
    if (!p.taken) return FALSE;  // the system's default: end the process
    p.events.push_back(sig);
  }
  p.cv.notify_all();
  // The system ends the process once this returns from a close; until then the
  // main thread removes its temporary files and exits on its own.
  if (sig == SIGHUP) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void blockHandledSignals() {
  auto& p = pending();
  {
    std::lock_guard l(p.mu);
    p.taken = true;
  }
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

SignalThread::SignalThread(std::function<void(int)> onSignal, std::function<void()> onWindowChange)
    : onSignal_(std::move(onSignal)), onWindowChange_(std::move(onWindowChange)) {
  // A console tells no one of a resize: the window is measured when drawn.
  thread_ = std::thread([this] { run(); });
}

SignalThread::~SignalThread() {
  if (thread_.joinable()) stop();
}

void SignalThread::stop() {
  auto& p = pending();
  {
    std::lock_guard l(p.mu);
    stopping_ = true;
    p.taken = false;
    p.events.clear();
  }
  p.cv.notify_all();
  thread_.join();
}

void SignalThread::run() {
  auto& p = pending();
  for (;;) {
    int sig;
    {
      std::unique_lock l(p.mu);
      p.cv.wait(l, [&] { return stopping_ || !p.events.empty(); });
      if (stopping_) return;
      sig = p.events.front();
      p.events.pop_front();
    }
    onSignal_(sig);
  }
}

}  // namespace tess::os
