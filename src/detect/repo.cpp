/*
 * Finds the repository around a directory by walking up to the nearest ".git" entry, then follows
 * that entry to the real git directory and reads its HEAD file. repoRoot and resolveGitDir are the
 * two steps; branch chains them, and appName and deployment turn their results into slugs. Every
 * path is made absolute and lexically cleaned first, so "." and relative inputs give the same
 * answers as absolute ones.
 */
#include "detect/repo.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "base/trim_space.h"
#include "detect/slug.h"
#include "os/file_status.h"
#include "os/path_text.h"

namespace tess::detect {

namespace fs = std::filesystem;

namespace {


// Lexical clean: "." and ".." resolved, no trailing separator; written with `/` on
// every system, as the rest of tess writes paths.
fs::path clean(const fs::path& p) {
  // Example: "a/b/../c/" normalizes to "a/c/" and the loop strips it to "a/c"; a lone "/" is kept.
  std::string s = p.lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? fs::path(".") : os::pathOf(s);
}

std::optional<fs::path> absoluteClean(const std::string& dir) {
  std::error_code ec;
  fs::path abs = fs::absolute(os::pathOf(dir.empty() ? "." : dir), ec);
  if (ec) return std::nullopt;
  return clean(abs);
}

}  // namespace

std::optional<std::string> repoRoot(const std::string& dir) {
  auto start = absoluteClean(dir);
  if (!start) return std::nullopt;
  for (fs::path d = *start;; d = d.parent_path()) {
    // Any ".git" entry counts here, a file as well as a directory, so linked worktrees and
    // submodules stop the walk at their own root.
    if (os::lstatPath((d / ".git").string())) return d.generic_string();
    // At the filesystem root parent_path() returns the path itself, which ends the walk.
    if (d.parent_path() == d) return std::nullopt;
  }
}

std::optional<std::string> resolveGitDir(const std::string& dotGit) {
  auto st = os::statPath(dotGit);
  if (!st) return std::nullopt;
  // A directory is returned as given, not cleaned.
  if (st->isDirectory()) return dotGit;
  std::ifstream in(os::pathOf(dotGit));
  if (!in) return std::nullopt;
  for (std::string line; std::getline(in, line);) {
    std::string_view t = base::trimSpace(line);
    if (!t.starts_with("gitdir:")) continue;
    std::string_view rest = base::trimSpace(t.substr(7));
    // Only the first "gitdir:" line counts; an empty value fails instead of reading on.
    if (rest.empty()) return std::nullopt;
    fs::path gitDir = os::pathOf(rest);
    // "/x" is taken as written on Windows too, where it names a folder of the current drive.
    if (gitDir.is_relative() && !gitDir.has_root_directory()) gitDir = os::pathOf(dotGit).parent_path() / gitDir;
    return clean(gitDir).generic_string();
  }
  return std::nullopt;
}

std::optional<std::string> branch(const std::string& dir) {
  auto root = repoRoot(dir);
  if (!root) return std::nullopt;
  auto gitDir = resolveGitDir((os::pathOf(*root) / ".git").string());
  if (!gitDir) return std::nullopt;
  std::ifstream in(os::pathOf(*gitDir) / "HEAD");
  if (!in) return std::nullopt;
  std::string head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::string_view h = base::trimSpace(head);
  constexpr std::string_view prefix = "ref: refs/heads/";
  // A detached head holds a bare hash and fails the prefix test; "ref: refs/heads/" with nothing
  // after it fails the size test.
  if (!h.starts_with(prefix) || h.size() == prefix.size()) return std::nullopt;
  return std::string(h.substr(prefix.size()));
}

std::string appName(const std::string& dir) {
  auto root = repoRoot(dir);
  // Making the path absolute first means "." yields the real directory name, not ".".
  auto abs = absoluteClean(root ? *root : dir);
  if (!abs) return "";
  return slugify(abs->filename().string());
}

std::string deployment(const std::string& dir) {
  auto name = branch(dir);
  return name ? slugify(*name) : "";
}

}  // namespace tess::detect
