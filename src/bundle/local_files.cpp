#include "bundle/local_files.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/text_format.h"
#include "bundle/configs.h"
#include "compose/paths.h"
#include "os/environment.h"
#include "os/path_text.h"

namespace tess::bundle {

namespace fs = std::filesystem;

std::string realPath(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(os::pathOf(path), ec);
  return ec ? compose::cleanPath(path) : real.generic_string();
}

bool within(const std::string& dir, const std::string& path) {
  if (path == dir) return true;
  std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  return path.starts_with(prefix);
}

bool OutsideAllowed::allows(const std::string& real) const {
  for (const auto& p : paths)
    if (within(p, real)) return true;
  return false;
}

namespace {

class Collector {
public:
  explicit Collector(const std::string& projectDir) : projectReal_(realPath(projectDir)) {}

  // Adds a path the project reads, once per key; one that does not exist is
  // reported by whatever reads it.
  void add(std::string kind, std::string name, std::string key, const compose::Node& value, const std::string& path) {
    std::error_code ec;
    if (!fs::exists(os::pathOf(path), ec) || !seen_.insert(key + "\n" + path).second) return;
    LocalFile f{std::move(kind), std::move(name), std::move(key), value.mark.where(), path, realPath(path), false};
    f.outside = !within(projectReal_, f.real);
    files.push_back(std::move(f));
  }

  std::vector<LocalFile> files;

private:
  std::string projectReal_;
  std::set<std::string> seen_;
};

// The file a secret's value is read from: none when an environment variable gives it
// or, for a mounted secret, when the platform supplies it.
const compose::Node* secretFile(const compose::Node* decl, bool mounted) {
  if (!decl || !decl->str("environment").empty() || (mounted && decl->flag("external"))) return nullptr;
  const compose::Node* file = decl->find("file");
  return file && !file->text.empty() ? file : nullptr;
}

}  // namespace

std::vector<LocalFile> localFiles(const compose::Project& p) {
  Collector c(p.workingDir);
  const std::string& dir = p.workingDir;
  std::set<std::string> built, mounted;
  for (const auto& name : p.serviceNames()) {
    const compose::Node& svc = *p.service(name);
    std::string at = "services." + name;
    if (const compose::Node* build = svc.find("build"); build && build->isMap()) {
      const compose::Node* context = build->find("context");
      std::string value = context ? context->text : "";
      if (!compose::isRemoteContext(value))
        c.add("build context", name, at + ".build.context", context ? *context : *build,
              compose::absolutePath(dir, value.empty() ? "." : value, nullptr));
      if (const compose::Node* extra = build->find("additional_contexts"); extra && extra->isMap()) {
        std::vector<const compose::Node::Entry*> entries;
        for (const auto& e : extra->entries) entries.push_back(&e);
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key < b->key; });
        for (const auto* e : entries)
          if (!compose::isReferenceValue(e->value.text))
            c.add("additional context", name + ":" + e->key, at + ".build.additional_contexts." + e->key, e->value,
                  compose::absolutePath(dir, e->value.text, nullptr));
      }
      if (const compose::Node* list = build->find("secrets"))
        for (const auto& i : list->items) built.insert(i.str("source"));
    }
    if (const compose::Node* files = svc.find("env_file"); files && files->isSeq())
      for (const auto& entry : files->items)
        c.add("env_file", name, at + ".env_file", entry, entry.isMap() ? entry.str("path") : entry.text);
    if (const compose::Node* list = svc.find("secrets"))
      for (const auto& i : list->items) mounted.insert(i.str("source"));
  }
  const compose::Node* secretBlock = p.block("secrets");
  for (const auto* ids : {&built, &mounted})
    for (const auto& id : *ids) {
      const compose::Node* decl = secretBlock ? secretBlock->find(id) : nullptr;
      if (const compose::Node* file = secretFile(decl, ids == &mounted))
        c.add("secret", id, "secrets." + id + ".file", *file, compose::absolutePath(dir, file->text, nullptr));
    }
  const compose::Node* configBlock = p.block("configs");
  for (const auto& id : mountedConfigNames(p)) {
    const compose::Node* decl = configBlock ? configBlock->find(id) : nullptr;
    if (!decl || decl->flag("external")) continue;
    if (const compose::Node* file = decl->find("file"); file && !file->text.empty())
      c.add("config", id, "configs." + id + ".file", *file, compose::absolutePath(dir, file->text, nullptr));
  }
  return std::move(c.files);
}

base::Result<void> refuseOutside(const std::string& projectDir, const std::vector<LocalFile>& files,
                                 const OutsideAllowed& allowed) {
  std::string lines;
  for (const auto& f : files) {
    if (!f.outside || allowed.allows(f.real)) continue;
    // As the compose file has it, as far as that is known after `~` and variables.
    std::string written = within(projectDir, f.path) ? displayPath(projectDir, f.path) : f.path;
    lines += fmt::format("\n  {} {}", f.key, base::quote(written));
    if (!f.where.empty()) lines += fmt::format(" ({})", f.where);
    if (f.real != f.path) lines += fmt::format(" is {}", f.real);
  }
  if (lines.empty()) return {};
  return base::failf(
      "refusing to upload from outside the project directory {}:{}\nCheck each one; to send it in this run, pass "
      "--allow-outside with its path (repeatable), or list the paths in $TESS_ALLOW_OUTSIDE, separated by \"{}\"",
      realPath(projectDir), lines, os::pathListSeparator());
}

}  // namespace tess::bundle
