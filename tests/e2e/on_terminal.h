// tess run as a person at a terminal runs it: on a pseudo-terminal of its own, in a
// given folder, with the sandbox's environment less CI and NO_COLOR.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "os/pseudo_terminal.h"

namespace tess::e2e {

inline base::Result<os::PtyProcess> tessOnTerminal(const Sandbox& box, std::vector<std::string> args,
                                                   const std::filesystem::path& dir) {
  args.insert(args.begin(), TESS_BIN);
  std::vector<std::string> env;
  for (auto& [k, v] : box.env)
    if (k != "CI" && k != "NO_COLOR") env.push_back(k + "=" + v);
  std::string cwd = dir.string();
  return os::PtyProcess::spawn([args, env, cwd] {
    if (::chdir(cwd.c_str()) != 0) return 126;
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(a[0], a.data(), e.data());
    return 127;
  });
}

}  // namespace tess::e2e
