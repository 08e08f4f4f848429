/*
 * Checks a loaded project service by service and returns the first problem found, placed at the
 * offending node. A service needs image, build or provider. Every name it refers to must be a
 * known service or an entry of the matching top-level block: depends_on, links, volumes_from, the
 * service: forms of network_mode, ipc and pid, networks, named volumes, secrets and configs.
 * Optional depends_on entries on profile-disabled services are removed from the project, with a
 * warning. A depth-first walk over the remaining depends_on then rejects cycles.
 */
#include <functional>
#include <map>
#include <set>

#include "base/text_format.h"
#include "compose/loader.h"
#include "compose/runnable.h"

namespace tess::compose {
namespace {

// Prefixes the text with the quoted service name and attaches the node's source mark, so each
// message points at the exact entry.
base::Error at(const Node& n, const std::string& service, std::string_view text) {
  return errorAt(n.mark, fmt::format("service {}: {}", base::quote(service), text));
}

}  // namespace

base::Result<void> checkConsistency(Project& p) {
  Node& services = p.services();
  // A service disabled by its profiles is absent here, so `known` is false for it as well as for a
  // misspelled name.
  auto known = [&](const std::string& name) { return p.service(name) != nullptr; };
  // Picks the message by whether the name is in `p.disabled`: activate a profile in one case,
  // check the spelling in the other.
  auto disabledOrUnknown = [&](const std::string& name) {
    return p.disabled.find(name) ? fmt::format("service {} is disabled by its profiles: activate one of them, or "
                                               "remove the reference",
                                               base::quote(name))
                                 : fmt::format("there is no service {}: check the name", base::quote(name));
  };
  auto declared = [&](const char* block, const std::string& name) {
    const Node* b = p.block(block);
    return b && b->find(name);
  };

  for (auto& e : services.entries) {
    const std::string& name = e.key;
    Node& svc = e.value;
    // A provider: entry also counts as something to run, though the message names only image and
    // build.
    if (!svc.has("image") && !svc.has("build") && !svc.has("provider"))
      return base::fail(at(svc, name, "has neither image: nor build: — give it an image to run or a build: section"));
    TESS_TRY_VOID(checkRunnable(name, svc));

    // Entries kept are moved into `keep`, which then replaces the map, so dropped dependencies
    // disappear from the project and from the cycle walk below.
    if (Node* d = svc.find("depends_on"); d && d->isMap()) {
      std::vector<Node::Entry> keep;
      for (auto& dep : d->entries) {
        if (!known(dep.key)) {
          // Optional only in the long form with required: explicitly false. For example, `db:
          // {required: false}` with db disabled is dropped with a warning; the same entry naming a
          // service that does not exist is still an error.
          bool optional = dep.value.isMap() && dep.value.has("required") && !dep.value.flag("required");
          if (optional && p.disabled.find(dep.key)) {
            p.warnings.push_back(fmt::format("service {} depends on {}, which is disabled by its profiles: "
                                             "the optional dependency is dropped",
                                             base::quote(name), base::quote(dep.key)));
            continue;
          }
          return base::fail(at(dep.value, name, "depends_on: " + disabledOrUnknown(dep.key)));
        }
        keep.push_back(std::move(dep));
      }
      d->entries = std::move(keep);
    }
    if (const Node* l = svc.find("links"))
      for (const auto& link : l->items) {
        // "db:alias" yields "db"; without a colon, find returns npos and the whole text is the
        // service name.
        std::string other = link.text.substr(0, link.text.find(':'));
        if (!known(other)) return base::fail(at(link, name, "links: " + disabledOrUnknown(other)));
      }
    if (const Node* vf = svc.find("volumes_from"))
      for (const auto& v : vf->items) {
        // container: names a container rather than a service, so it is not checked.
        if (v.text.starts_with("container:")) continue;
        std::string other = v.text.substr(0, v.text.find(':'));
        if (!known(other)) return base::fail(at(v, name, "volumes_from: " + disabledOrUnknown(other)));
      }
    for (const char* k : {"network_mode", "ipc", "pid"}) {
      const Node* n = svc.find(k);
      // `substr(8)` drops the eight characters of "service:", so "service:web" checks "web".
      if (n && n->text.starts_with("service:") && !known(n->text.substr(8)))
        return base::fail(at(*n, name, std::string(k) + ": " + disabledOrUnknown(n->text.substr(8))));
    }
    const Node* nets = svc.find("networks");
    // Only a non-empty map of networks conflicts with network_mode; a list form is skipped here
    // and by the declaration check below.
    if (nets && nets->isMap() && !nets->entries.empty() && svc.has("network_mode"))
      return base::fail(at(*nets, name, "sets both network_mode and networks: keep one"));
    // "default" needs no top-level declaration.
    if (nets && nets->isMap())
      for (const auto& n : nets->entries)
        if (n.key != "default" && !declared("networks", n.key))
          return base::fail(at(n.value, name, fmt::format("uses network {}, which the top-level networks: block does "
                                                          "not declare: declare it there",
                                                          base::quote(n.key))));
    if (const Node* v = svc.find("volumes"))
      for (const auto& m : v->items)
        if (m.str("type") == "volume" && !m.str("source").empty() && !declared("volumes", m.str("source")))
          return base::fail(at(m, name, fmt::format("mounts volume {}, which the top-level volumes: block does not "
                                                    "declare: declare it there, or write a path starting with ./ "
                                                    "for a bind mount",
                                                    base::quote(m.str("source")))));
    auto checkRefs = [&](const Node* list, const char* block, const char* what) -> base::Result<void> {
      if (!list) return {};
      for (const auto& i : list->items)
        if (!declared(block, i.str("source")))
          return base::fail(at(i, name, fmt::format("uses {} {}, which the top-level {}: block does not declare: "
                                                    "declare it there",
                                                    what, base::quote(i.str("source")), block)));
      return {};
    };
    TESS_TRY_VOID(checkRefs(svc.find("secrets"), "secrets", "secret"));
    TESS_TRY_VOID(checkRefs(svc.find("configs"), "configs", "config"));
    // Build-time secrets are checked against the same top-level secrets block.
    if (const Node* b = svc.find("build"); b && b->isMap()) TESS_TRY_VOID(checkRefs(b->find("secrets"), "secrets", "secret"));
    if (const Node* cn = svc.find("container_name"); cn) {
      const Node* scale = svc.find("scale");
      // A scale that is not an integer counts as 0, so it never triggers this error.
      if (scale && scale->asInt().value_or(0) > 1)
        return base::fail(at(*cn, name, "sets container_name and a scale above 1: one name cannot fit several "
                                        "containers; remove one of them"));
    }
  }

  // depends_on cycles.
  std::map<std::string, int> state;  // 1 visiting, 2 done
  // `path` is the current walk's stack, so a cycle can be printed from the dependency's first
  // place on it; `state[]` creates missing keys as 0, meaning unvisited.
  std::vector<std::string> path;
  std::function<base::Result<void>(const std::string&)> visit = [&](const std::string& s) -> base::Result<void> {
    state[s] = 1;
    path.push_back(s);
    // Every depends_on key left at this point passed `known` above, so `p.service` finds each
    // visited service.
    if (const Node* d = p.service(s)->find("depends_on"))
      for (const auto& dep : d->entries) {
        // A state of 1 means the dependency is still on the stack. Example: a→b→c→a gives path [a,
        // b, c], and the message reads "a -> b -> c -> a".
        if (state[dep.key] == 1) {
          std::string cycle;
          auto it = std::find(path.begin(), path.end(), dep.key);
          for (; it != path.end(); ++it) cycle += *it + " -> ";
          return base::fail(at(dep.value, s, fmt::format("depends_on forms a cycle: {}{}: remove one of the "
                                                         "dependencies",
                                                         cycle, dep.key)));
        }
        if (state[dep.key] == 0) TESS_TRY_VOID(visit(dep.key));
      }
    path.pop_back();
    state[s] = 2;
    return {};
  };
  // Starting from each unvisited name covers services no one depends on; done services are
  // skipped, so each is walked once.
  for (const auto& n : p.serviceNames())
    if (state[n] == 0) TESS_TRY_VOID(visit(n));
  return {};
}

}  // namespace tess::compose
