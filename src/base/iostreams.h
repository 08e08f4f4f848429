// The three streams a command reads and writes. The entry hands the process's own
// (os/standard_streams.h); tests hand pipes, string streams or a pseudo-terminal. Each
// stream knows the file descriptor behind it (or -1), and whether it is a terminal:
// the process's streams ask the terminal once, at the start; tests set the answer
// they want, so terminal output is tested without a pseudo-terminal.
#pragma once

#include <cstdio>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace tess::base {

// What one output stream may show: line rewriting and animation only on a terminal;
// colour, styles and hyperlinks only on a terminal and only when NO_COLOR is empty.
struct Display {
  bool terminal = false;
  bool color = false;
  // The terminal's width now (it may change while a line is shown); empty, or 0 from
  // it, when unknown.
  std::function<int()> columns;
  // The locale's character set is UTF-8, so marks such as ✓ show; else ASCII words.
  bool utf8 = true;
};

struct IOStreams {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  int inFd = -1;
  int outFd = -1;
  int errFd = -1;
  bool inTerminal = false;
  bool outTerminal = false;
  bool errTerminal = false;
  // NO_COLOR was set (to anything but the empty string).
  bool noColor = false;
  // The width of the terminal behind a descriptor, asked each time; unset in tests
  // that do not give one.
  std::function<int(int fd)> terminalColumns;
  // LC_ALL, LC_CTYPE or LANG names UTF-8 (or none is set, as in tests).
  bool utf8 = true;

  Display outDisplay() const { return display(outTerminal, outFd); }
  Display errDisplay() const { return display(errTerminal, errFd); }

private:
  Display display(bool terminal, int fd) const {
    Display d{terminal, terminal && !noColor, {}, utf8};
    if (terminal && terminalColumns) d.columns = [f = terminalColumns, fd] { return f(fd); };
    return d;
  }
};

// Streams backed by strings, for tests and for capturing a command's output. No
// stream is a terminal until the caller says so.
struct CapturedIO {
  CapturedIO(std::string input = "");
  std::unique_ptr<std::istream> in;
  std::unique_ptr<std::ostringstream> out;
  std::unique_ptr<std::ostringstream> err;
  IOStreams streams();
  std::string outText() const;
  std::string errText() const;
};

}  // namespace tess::base
