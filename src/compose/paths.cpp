/*
 * Converts the local paths of one normalised compose tree into absolute, lexically cleaned paths,
 * and back into paths relative to the project directory. Both resolvePaths and relativePaths go
 * through forEachPath, so they rewrite exactly the same set of scalars: build contexts that are
 * not remote, additional contexts that are not references, env and label files, bind sources, and
 * top-level secret and config files. Scalars marked pending are left untouched by both.
 */
#include "compose/paths.h"
#include "os/path_text.h"

#include <filesystem>

namespace tess::compose {

// Written with `/` on every system (the generic form), so the uploaded document is the
// same from Windows as from Linux.
std::string cleanPath(const std::string& path) {
  // lexically_normal collapses "." and ".." without touching the disk, and generic_string writes
  // '/' as the separator on every system.
  std::string s = os::pathOf(path).lexically_normal().generic_string();
  // A trailing slash is dropped, except on "/" itself (size 1) and on a drive root such as "C:/".
  // For example, "a/b/" becomes "a/b".
  if (s.size() > 1 && s.back() == '/' && !s.ends_with(":/")) s.pop_back();
  // An empty result, such as from an empty input, is written as "." so that callers always get a
  // usable path.
  return s.empty() ? "." : s;
}

std::string absolutePath(const std::string& base, const std::string& path, const Lookup& env) {
  std::string p = path;
  // Only "~" and "~/..." are expanded; "~user" stays as written. An unset or empty HOME leaves the
  // tilde in place, and the path is then joined to base as a relative one. For example, with
  // HOME=/h, "~/x" becomes "/h/x".
  if (p == "~" || p.starts_with("~/")) {
    auto home = env ? env("HOME") : std::nullopt;
    if (home && !home->empty()) p = *home + p.substr(1);
  }
  // The leading '/' test counts a path rooted at '/' as absolute, even on a system whose
  // is_absolute also wants a drive name. For example, base "/p" and "a/../b" give "/p/a/../b",
  // which is cleaned to "/p/b".
  if (!p.starts_with("/") && !os::pathOf(p).is_absolute()) p = base + "/" + p;
  return cleanPath(p);
}

bool isRemoteContext(std::string_view s) {
  // "://" may appear anywhere in the text, so any URL scheme counts as remote.
  return s.find("://") != std::string_view::npos || s.starts_with("git@") || s.starts_with("github.com/");
}

bool isReferenceValue(std::string_view s) {
  // URLs and "service:" names are references. Every other value is treated as a directory and
  // resolved.
  return s.find("://") != std::string_view::npos || s.starts_with("service:");
}

namespace {

// Calls fn on every scalar that names a local path: build contexts (not remote
// ones), additional contexts (not references), env files, label files, bind sources
// and top-level secret and config files.
template <class Fn>
void forEachPath(Node& root, const Fn& fn) {
  auto each = [&fn](Node* n) {
    // Absent and non-scalar nodes are skipped here, so callers can pass the result of find()
    // directly.
    if (n && n->isScalar() && !n->pending) fn(*n);
  };
  if (Node* services = root.find("services"); services && services->isMap()) {
    for (auto& e : services->entries) {
      Node& svc = e.value;
      if (Node* b = svc.find("build"); b && b->isMap()) {
        // A remote context is kept exactly as written.
        if (Node* c = b->find("context"); c && c->isScalar() && !isRemoteContext(c->text)) each(c);
        if (Node* a = b->find("additional_contexts"); a && a->isMap())
          for (auto& ac : a->entries)
            if (ac.value.isScalar() && !isReferenceValue(ac.value.text)) each(&ac.value);
      }
      if (Node* ef = svc.find("env_file"); ef && ef->isSeq())
        for (auto& i : ef->items) each(i.find("path"));
      if (Node* lf = svc.find("label_file"); lf && lf->isSeq())
        for (auto& i : lf->items) each(&i);
      if (Node* v = svc.find("volumes"); v && v->isSeq())
        for (auto& m : v->items)
          if (m.isMap() && m.str("type") == "bind") each(m.find("source"));
    }
  }
  // Top-level secrets and configs that come from a file have that path resolved. Entries using
  // environment or content have no file key and are skipped.
  for (const char* block : {"secrets", "configs"})
    if (Node* b = root.find(block); b && b->isMap())
      for (auto& e : b->entries) each(e.value.find("file"));
}

}  // namespace

void resolvePaths(Node& root, const std::string& base, const Lookup& env) {
  // Each path is rewritten in place, joined to base when relative.
  forEachPath(root, [&](Node& n) { n.text = absolutePath(base, n.text, env); });
}

void relativePaths(Node& root, const std::string& projectDir) {
  // The trailing '/' makes the match stop at a directory boundary. With projectDir "/p", "/p/a/b"
  // becomes "a/b", "/p" becomes ".", and "/pq/x" is left unchanged.
  const std::string prefix = projectDir.ends_with('/') ? projectDir : projectDir + "/";
  forEachPath(root, [&](Node& n) {
    if (n.text == projectDir) n.text = ".";
    else if (n.text.starts_with(prefix)) n.text = n.text.substr(prefix.size());
  });
}

}  // namespace tess::compose
