// A child process attached to a fresh pseudo-terminal, so that tests can exercise
// what only a real terminal shows: echo, raw mode, Ctrl-C, animated status lines.
// The child runs a function (not a program) and exits with its result.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace tess::os {

class PtyProcess {
public:
  // Forks. In the child, stdin, stdout and stderr are the terminal's slave side and
  // fn's result is the exit status (the child never returns into the caller).
  static base::Result<PtyProcess> spawn(std::function<int()> fn, unsigned short cols = 80,
                                        unsigned short rows = 24);

  PtyProcess(PtyProcess&&) noexcept;
  PtyProcess& operator=(PtyProcess&&) = delete;
  ~PtyProcess();  // kills a child still running

  int pid() const { return pid_; }
  int master() const { return master_; }

  // Types into the terminal, as a user would.
  base::Result<void> write(std::string_view bytes);
  // Reads until `want` occurs in the output read so far (true), or the timeout or
  // end of output comes first (false).
  bool readUntil(std::string_view want, base::Duration timeout);
  // Everything the child has written so far (as read by readUntil/wait).
  const std::string& output() const { return output_; }
  // Reads to the end and reaps the child: its exit code, or 128 + the signal number.
  base::Result<int> wait(base::Duration timeout);

private:
  PtyProcess(int pid, int master) : pid_(pid), master_(master) {}
  enum class ReadStep { data, idle, ended };
  // One poll-and-read step.
  ReadStep readSome(base::Duration timeout);

  int pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
};

}  // namespace tess::os
