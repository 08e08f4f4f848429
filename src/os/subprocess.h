// Running a program to completion: found on the search path, fed a small input,
// its standard output handed over as it arrives, its standard error kept, and
// killed as soon as the context ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tess::os {

// The full path of an executable named `name` on $PATH, if there is one.
std::optional<std::string> findExecutable(std::string_view name);

// The environment every child of tess starts with: this process's own, without
// TESS_TOKEN, so no program tess runs (the engine's command line, a browser opener)
// can read the user's token.
class ChildEnvironment {
public:
  ChildEnvironment();
  // A null-terminated array for execve and posix_spawn, valid while this lives.
  char** data() { return pointers_.data(); }
  const std::vector<std::string>& entries() const { return entries_; }

private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

struct ProcessExit {
  int code = 0;            // exit status; 128 + signal number when killed by one
  std::string stderrText;  // all of it
};

// Runs argv[0] (looked up on $PATH) with the rest as arguments, in a ChildEnvironment. `input` is written
// to its standard input, which is then closed. Each piece of standard output goes
// to onStdout (when it fails, the child is killed and its error returned); without
// a callback the output is dropped. Fails when the program cannot be started, and
// with the context's error when the context ends first.
base::Result<ProcessExit> runProcess(const base::Context& ctx, const std::vector<std::string>& argv,
                                     std::string_view input = {},
                                     const std::function<base::Result<void>(std::string_view)>& onStdout = {});

}  // namespace tess::os
