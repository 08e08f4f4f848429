#include "cli/framework/terminal_hooks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "base/ascii_case.h"
#include "base/os_error.h"
#include "base/clock.h"
#include "base/subprocess.h"
#include "base/text_format.h"
#include "os/standard_streams.h"

namespace tess::cli {

namespace {

// Terminals whose mode this process changed and has not put back yet.
struct SavedModes {
  std::mutex mu;
  std::map<uint64_t, std::pair<int, termios>> active;  // by order of change
  uint64_t next = 0;
};

SavedModes& savedModes() {
  static SavedModes* m = new SavedModes;  // outlives every static destructor at exit
  return *m;
}

struct WindowSubscribers {
  std::mutex mu;
  std::map<uint64_t, WindowChanges> subs;
  uint64_t next = 0;
};

WindowSubscribers& windowSubscribers() {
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
    ch = std::move(it->second);
    w.subs.erase(it);
  }
  ch->close();
}

bool defaultInteractive(const base::IOStreams& io) {
  const char* ci = std::getenv("CI");
  if (ci && *ci) return false;
  return io.inTerminal;
}

std::pair<int, int> defaultTerminalSize(int fd) {
  struct winsize ws{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {0, 0};
  return {ws.ws_col, ws.ws_row};
}

RestoreAction defaultMakeRaw(int fd) {
  auto restore = changeTerminalMode(fd, [](termios& t) { ::cfmakeraw(&t); });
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
  auto reg = std::make_shared<base::Context::Registration>(ctx.onDone([id] { unsubscribeWindow(id); }));
  return {ch, [id, reg] {
            unsubscribeWindow(id);
            reg->release();
          }};
}

std::pair<KeyQueue, RestoreAction> defaultKeyPress(int fd) {
  if (fd < 0) return {nullptr, [] {}};
  auto restore = changeTerminalMode(fd, [](termios& t) { ::cfmakeraw(&t); });
  if (!restore) return {nullptr, [] {}};
  auto stop = base::Context::background().withCancel();
  auto keys = firstKey(fd, stop);
  return {keys, [stop, restore = *restore] {
            stop.cancel();
            restore();
          }};
}

base::Result<void> defaultSleep(const base::Context& ctx, base::Duration d) {
  if (base::systemClock().sleep(ctx, d)) return {};
  return base::fail(ctx.err().value_or(base::errCanceled));
}

base::Result<void> defaultOpenURL(const std::string& url) {
  // The opener would as readily run a file:// or custom-scheme address the platform
  // sent; only web pages are opened.
  auto colon = url.find(':');
  auto scheme = base::lower(std::string_view(url).substr(0, colon == std::string::npos ? 0 : colon));
  if ((scheme != "http" && scheme != "https") || !std::string_view(url).substr(colon + 1).starts_with("//"))
    return base::failf("not opening {}: only http and https addresses are opened in a browser", base::quote(url));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The opener must not write over our output, must not die with our Ctrl-C (its own
  // session), and must not inherit the signal mask and dispositions of the entry.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);  // SIGPIPE is ignored here, and an ignored signal stays so across exec
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  base::ChildEnvironment env;
  int rc = ::posix_spawnp(&pid, "xdg-open", &actions, &attr, const_cast<char**>(argv), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == ENOENT) return base::failf("exec: \"xdg-open\": executable file not found in $PATH");
  if (rc != 0) return base::failf("start xdg-open: {}", base::errnoText(rc));
  // Not waited for, only reaped whenever it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace

TerminalHooks TerminalHooks::system() {
  return TerminalHooks{.interactive = defaultInteractive,
                       .terminalSize = defaultTerminalSize,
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

void restoreTerminals() {
  auto& m = savedModes();
  std::lock_guard l(m.mu);
  // Newest first, so nested changes unwind to the oldest saved mode.
  for (auto it = m.active.rbegin(); it != m.active.rend(); ++it)
    ::tcsetattr(it->second.first, TCSANOW, &it->second.second);
  m.active.clear();
}

std::optional<RestoreAction> changeTerminalMode(int fd, const std::function<void(termios&)>& change) {
  if (!os::isTerminal(fd)) return std::nullopt;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return std::nullopt;
  termios changed = saved;
  change(changed);

  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(restoreTerminals); });

  auto& m = savedModes();
  uint64_t id;
  {
    std::lock_guard l(m.mu);
    id = m.next++;
    m.active[id] = {fd, saved};
  }
  auto restore = [id] {
    auto& m = savedModes();
    std::lock_guard l(m.mu);
    auto it = m.active.find(id);
    if (it == m.active.end()) return;  // restored already
    ::tcsetattr(it->second.first, TCSANOW, &it->second.second);
    m.active.erase(it);
  };
  if (::tcsetattr(fd, TCSANOW, &changed) != 0) {
    std::lock_guard l(m.mu);
    m.active.erase(id);
    return std::nullopt;
  }
  return RestoreAction(restore);
}

KeyQueue firstKey(int fd, const base::Context& stop) {
  auto keys = std::make_shared<base::Channel<uint8_t>>(1);
  std::thread([fd, stop, keys] {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN)) return;
      break;
    }
    uint8_t b;
    ssize_t n;
    do n = ::read(fd, &b, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) keys->offer(b);
  }).detach();
  return keys;
}

}  // namespace tess::cli
