#include "os/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/os_error.h"

namespace tess::os {

namespace {

// The password database's entry for uid: name and home, or an error.
struct PasswdEntry {
  std::string name;
  std::string home;
};

base::Result<PasswdEntry> passwdEntry(UserId uid) {
  std::vector<char> buf(16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return base::fail(base::Error(base::errnoText(rc)));
  if (!found) return base::failf("no user with id {}", uid);
  return PasswdEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

}  // namespace

UserId currentUser() { return ::geteuid(); }

base::Result<std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  // No $HOME (a service account, a stripped environment): ask the password database.
  auto entry = TESS_TRY(passwdEntry(currentUser()));
  if (entry.home.empty()) return base::fail(base::Error("$HOME is not defined"));
  return entry.home;
}

std::string userName(UserId uid) {
  auto entry = passwdEntry(uid);
  if (!entry || entry->name.empty()) return fmt::format("uid {}", uid);
  return fmt::format("{} (uid {})", entry->name, uid);
}

}  // namespace tess::os
