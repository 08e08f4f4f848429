/*
 * Splits the services of a loaded project by profile. A service stays enabled when it lists no
 * profiles, when one of its profiles is active, or when "*" is active. Every other service is
 * moved into p.disabled under its own key. Profile names are checked even on services that are
 * enabled anyway.
 */
#include <regex>

#include "base/text_format.h"
#include "compose/loader.h"

namespace tess::compose {

base::Result<void> applyProfiles(Project& p, const std::vector<std::string>& active) {
  // The pattern needs at least two characters: a letter or digit, then one or more of letters,
  // digits, '_', '.' and '-'.
  static const std::regex profileRe("^[a-zA-Z0-9][a-zA-Z0-9_.-]+$");
  bool all = std::find(active.begin(), active.end(), "*") != active.end();
  Node& services = p.services();
  std::vector<Node::Entry> kept;
  for (auto& e : services.entries) {
    const Node* profiles = e.value.find("profiles");
    // A missing or empty profiles list means the service is always on.
    bool enabled = !profiles || profiles->items.empty() || all;
    if (profiles)
      for (const auto& pr : profiles->items) {
        // Validation runs before the active check, so an invalid name fails even when "*" is
        // active.
        if (!std::regex_match(pr.text, profileRe))
          return base::fail(errorAt(pr.mark, fmt::format("service {}: profile {} is not a valid name: use letters, "
                                                         "digits, '_', '.' and '-'",
                                                         base::quote(e.key), base::quote(pr.text))));
        if (std::find(active.begin(), active.end(), pr.text) != active.end()) enabled = true;
      }
    // Enabled entries keep their document order, because kept is appended in iteration order.
    if (enabled) kept.push_back(std::move(e));
    else p.disabled.set(e.key, std::move(e.value));
  }
  // Services are moved out of entries as the loop runs, and entries is then replaced wholesale by
  // the kept list.
  services.entries = std::move(kept);
  return {};
}

}  // namespace tess::compose
