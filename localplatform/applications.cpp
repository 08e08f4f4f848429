/*
 * Reads the application list out of the state document for one user: the membership entries give
 * the user's organizations, and those decide which applications the user sees and which one a slug
 * resolves to. applicationRecord joins an application with the revisions filed under its slug and
 * organization to build the API answer. That answer has one entry per deployment, taken from that
 * deployment's newest revision.
 */
#include "localplatform/applications.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/text_format.h"
#include "localplatform/revisions.h"

namespace tess::localplatform {

// Collects the organization of every membership whose username matches. A duplicate membership
// yields a duplicate entry, and a missing "memberships" key yields an empty list.
std::vector<std::string> organizationsOf(const Json& doc, const std::string& username) {
  std::vector<std::string> out;
  for (auto& m : doc.value("memberships", Json::array()))
    if (m.value("username", "") == username) out.push_back(m.value("organization", ""));
  return out;
}

std::vector<const Json*> visibleApplications(const Json& doc, const std::string& username) {
  auto orgs = organizationsOf(doc, username);
  std::vector<const Json*> visible;
  // Iterated when the document has no "applications" key, so the result is then empty.
  static const Json none = Json::array();
  auto all = doc.find("applications");
  for (auto& a : all == doc.end() ? none : *all)
    if (std::find(orgs.begin(), orgs.end(), a.value("organization", "")) != orgs.end()) visible.push_back(&a);
  // Stable, so applications that share an organization and a slug keep the document's order.
  std::stable_sort(visible.begin(), visible.end(), [](const Json* a, const Json* b) {
    return std::pair(a->value("organization", ""), a->value("slug", "")) <
           std::pair(b->value("organization", ""), b->value("slug", ""));
  });
  return visible;
}

std::expected<Json, Refusal> lookupApplication(const Json& doc, const std::string& username,
                                               const std::string& slug, const std::string& org) {
  auto orgs = organizationsOf(doc, username);
  // An organization the user does not belong to is answered as not found, just like one that does
  // not exist.
  if (!org.empty() && std::find(orgs.begin(), orgs.end(), org) == orgs.end())
    return std::unexpected(Refusal{404, {{"error", fmt::format("organization {} not found", base::quote(org))}}});
  std::vector<Json> found;
  for (auto& a : doc.value("applications", Json::array())) {
    if (a.value("slug", "") != slug) continue;
    std::string o = a.value("organization", "");
    // Without an organization, any of the user's organizations matches. With one, only that
    // organization matches, and its membership was already checked above.
    if (org.empty() ? std::find(orgs.begin(), orgs.end(), o) != orgs.end() : o == org) found.push_back(a);
  }
  if (found.empty()) {
    std::string where = org.empty() ? "" : fmt::format(" in organization {}", base::quote(org));
    return std::unexpected(Refusal{404, {{"error", fmt::format("application {} not found{}", base::quote(slug), where)}}});
  }
  // For example, slug "web" present in the user's organizations "a" and "b", with no organization
  // given, yields 409 listing ["a", "b"] in document order.
  if (found.size() > 1) {
    Json names = Json::array();
    for (auto& a : found) names.push_back(a.value("organization", ""));
    return std::unexpected(Refusal{
        409, {{"error", fmt::format("application {} exists in more than one of your organizations:", base::quote(slug))},
              {"organizations", names}}});
  }
  return found.front();
}

std::string baseURLOf(const Request& req) {
  auto host = req.header("Host");
  return (req.tls ? "https://" : "http://") + (host && !host->empty() ? *host : std::string("127.0.0.1"));
}

// An empty name means the default deployment, "production".
std::string deploymentNameOrDefault(const std::string& name) { return name.empty() ? "production" : name; }

Json applicationRecord(const Json& doc, const Json& app, const std::string& baseURL, int64_t now) {
  std::string slug = app.value("slug", ""), org = app.value("organization", "");
  // Each deployment's newest revision, deployments in the order they first appeared.
  std::vector<std::string> order;
  // Holds pointers into the document's revisions. operator[] creates a null slot the first time a
  // deployment is seen, which is how new names are detected.
  std::map<std::string, const Json*> newest;
  const Json* current = nullptr;
  static const Json none = Json::object();
  auto revs = doc.find("revisions");
  for (auto& rev : (revs == doc.end() ? none : *revs)) {
    // Revisions are matched by both slug and organization, since the same slug may exist in
    // several organizations.
    if (rev.value("app", "") != slug || rev.value("org", "") != org) continue;
    std::string name = rev.value("deployment", "");
    auto& slot = newest[name];
    if (!slot) order.push_back(name);
    auto created = [](const Json* r) { return r->value("createdAt", int64_t{0}); };
    // Revisions are keyed by id, not kept in creation order: keep the newest.
    const Json* self = &rev;
    // With >=, the later-iterated revision wins a tie in createdAt. A missing createdAt counts as
    // 0.
    if (!slot || created(self) >= created(slot)) slot = self;
    // current is the newest revision across all deployments; it supplies currentSequence.
    if (!current || created(self) >= created(current)) current = self;
  }
  // Reorders the names by their newest revision's createdAt, oldest first, so the first-seen order
  // gathered above only survives where this comparison leaves it.
  std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    return newest[a]->value("createdAt", int64_t{0}) < newest[b]->value("createdAt", int64_t{0});
  });
  Json deployments = Json::array();
  const Json gates = app.value("deploymentProtection", Json::object());
  for (auto& name : order) {
    const Json& rev = *newest[name];
    std::string status = statusAt(rev["timeline"], now);
    // A deployment without a gate of its own uses the application's.
    Json gate{{"mode", "inherit"}, {"hasCredential", false}};
    // A per-deployment entry replaces the default as a whole. Fields missing inside it still
    // default to inherit and no credential.
    if (gates.is_object() && gates.contains(name))
      gate = Json{{"mode", gates[name].value("mode", "inherit")}, {"hasCredential", gates[name].value("hasCredential", false)}};
    deployments.push_back({{"id", rev.value("id", "")},
                           {"name", name},
                           {"status", status},
                           {"sequence", rev.value("sequence", int64_t{0})},
                           {"statusReason", rev.value("statusReason", "")},
                           {"running", status == "running"},
                           {"activatable", false},
                           {"protection", gate}});
  }
  Json out{{"slug", slug},
           {"name", app.value("name", slug)},
           {"organization", org},
           {"isolationLevel", app.value("isolationLevel", "")},
           {"url", fmt::format("{}/apps/{}", baseURL, slug)},
           {"deployments", deployments},
           {"protection", app.value("protection", Json{{"mode", "none"}, {"hasCredential", false}})}};
  // Left out entirely when the application has no revisions.
  if (current) out["currentSequence"] = current->value("sequence", int64_t{0});
  return out;
}

}  // namespace tess::localplatform
