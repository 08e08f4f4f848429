// The terminal behind a descriptor: whether there is one, its size, and its modes
// (raw for single key presses, no echo for secrets), which this process always puts
// back.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "base/error.h"
#include "os/unique_fd.h"

namespace tess::os {

bool isTerminal(int fd);

// The process's own terminal, for writing, even when every standard stream is
// redirected; invalid when it has none.
UniqueFd openControllingTerminal();

// (columns, rows) of the terminal behind fd; (0, 0) when there is none.
std::pair<int, int> terminalSize(int fd);

enum class TerminalMode {
  raw,     // every byte as typed: no echo, no line editing, no signals from keys
  noEcho,  // lines as usual, Ctrl-C still a signal, but what is typed is not shown
};

// Saves fd's mode and sets `mode`; the action puts the saved mode back (once).
// Nothing when fd is not a terminal or setting fails.
std::optional<std::function<void()>> changeTerminalMode(int fd, TerminalMode mode);

// Puts every terminal still changed by changeTerminalMode back as it was. Runs at
// exit as well, so that no way out of the process leaves the terminal raw.
void restoreTerminals();

}  // namespace tess::os
