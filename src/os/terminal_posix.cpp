/*
 * Changes terminal modes with termios. changeTerminalMode reads the current attributes, builds a
 * changed copy, and registers restoreTerminals with atexit once. It then hands the saved mode and
 * a setter to SavedModes, and restoreAll puts modes back through setMode.
 */
#include "os/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "os/saved_modes.h"

namespace tess::os {

namespace {

void setMode(int fd, const termios& t) { ::tcsetattr(fd, TCSANOW, &t); }

SavedModes<int, termios>& savedModes() { return SavedModes<int, termios>::instance(setMode); }

void apply(TerminalMode mode, termios& t) {
  switch (mode) {
    case TerminalMode::raw:
      ::cfmakeraw(&t);
      break;
    case TerminalMode::noEcho:
      t.c_lflag &= ~tcflag_t(ECHO);
      // noEcho forces line editing and key signals on, so Ctrl-C still interrupts. ICRNL makes
      // Enter end the line.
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
  // The ioctl fails on anything that is not a terminal, giving (0, 0).
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {0, 0};
  return {ws.ws_col, ws.ws_row};
}

void restoreTerminals() { savedModes().restoreAll(); }

std::optional<std::function<void()>> changeTerminalMode(int fd, TerminalMode mode) {
  if (!isTerminal(fd)) return std::nullopt;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return std::nullopt;
  termios changed = saved;
  apply(mode, changed);

  static std::once_flag atExit;
  // The exit hook is registered on the first change, not at start-up.
  std::call_once(atExit, [] { std::atexit(restoreTerminals); });

  // The callback reads the local `changed` by reference, so it is usable only during this call.
  return savedModes().change(fd, saved, [&] { return ::tcsetattr(fd, TCSANOW, &changed) == 0; });
}

}  // namespace tess::os
