#include "os/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tess::os {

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

void apply(TerminalMode mode, termios& t) {
  switch (mode) {
    case TerminalMode::raw:
      ::cfmakeraw(&t);
      break;
    case TerminalMode::noEcho:
      t.c_lflag &= ~tcflag_t(ECHO);
      t.c_lflag |= ICANON | ISIG;
      t.c_iflag |= ICRNL;
      break;
  }
}

}  // namespace

bool isTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

UniqueFd openControllingTerminal() { return UniqueFd(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC)); }

std::pair<int, int> terminalSize(int fd) {
  struct winsize ws{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {0, 0};
  return {ws.ws_col, ws.ws_row};
}

void restoreTerminals() {
  auto& m = savedModes();
  std::lock_guard l(m.mu);
  // Newest first, so nested changes unwind to the oldest saved mode.
  for (auto it = m.active.rbegin(); it != m.active.rend(); ++it)
    ::tcsetattr(it->second.first, TCSANOW, &it->second.second);
  m.active.clear();
}

std::optional<std::function<void()>> changeTerminalMode(int fd, TerminalMode mode) {
  if (!isTerminal(fd)) return std::nullopt;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return std::nullopt;
  termios changed = saved;
  apply(mode, changed);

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
  return std::function<void()>(restore);
}

}  // namespace tess::os
