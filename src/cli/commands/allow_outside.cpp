/*
 * Registers the --allow-outside flag and turns its paths, together with those listed in
 * TESS_ALLOW_OUTSIDE, into resolved real paths for the bundle's OutsideAllowed list; flag paths
 * come first, then the variable's paths in their written order.
 */
#include "cli/commands/allow_outside.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "os/environment.h"
#include "os/path_text.h"

namespace tess::cli {

void addAllowOutsideFlag(Command& cmd, std::vector<std::string>* paths) {
  cmd.flags()
      .stringListVar(paths, "allow-outside", 0, {},
                     fmt::format("send this `path` (and what lies below it) although it is outside the project "
                                 "directory, for this run only; repeatable. $TESS_ALLOW_OUTSIDE lists more, "
                                 "separated by \"{}\"",
                                 os::pathListSeparator()))
      .pathValue = true;
}

namespace {

std::string resolved(std::string path) {
  // Only "~" on its own or a leading "~/" is expanded, from HOME; "~user", or an unset or empty
  // HOME, leaves the text as given.
  if (path == "~" || path.starts_with("~/"))
    if (const char* home = std::getenv("HOME"); home && *home) path = home + path.substr(1);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(os::pathOf(path), ec);
  // If absolute() fails, the path is kept as written and is still passed to realPath.
  if (ec) abs = path;
  // "~/.ssh/" names the folder as "~/.ssh" does.
  if (abs.has_relative_path() && !abs.has_filename()) abs = abs.parent_path();
  return bundle::realPath(abs.string());
}

}  // namespace

bundle::OutsideAllowed outsideAllowed(const std::vector<std::string>& flagPaths) {
  bundle::OutsideAllowed allowed;
  // Empty flag values are dropped rather than resolved.
  for (const auto& p : flagPaths)
    if (!p.empty()) allowed.paths.push_back(resolved(p));
  if (const char* env = std::getenv("TESS_ALLOW_OUTSIDE"); env && *env) {
    std::string_view rest(env);
    while (!rest.empty()) {
      size_t colon = rest.find(os::pathListSeparator());
      std::string_view one = rest.substr(0, colon);
      if (!one.empty()) allowed.paths.push_back(resolved(std::string(one)));
      // Splits on the platform's list separator; empty pieces, as from a doubled or trailing
      // separator, are skipped.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return allowed;
}

}  // namespace tess::cli
