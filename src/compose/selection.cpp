/*
 * Narrows a loaded project to chosen services, then drops top-level resources that no remaining
 * service refers to. selectServices first checks that each name is an enabled service. It then
 * trims depends_on and links of unselected targets, and fails when a kept service needs another
 * through volumes_from, network_mode, ipc or pid. Only after all checks pass does it move
 * unselected services into p.disabled. A failure can leave earlier services' depends_on and links
 * already trimmed. pruneUnused gathers the names the services still use and removes other entries
 * from networks, volumes, secrets, configs and models.
 */
#include <algorithm>
#include <set>

#include "base/text_format.h"
#include "compose/project.h"

namespace tess::compose {
namespace {

// The service named by "service:X" in network_mode, ipc or pid, or "".
std::string serviceRef(const Node& svc, const char* key) {
  std::string v = svc.str(key);
  // 8 is the length of "service:", so "service:db" yields "db".
  return v.starts_with("service:") ? v.substr(8) : "";
}

}  // namespace

base::Result<void> selectServices(Project& p, const std::vector<std::string>& names) {
  // A set drops duplicate names, so naming a service twice is harmless.
  std::set<std::string> keep(names.begin(), names.end());
  for (const auto& n : keep)
    if (!p.service(n)) return base::failf("no enabled service named {}", base::quote(n));
  Node& services = p.services();
  for (auto& e : services.entries) {
    if (!keep.contains(e.key)) continue;
    Node& svc = e.value;
    if (Node* d = svc.find("depends_on"); d && d->isMap()) {
      // Only the map form of depends_on is trimmed; a map left empty is erased rather than kept as
      // {}.
      std::erase_if(d->entries, [&](const Node::Entry& dep) { return !keep.contains(dep.key); });
      if (d->entries.empty()) svc.erase("depends_on");
    }
    if (Node* l = svc.find("links"); l && l->isSeq()) {
      // Links are "name" or "name:alias"; only the part before the colon is compared, so
      // "db:database" stays when db is kept.
      std::erase_if(l->items, [&](const Node& link) { return !keep.contains(link.text.substr(0, link.text.find(':'))); });
      if (l->items.empty()) svc.erase("links");
    }
    if (Node* vf = svc.find("volumes_from"); vf && vf->isSeq())
      for (const auto& v : vf->items) {
        // A "container:" source names a container rather than a project service, so there is
        // nothing to select.
        if (v.text.starts_with("container:")) continue;
        std::string other = v.text.substr(0, v.text.find(':'));
        if (!keep.contains(other))
          return base::failf("service {} takes volumes from {}, which is not selected: select it too",
                             base::quote(e.key), base::quote(other));
      }
    for (const char* k : {"network_mode", "ipc", "pid"}) {
      std::string other = serviceRef(svc, k);
      if (!other.empty() && !keep.contains(other))
        return base::failf("service {} uses {} of service {}, which is not selected: select it too",
                           base::quote(e.key), k, base::quote(other));
    }
  }
  // Rebuilding the list keeps selected services in their order and moves unselected ones into
  // disabled instead of copying them.
  std::vector<Node::Entry> remaining;
  for (auto& e : services.entries) {
    if (keep.contains(e.key)) remaining.push_back(std::move(e));
    else p.disabled.set(e.key, std::move(e.value));
  }
  services.entries = std::move(remaining);
  return {};
}

void pruneUnused(Project& p) {
  std::set<std::string> networks, volumes, secrets, configs, models;
  for (const auto& e : p.services().entries) {
    const Node& svc = e.value;
    // A non-empty networks map lists the networks used; with neither networks nor network_mode the
    // service joins the implicit "default" network.
    if (const Node* n = svc.find("networks"); n && n->isMap() && !n->entries.empty()) {
      for (const auto& k : n->keys()) networks.insert(k);
    } else if (svc.str("network_mode").empty()) {
      networks.insert("default");
    }
    if (const Node* v = svc.find("volumes"); v && v->isSeq())
      for (const auto& m : v->items)
        if (m.isMap() && m.str("type") == "volume" && !m.str("source").empty()) volumes.insert(m.str("source"));
    if (const Node* s = svc.find("secrets"); s && s->isSeq())
      for (const auto& i : s->items) secrets.insert(i.str("source"));
    // Secrets used only at build time also keep a top-level secret.
    if (const Node* b = svc.find("build"); b && b->isMap())
      if (const Node* s = b->find("secrets"); s && s->isSeq())
        for (const auto& i : s->items) secrets.insert(i.str("source"));
    if (const Node* c = svc.find("configs"); c && c->isSeq())
      for (const auto& i : c->items) configs.insert(i.str("source"));
    // A credential_spec that names a config keeps that config.
    if (const Node* cs = svc.find("credential_spec"); cs && cs->isMap() && !cs->str("config").empty())
      configs.insert(cs->str("config"));
    // models may be a map keyed by model name or a list of names.
    if (const Node* m = svc.find("models")) {
      if (m->isMap())
        for (const auto& k : m->keys()) models.insert(k);
      else
        for (const auto& i : m->items) models.insert(i.text);
    }
  }
  auto prune = [&](const char* key, const std::set<std::string>& used) {
    Node* b = p.block(key);
    if (!b) return;
    std::erase_if(b->entries, [&](const Node::Entry& e) { return !used.contains(e.key); });
    // A block left with no entries is removed from the model entirely.
    if (b->entries.empty()) p.model.erase(key);
  };
  prune("networks", networks);
  prune("volumes", volumes);
  prune("secrets", secrets);
  prune("configs", configs);
  prune("models", models);
}

}  // namespace tess::compose
