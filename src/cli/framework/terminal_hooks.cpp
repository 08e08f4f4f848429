/*
 * Supplies the system's default terminal and browser operations and a process-wide registry of
 * window-change subscribers. defaultWindowChanges files a channel under a fresh id,
 * notifyWindowChange offers an event to each filed channel, and unsubscribeWindow removes and
 * closes one, whether triggered by the context ending or by the returned action; a second call
 * finds nothing. defaultKeyPress switches to raw mode and starts firstKey's reader with its own
 * stop context, which its restore action cancels before putting the mode back.
 */
#include "cli/framework/terminal_hooks.h"


#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "base/ascii_case.h"
#include "base/os_error.h"
#include "base/clock.h"
#include "base/text_format.h"
#include "os/browser.h"
#include "os/terminal.h"
#include "os/wait.h"
#include "os/standard_streams.h"
#include "os/file_io.h"

namespace tess::cli {

namespace {

struct WindowSubscribers {
  std::mutex mu;
  std::map<uint64_t, WindowChanges> subs;
  uint64_t next = 0;
};

WindowSubscribers& windowSubscribers() {
  // Never deleted, so the registry stays usable while other threads call in during program exit.
  static WindowSubscribers* w = new WindowSubscribers;
  return *w;
}

void unsubscribeWindow(uint64_t id) {
  WindowChanges ch;
  {
    auto& w = windowSubscribers();
    std::lock_guard l(w.mu);
    auto it = w.subs.find(id);
    if (it == w.subs.end()) return;
    // The channel is moved out and closed after the lock is released, so close never runs under
    // the registry mutex.
    ch = std::move(it->second);
    w.subs.erase(it);
  }
  ch->close();
}

bool defaultInteractive(const base::IOStreams& io) {
  const char* ci = std::getenv("CI");
  // Any non-empty CI value, even "false", counts as non-interactive.
  if (ci && *ci) return false;
  return io.inTerminal;
}

RestoreAction defaultMakeRaw(int fd) {
  auto restore = os::changeTerminalMode(fd, os::TerminalMode::raw);
  // When the mode cannot be changed (for instance, fd is not a terminal), the restore does
  // nothing.
  return restore ? *restore : RestoreAction([] {});
}

std::pair<WindowChanges, RestoreAction> defaultWindowChanges(const base::Context& ctx) {
  auto ch = std::make_shared<base::Channel<WindowChange>>(8);
  uint64_t id;
  {
    auto& w = windowSubscribers();
    std::lock_guard l(w.mu);
    id = w.next++;
    w.subs[id] = ch;
  }
  // Held in a shared_ptr so the copyable restore function can carry it; the explicit restore both
  // unsubscribes and releases it.
  auto reg = std::make_shared<base::Context::Registration>(ctx.onDone([id] { unsubscribeWindow(id); }));
  return {ch, [id, reg] {
            unsubscribeWindow(id);
            reg->release();
          }};
}

std::pair<KeyQueue, RestoreAction> defaultKeyPress(int fd) {
  if (fd < 0) return {nullptr, [] {}};
  auto restore = os::changeTerminalMode(fd, os::TerminalMode::raw);
  if (!restore) return {nullptr, [] {}};
  // Derived from background rather than any caller's context, so only the restore action ends the
  // reader.
  auto stop = base::Context::background().withCancel();
  auto keys = firstKey(fd, stop);
  // The reader is stopped before the mode is restored.
  return {keys, [stop, restore = *restore] {
            stop.cancel();
            restore();
          }};
}

base::Result<void> defaultSleep(const base::Context& ctx, base::Duration d) {
  if (base::systemClock().sleep(ctx, d)) return {};
  // A sleep cut short reports the context's error, or errCanceled when the context has none.
  return base::fail(ctx.err().value_or(base::errCanceled));
}

base::Result<void> defaultOpenURL(const std::string& url) {
  // The opener would as readily run a file:// or custom-scheme address the platform
  // sent; only web pages are opened.
  auto colon = url.find(':');
  auto scheme = base::lower(std::string_view(url).substr(0, colon == std::string::npos ? 0 : colon));
  if ((scheme != "http" && scheme != "https") || !std::string_view(url).substr(colon + 1).starts_with("//"))
    return base::failf("not opening {}: only http and https addresses are opened in a browser", base::quote(url));
  return os::openBrowser(url);
}

}  // namespace

TerminalHooks TerminalHooks::system() {
  return TerminalHooks{.interactive = defaultInteractive,
                       .terminalSize = os::terminalSize,
                       .makeRaw = defaultMakeRaw,
                       .windowChanges = defaultWindowChanges,
                       .keyPress = defaultKeyPress,
                       .sleep = defaultSleep,
                       .openURL = defaultOpenURL};
}

void notifyWindowChange() {
  auto& w = windowSubscribers();
  std::lock_guard l(w.mu);
  for (auto& [id, ch] : w.subs) ch->offer(WindowChange{});
}

KeyQueue firstKey(int fd, const base::Context& stop) {
  // Room for the one byte that is ever sent.
  auto keys = std::make_shared<base::Channel<uint8_t>>(1);
  std::thread([fd, stop, keys] {
    auto ready = os::waitReadable(fd, stop);
    // When the wait fails or ends other than readable (stop ended, for one), the thread returns
    // without sending or closing the queue.
    if (!ready || *ready != os::Readiness::readable) return;
    char b;
    if (auto n = os::readSome(fd, &b, 1); n && *n == 1) keys->offer(static_cast<uint8_t>(b));
  }).detach();
  return keys;
}

}  // namespace tess::cli
