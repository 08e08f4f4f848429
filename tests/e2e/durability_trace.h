// What makes a replaced file survive a power loss, observed from outside: a program
// run under strace, whose fsync, fdatasync and rename calls are recorded with each
// descriptor resolved to its path. A file put in place by a rename is durable when
// its staged copy was synced before the rename and its folder after it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace tess::e2e {

struct Traced {
  Outcome outcome;
  std::vector<std::string> calls;  // as strace prints them, in order
};

inline Traced traceDurability(Sandbox& box, const std::string& program, std::vector<std::string> args,
                              const RunOptions& opts = {}) {
  std::filesystem::path log = box.home / "durability.trace";
  std::vector<std::string> straceArgs{"-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                      "-e", "signal=none", "-o", log.string(), "--", program};
  straceArgs.insert(straceArgs.end(), args.begin(), args.end());
  // LeakSanitizer cannot work under ptrace; every untraced run still checks leaks.
  RunOptions traced = opts;
  auto asan = box.env.find("ASAN_OPTIONS");
  traced.env["ASAN_OPTIONS"] = (asan == box.env.end() ? "" : asan->second + ":") + "detect_leaks=0";
  Traced t{box.run("/usr/bin/strace", straceArgs, traced), {}};
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) t.calls.push_back(line);
  std::filesystem::remove(log);
  return t;
}

// Empty when target was durably replaced, else what was missing.
inline std::string durablyReplaced(const std::vector<std::string>& calls, const std::filesystem::path& target) {
  std::string folder = std::filesystem::canonical(target.parent_path()).string();
  std::string to = "\"" + target.filename().string() + "\"";
  // The rename into place, and the staged name it came from.
  size_t at = calls.size();
  std::string staged;
  for (size_t i = 0; i < calls.size() && at == calls.size(); ++i) {
    const std::string& c = calls[i];
    if (c.find(" rename") == std::string::npos || c.find("= 0") == std::string::npos) continue;
    // rename("dir/staged", "dir/target") and renameat2(AT_FDCWD, "dir/staged", AT_FDCWD, "dir/target", 0)
    size_t open = c.find('"'), close = c.find('"', open + 1);
    size_t open2 = c.find('"', close + 1), close2 = c.find('"', open2 + 1);
    if (close2 == std::string::npos) continue;
    std::string into = std::filesystem::path(c.substr(open2 + 1, close2 - open2 - 1)).filename().string();
    if ("\"" + into + "\"" != to) continue;
    at = i;
    staged = std::filesystem::path(c.substr(open + 1, close - open - 1)).filename().string();
  }
  if (at == calls.size()) return "no rename into " + target.string();
  bool fileSynced = false, folderSynced = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string& c = calls[i];
    bool sync = c.find(" fsync(") != std::string::npos || c.find(" fdatasync(") != std::string::npos;
    if (!sync || c.find("= 0") == std::string::npos) continue;
    if (i < at && c.find("/" + staged + ">)") != std::string::npos) fileSynced = true;
    if (i > at && c.find("<" + folder + ">)") != std::string::npos) folderSynced = true;
  }
  std::string missing;
  if (!fileSynced) missing += staged + " not synced before its rename; ";
  if (!folderSynced) missing += folder + " not synced after the rename";
  return missing;
}

}  // namespace tess::e2e
