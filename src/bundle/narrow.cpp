/*
 * Narrows a loaded compose project either to one profile or to a list of service names. It first
 * checks the request against what the project declares, and on a miss it fails with the valid
 * choices listed. Either successful path ends by pruning unused top-level resources.
 */
#include "bundle/narrow.h"

#include "base/text_format.h"

namespace tess::bundle {

// std::set iterates in sorted order, so the text is stable: {"web", "db"} gives "db, web".
std::string listOf(const std::set<std::string>& names) {
  if (names.empty()) return "none";
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

base::Result<void> narrow(compose::Project& p, const std::string& profile, const std::vector<std::string>& services) {
  if (!profile.empty()) {
    std::set<std::string> declared;
    // Profiles are collected from both the active services and the disabled block, so a profile
    // counts as declared whichever block its services sit in.
    for (const compose::Node* block : {&p.services(), &p.disabled})
      for (const auto& e : block->entries)
        if (const compose::Node* pr = e.value.find("profiles"))
          for (const auto& i : pr->items) declared.insert(i.text);
    if (!declared.contains(profile))
      return base::failf("no service has the profile {}; the compose file defines {}", base::quote(profile),
                         listOf(declared));
    // With a profile given, the service list is ignored.
    compose::pruneUnused(p);
    return {};
  }
  // No profile and no names leaves the project untouched, without pruning.
  if (services.empty()) return {};
  auto all = p.serviceNames();
  std::set<std::string> known(all.begin(), all.end());
  std::vector<std::string> picked;
  std::set<std::string> seen;
  for (const auto& name : services) {
    if (!known.contains(name))
      return base::failf("no service named {}; the compose file defines {}", base::quote(name), listOf(known));
    // Repeated names are kept once, in first-seen order: ["web", "db", "web"] picks ["web", "db"].
    if (seen.insert(name).second) picked.push_back(name);
  }
  if (auto r = compose::selectServices(p, picked); !r) return base::fail(base::wrap(r.error(), "select services"));
  compose::pruneUnused(p);
  return {};
}

}  // namespace tess::bundle
