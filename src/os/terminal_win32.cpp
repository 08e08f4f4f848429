/*
 * Changes console modes on Windows with GetConsoleMode and SetConsoleMode on the handle behind a
 * descriptor. It uses the same save-and-restore scheme as POSIX, keyed by HANDLE, with
 * restoreTerminals registered at exit on the first change.
 */
#include "os/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "os/file_handle_win32.h"
#include "os/saved_modes.h"

namespace tess::os {

namespace {

// Consoles whose mode this process changed and has not put back yet.
void setMode(HANDLE h, const DWORD& mode) { ::SetConsoleMode(h, mode); }

SavedModes<HANDLE, DWORD>& savedModes() { return SavedModes<HANDLE, DWORD>::instance(setMode); }

DWORD apply(TerminalMode mode, DWORD m) {
  switch (mode) {
    case TerminalMode::raw:
      // Raw clears line input, echo and processed input, so Ctrl-C arrives as a key press.
      return m & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    case TerminalMode::noEcho:
      // noEcho keeps line input and Ctrl-C processing on and only hides what is typed.
      return (m & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  }
  // Reached only for a value outside the enum, which leaves the mode unchanged.
  return m;
}

}  // namespace

// A console, not merely a character device: NUL is one of those too.
bool isTerminal(int fd) {
  DWORD mode = 0;
  HANDLE h = handleOf(fd);
  // GetConsoleMode fails on handles that are not consoles, including NUL.
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

UniqueFd openControllingTerminal() {
  // CONOUT$ names the console's screen even when every standard stream is redirected. Opening it
  // fails when there is no console.
  HANDLE h = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return UniqueFd();
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  // On success the descriptor owns the handle; on failure the handle is closed here.
  if (fd < 0) ::CloseHandle(h);
  return UniqueFd(fd);
}

std::pair<int, int> terminalSize(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handleOf(fd), &info)) return {0, 0};
  // This is the visible window, not the whole buffer. The bounds are inclusive, so Left 0 and
  // Right 119 give 120 columns.
  return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

void restoreTerminals() { savedModes().restoreAll(); }

std::optional<std::function<void()>> changeTerminalMode(int fd, TerminalMode mode) {
  HANDLE h = handleOf(fd);
  DWORD saved = 0;
  // A failing GetConsoleMode is the terminal check here, and it also reads the mode to save.
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &saved)) return std::nullopt;

  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(restoreTerminals); });

  // The new mode is derived from the saved one each time the setter runs.
  return savedModes().change(h, saved, [&] { return ::SetConsoleMode(h, apply(mode, saved)) != 0; });
}

}  // namespace tess::os
