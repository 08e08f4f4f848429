/*
 * Resolves compose `include`. Each entry names one or more files, which a sub-loader reads and
 * prepares; its lookup falls back to the entry's env files. The files are then resolved
 * recursively for extends and nested includes, merged into one tree and copied block by block into
 * the including root. A chain of including paths, pushed on entry and popped on success, refuses
 * cycles. A conflicting service keeps the local definition with a warning, a conflict in any other
 * block is refused, and identical entries are skipped.
 */
#include <algorithm>
#include <filesystem>

#include "os/regular_file.h"
#include "base/text_format.h"
#include "compose/dotenv.h"
#include "compose/file_loader.h"
#include "compose/merge.h"
#include "compose/normalize.h"
#include "compose/paths.h"
#include "os/path_text.h"

namespace tess::compose {
namespace {

// Accepts either one scalar or a sequence and keeps only its scalar items; any other shape gives
// an empty list.
std::vector<std::string> stringList(const Node& n) {
  std::vector<std::string> out;
  if (n.isScalar()) out.push_back(n.text);
  for (const auto& i : n.items)
    if (i.isScalar()) out.push_back(i.text);
  return out;
}

const Node::Entry* entryOf(const Node& m, std::string_view key) {
  for (const auto& e : m.entries)
    if (e.key == key) return &e;
  return nullptr;
}

}  // namespace

base::Result<void> FileLoader::resolveIncludes(Node& root, const std::string& path, const std::string& projectDir,
                                               std::vector<std::string>& chain) {
  Node* inc = root.find("include");
  if (!inc) return {};
  // Taken out and erased first, so root loses include even when the block is null.
  Node includes = std::move(*inc);
  root.erase("include");
  if (includes.isNull()) return {};
  TESS_TRY_VOID(raisePending(includes));
  chain.push_back(path);

  for (const auto& item : includes.items) {
    std::vector<std::string> paths;
    std::string projectDirectory;
    std::vector<std::string> envFiles;
    if (item.isScalar()) {
      paths.push_back(item.text);
    } else if (item.isMap()) {
      for (const auto& e : item.entries)
        if (e.key != "path" && e.key != "project_directory" && e.key != "env_file")
          return base::fail(errorAt(e.keyMark, fmt::format("include: unknown key {}: an include takes path, "
                                                           "project_directory and env_file",
                                                           base::quote(e.key))));
      if (const Node* p = item.find("path")) paths = stringList(*p);
      projectDirectory = item.str("project_directory");
      if (const Node* ef = item.find("env_file")) envFiles = stringList(*ef);
    } else {
      return base::fail(errorAt(item.mark, "include: each entry must be a path or a mapping with path:"));
    }
    if (paths.empty()) return base::fail(errorAt(item.mark, "include: the entry names no path"));
    for (auto& p : paths) p = absolutePath(projectDir, p, lookup);
    // Paths and the project directory resolve against projectDir; without project_directory, the
    // first path's directory becomes the base for the included files.
    std::string dir = projectDirectory.empty() ? os::pathOf(paths[0]).parent_path().generic_string()
                                               : absolutePath(projectDir, projectDirectory, lookup);
    for (const auto& p : paths)
      if (std::find(chain.begin(), chain.end(), p) != chain.end())
        return base::fail(errorAt(item.mark, fmt::format("include: {} includes itself: break the cycle", displayName(p))));

    // An include's env files only supply defaults: the process environment wins.
    std::map<std::string, std::string, std::less<>> defaults;
    for (const auto& f : envFiles) {
      std::string abs = absolutePath(projectDir, f, lookup);
      auto text = os::readRegularFile(abs, kEnvFileLimit);
      if (!text) return base::fail(errorAt(item.mark, fmt::format("include env_file: {}", text.error().text())));
      auto entries = parseDotenv(*text, displayName(abs), lookup);
      if (!entries) return base::fail(entries.error());
      // Keys parsed without a value add no default; a later env file overrides an earlier one for
      // the same key.
      for (auto& e : *entries)
        if (e.value) defaults[e.key] = *e.value;
    }
    FileLoader sub;
    sub.ctx = ctx;
    sub.unset = unset;
    sub.warnings = warnings;
    sub.workingDir = workingDir;
    Lookup outer = lookup;
    // Captured by value, so the lookup outlives this iteration; e.g. VAR set both in the
    // environment and in an env file takes the environment's value.
    sub.lookup = [outer, defaults](std::string_view k) -> std::optional<std::string> {
      if (auto v = outer(k)) return v;
      if (auto it = defaults.find(k); it != defaults.end()) return it->second;
      return std::nullopt;
    };

    // Several paths merge in order, each later file onto the earlier result by mergeFiles.
    Node merged;
    bool first = true;
    for (const auto& p : paths) {
      auto read = sub.read(p);
      if (!read) return base::fail(base::wrap(read.error(), errorAt(item.mark, "include").text()));
      Node r = std::move(*read);
      TESS_TRY_VOID(sub.prepare(r, dir));
      TESS_TRY_VOID(sub.resolveExtends(r, p, dir));
      // The shared chain still holds the including path, so a nested include of it is caught as a
      // cycle.
      TESS_TRY_VOID(sub.resolveIncludes(r, p, dir, chain));
      if (first) merged = std::move(r);
      else mergeFiles(merged, r);
      first = false;
    }
    consumeTags(merged);
    fillBuildContext(merged, dir);

    // Only these top-level blocks are copied into root; other keys of the included files are
    // dropped.
    for (const char* block : {"services", "networks", "volumes", "secrets", "configs", "models"}) {
      const Node* from = merged.find(block);
      if (!from || !from->isMap()) continue;
      Node* to = root.find(block);
      if (!to || !to->isMap()) to = &root.set(block, Node::mapping(from->mark));
      for (const auto& e : from->entries) {
        if (const Node::Entry* local = entryOf(*to, e.key)) {
          // An identical entry on both sides is skipped silently; only a differing one is a
          // conflict.
          if (local->value.sameAs(e.value)) continue;
          if (std::string_view(block) == "services") {
            // As Compose does: the including file's own definition stands.
            if (warnings)
              warnings->push_back(fmt::format("service {} is defined in {} and in the included {}: the local "
                                              "definition is used",
                                              base::quote(e.key), local->keyMark.where(), e.keyMark.where()));
            continue;
          }
          // The block name minus its last letter names the kind in the message, e.g. "volumes"
          // gives "volume".
          return base::fail(errorAt(local->value.mark, fmt::format("{} {} is defined here and differently in the "
                                                                   "included {}: rename one of them",
                                                                   std::string(block).substr(0, std::string(block).size() - 1),
                                                                   base::quote(e.key), e.value.mark.where())));
        }
        // New entries are appended after root's own, in the included file's order.
        to->entries.push_back(e);
      }
    }
  }
  chain.pop_back();
  return {};
}

}  // namespace tess::compose
