// Everything that touches the terminal or the browser goes through these operations,
// held as one value by each command's environment, so command logic runs the same
// under tests that hand it other ones. The defaults are the system's (os/terminal.h,
// os/browser.h), with window changes received by the entry's signal thread and
// passed on through notifyWindowChange.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/iostreams.h"

namespace tess::cli {

using RestoreAction = std::function<void()>;
struct WindowChange {};
using WindowChanges = std::shared_ptr<base::Channel<WindowChange>>;
using KeyQueue = std::shared_ptr<base::Channel<uint8_t>>;

struct TerminalHooks {
  // True only when CI is empty or unset and the streams' input is a terminal.
  std::function<bool(const base::IOStreams& io)> interactive;
  // (columns, rows) of the terminal behind fd; (0, 0) when there is none.
  std::function<std::pair<int, int>(int fd)> terminalSize;
  // Puts the terminal behind fd into raw mode; the action restores the previous mode.
  // Changes nothing (and restores nothing) when fd is not a terminal. Never fails.
  std::function<RestoreAction(int fd)> makeRaw;
  // One notification per terminal resize until ctx ends or stop runs.
  std::function<std::pair<WindowChanges, RestoreAction>(const base::Context& ctx)> windowChanges;
  // The first byte typed on fd, read in raw mode; no queue (and a restore that does
  // nothing) when fd is not a terminal. The environment asks only when interactive.
  std::function<std::pair<KeyQueue, RestoreAction>(int fd)> keyPress;
  // Waits for d; the context's error when it ends first.
  std::function<base::Result<void>(const base::Context&, base::Duration)> sleep;
  // Opens the URL in the default browser without waiting for it.
  std::function<base::Result<void>(const std::string& url)> openURL;

  // The Linux defaults.
  static TerminalHooks system();
};

// Called by the entry's signal thread for every SIGWINCH.
void notifyWindowChange();

// A queue that receives the first byte read from fd. The reader ends without sending
// at end of input, on a read error, or when `stop` ends (so no later keystroke is
// taken from whoever reads the input next).
KeyQueue firstKey(int fd, const base::Context& stop = base::Context::background());

}  // namespace tess::cli
