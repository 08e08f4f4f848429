/*
 * Reports compose keys the platform does not act on, and strips the volume mounts it cannot keep.
 * droppedKeys parses a serialised document and checks each level against fixed key tables.
 * Top-level, service, healthcheck and x-tessary keys are checked against flat sets, and deploy is
 * checked recursively against deployTree through droppedBelow. dropUnnamedVolumes instead edits a
 * loaded Project in place, removing each mount other than a named volume and recording a reason.
 * droppedPlanLines turns the collected entries into the plan's text block.
 */
#include "bundle/dropped.h"

#include <algorithm>
#include <set>

#include "compose/yaml_reader.h"

namespace tess::bundle {
namespace {

// Allowed-key tables: a key missing from the table for its level is reported with an empty reason.
const std::set<std::string, std::less<>> kTopLevel = {"services", "version", "secrets", "configs", "volumes"};
const std::set<std::string, std::less<>> kService = {
    "image",   "build",    "command", "entrypoint", "healthcheck", "restart", "environment", "ports",
    "deploy",  "stop_grace_period", "stop_signal", "networks", "configs", "secrets", "volumes", "x-tessary"};
const std::set<std::string, std::less<>> kHealthcheck = {"test",         "interval",       "timeout", "retries",
                                                         "start_period", "start_interval", "disable"};
const std::set<std::string, std::less<>> kTessary = {"http",       "gate_exempt", "min_replicas", "max_replicas",
                                                     "min_cpus",   "max_cpus",    "min_memory",   "max_memory"};

// "name", and "networks" holding nothing but "default", are never reported.
bool neverReported(const std::string& key, const compose::Node& value) {
  // Applied to top-level and service keys. An empty networks mapping also passes, since all_of
  // over nothing is true; a networks sequence is not a mapping and falls through to the table
  // check.
  if (key == "name") return true;
  if (key != "networks" || !value.isMap()) return false;
  return std::all_of(value.entries.begin(), value.entries.end(), [](const auto& e) { return e.key == "default"; });
}

// Pointers into m.entries, valid while m is unchanged. Ordering by std::string comparison gives
// the byte order the reports use.
std::vector<const compose::Node::Entry*> sortedEntries(const compose::Node& m) {
  std::vector<const compose::Node::Entry*> es;
  for (const auto& e : m.entries) es.push_back(&e);
  std::sort(es.begin(), es.end(), [](auto* a, auto* b) { return a->key < b->key; });
  return es;
}

}  // namespace

const Tree& deployTree() {
  // Built once, on first call. A node with no children is a leaf, so a mapping below replicas,
  // cpus, memory or constraints has every key reported, while a scalar or sequence there reports
  // nothing.
  static const Tree t = [] {
    Tree leaf;
    Tree cpusMemory;
    cpusMemory.children = {{"cpus", leaf}, {"memory", leaf}};
    Tree resources;
    resources.children = {{"limits", cpusMemory}, {"reservations", cpusMemory}};
    Tree placement;
    placement.children = {{"constraints", leaf}};
    Tree deploy;
    deploy.children = {{"replicas", leaf}, {"placement", placement}, {"resources", resources}};
    return deploy;
  }();
  return t;
}

std::vector<Dropped> dropUnnamedVolumes(compose::Project& p) {
  // Static, so the reasons outlive the pointers taken to them below; each Dropped copies the text.
  static const std::string kTmpfs = "a tmpfs mount is not supported; the platform keeps only named volumes";
  static const std::string kAnonymous =
      "an anonymous volume has no name to mount again on the next deploy; declare it under the top-level volumes: "
      "block";
  static const std::string kBind = "a bind mount reaches the host's disk, and the platform keeps only named volumes";
  std::vector<Dropped> out;
  for (const auto& name : p.serviceNames()) {
    compose::Node* volumes = p.service(name)->find("volumes");
    if (!volumes || !volumes->isSeq()) continue;
    std::vector<compose::Node> kept;
    bool removed = false;
    for (const auto& m : volumes->items) {
      std::string type = m.str("type");
      const std::string* reason = nullptr;
      // Classification: tmpfs gets its own reason; a volume with no source is anonymous; any other
      // type, including bind or an empty type, gets the bind reason. Only a volume with a source
      // is kept.
      if (type == "tmpfs") reason = &kTmpfs;
      else if (type == "volume" && m.str("source").empty()) reason = &kAnonymous;
      else if (type != "volume") reason = &kBind;
      if (!reason) {
        kept.push_back(m);
        continue;
      }
      removed = true;
      // Reported under the mount's target, e.g. "volumes[/data]".
      out.push_back(Dropped{name, "volumes[" + m.str("target") + "]", *reason});
    }
    if (!removed) continue;
    // A service left with no mounts loses the volumes key rather than keeping an empty list; kept
    // mounts keep their order.
    if (kept.empty()) p.service(name)->erase("volumes");
    else volumes->items = std::move(kept);
  }
  return out;
}

std::vector<Dropped> droppedBelow(const std::string& service, const std::string& prefix, const compose::Node& value,
                                  const Tree& allowed) {
  std::vector<Dropped> out;
  // A scalar or sequence has no keys, so nothing below it can be reported.
  if (!value.isMap()) return out;
  // Recursion follows allowed: for deploy.resources.limits.pids it descends into resources and
  // limits, then reports pids, which limits does not list.
  for (const auto* e : sortedEntries(value)) {
    auto it = allowed.children.find(e->key);
    if (it == allowed.children.end()) {
      out.push_back(Dropped{service, prefix + e->key, ""});
      continue;
    }
    auto below = droppedBelow(service, prefix + e->key + ".", e->value, it->second);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

base::Result<std::vector<Dropped>> droppedKeys(const std::string& composeYAML) {
  auto doc = compose::readYAML(composeYAML, "compose document");
  // Parse errors are wrapped with "read compose document"; a document that is not a mapping yields
  // no entries.
  if (!doc) return base::fail(base::wrap(doc.error(), "read compose document"));
  std::vector<Dropped> out;
  if (!doc->isMap()) return out;
  for (const auto* e : sortedEntries(*doc))
    if (!kTopLevel.contains(e->key) && !neverReported(e->key, e->value)) out.push_back(Dropped{"", e->key, ""});
  const compose::Node* services = doc->find("services");
  if (!services || !services->isMap()) return out;
  // Services go in name order. For each: its own keys, then healthcheck and x-tessary keys, then
  // deploy. The output is therefore sorted within each group but not across groups (x-other
  // precedes healthcheck.foo).
  for (const auto* s : sortedEntries(*services)) {
    const compose::Node& svc = s->value;
    if (!svc.isMap()) continue;
    for (const auto* e : sortedEntries(svc))
      if (!kService.contains(e->key) && !neverReported(e->key, e->value)) out.push_back(Dropped{s->key, e->key, ""});
    // healthcheck and x-tessary are checked one level deep and only when they are mappings;
    // neverReported does not apply inside them.
    for (const auto& [section, table] : {std::pair{"healthcheck", &kHealthcheck}, std::pair{"x-tessary", &kTessary}}) {
      const compose::Node* v = svc.find(section);
      if (!v || !v->isMap()) continue;
      for (const auto* e : sortedEntries(*v))
        if (!table->contains(e->key)) out.push_back(Dropped{s->key, std::string(section) + "." + e->key, ""});
    }
    // deploy is passed in whatever its shape; droppedBelow returns nothing for a non-mapping such
    // as "deploy: 3".
    if (const compose::Node* d = svc.find("deploy")) {
      auto below = droppedBelow(s->key, "deploy.", *d, deployTree());
      out.insert(out.end(), below.begin(), below.end());
    }
  }
  return out;
}

}  // namespace tess::bundle

namespace tess::bundle {

std::vector<std::string> droppedPlanLines(const std::vector<Dropped>& dropped) {
  std::vector<std::string> out;
  if (dropped.empty()) return out;
  // Singular for one entry: 1 gives "1 key", 11 gives "11 keys".
  std::string count = dropped.size() == 1 ? "1 key" : fmt::format("{} keys", dropped.size());
  out.push_back(fmt::format("Dropped:      {} the platform does not act on", count));
  for (const auto& d : dropped) out.push_back("  " + d.string());
  return out;
}

}  // namespace tess::bundle
