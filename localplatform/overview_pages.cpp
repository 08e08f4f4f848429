// The pages of what the account holds: the tree of organizations, applications and
// deployments; one application; a build failure; an organization's billing.
#include <fmt/format.h>

#include <algorithm>

#include "localplatform/applications.h"
#include "localplatform/credit.h"
#include "localplatform/deployment_services.h"
#include "localplatform/page_html.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

// The state's revisions, without copying them.
const Json& revisionsIn(const Json& doc) {
  // Returns a reference to a static empty object when "revisions" is absent, so callers can
  // iterate in every case without copying.
  static const Json none = Json::object();
  auto it = doc.find("revisions");
  return it == doc.end() ? none : *it;
}

std::string statusSpan(const std::string& status) {
  // The status goes into the class name URL-escaped and into the text HTML-escaped.
  return fmt::format("<span class=\"status {0}\">{1}</span>", urlEscape(status), htmlEscape(status));
}

// Links to the deployment page by revision id and shows the sequence, as in "#3".
std::string revisionLink(const std::string& app, const Json& rev) {
  return fmt::format("<a href=\"/apps/{}/deployments/{}\">#{}</a>", urlEscape(app), urlEscape(rev.value("id", "")),
                     rev.value("sequence", int64_t{0}));
}

std::string gateText(const Json& protection) {
  // "none" both when mode is absent and when it is empty.
  std::string mode = protection.value("mode", "none");
  return mode.empty() ? "none" : mode;
}

void showTree(State& s, Request& req, Reply& rep) {
  // The whole page is built inside one read, so it reflects a single state.
  std::string body = s.read([&](const Json& doc) {
    int64_t now = wallMs();
    auto orgs = organizationsOf(doc, req.username);
    auto apps = visibleApplications(doc, req.username);
    // A user in no organization gets only this note, with no tables.
    if (orgs.empty()) return std::string("<p class=\"muted\">You belong to no organization yet.</p>");
    std::string html;
    for (auto& org : orgs) {
      html += fmt::format("<h2>{}</h2>\n<p class=\"muted\"><a href=\"/billing/{}\">Billing</a></p>\n", htmlEscape(org),
                          urlEscape(org));
      std::string rows;
      // Every visible application is checked against each organization, so each lands under its
      // own organization only.
      for (const Json* app : apps) {
        if (app->value("organization", "") != org) continue;
        Json rec = applicationRecord(doc, *app, baseURLOf(req), now);
        std::string deployments;
        for (auto& d : rec["deployments"])
          deployments += fmt::format("{} {} (<a href=\"/apps/{}/deployments/{}\">#{}</a>)<br>",
                                     htmlEscape(d.value("name", "")), statusSpan(d.value("status", "")),
                                     urlEscape(rec.value("slug", "")), urlEscape(d.value("id", "")),
                                     d.value("sequence", int64_t{0}));
        // The link carries org, so the same slug in two organizations opens the right one.
        rows += fmt::format("<tr><td><a href=\"/apps/{0}?org={1}\">{2}</a></td><td>{3}</td></tr>\n",
                            urlEscape(rec.value("slug", "")), urlEscape(org), htmlEscape(rec.value("slug", "")),
                            deployments.empty() ? "<span class=\"muted\">none yet</span>" : deployments);
      }
      html += rows.empty() ? "<p class=\"muted\">No applications.</p>\n"
                           : "<table><tr><th>Application</th><th>Deployments</th></tr>\n" + rows + "</table>\n";
    }
    return html;
  });
  sendPage(rep, 200, "Applications", body);
}

// Endpoints a revision published, as far as its timeline has come.
Json endpointsOf(const Json& rev, int64_t now) {
  Json out = Json::array();
  for (auto& e : rev.value("timeline", Json::array())) {
    if (e.value("at", int64_t{0}) > now) break;
    // Each later endpoints frame replaces out, so the last list published up to now wins, and the
    // result is an empty array if there is none.
    if (e["frame"].contains("endpoints")) out = e["frame"]["endpoints"];
  }
  return out;
}

void showApplication(State& s, Request& req, Reply& rep) {
  const std::string& slug = req.params.at("app");
  std::string org = req.queryValue("org").value_or("");
  int status = 200;
  std::string body = s.read([&](const Json& doc) -> std::string {
    auto app = lookupApplication(doc, req.username, slug, org);
    if (!app) {
      // The page takes the lookup error's HTTP status, and the text from its "error" field or a
      // fallback.
      status = app.error().status;
      return fmt::format("<p>{}</p>", htmlEscape(app.error().body.value("error", "no such application")));
    }
    int64_t now = wallMs();
    std::string appOrg = app->value("organization", "");
    Json rec = applicationRecord(doc, *app, baseURLOf(req), now);
    std::string html = fmt::format(
        "<p>In organization <strong>{}</strong> (<a href=\"/billing/{}\">billing</a>). Default access gate: "
        "<strong>{}</strong>.</p>\n",
        htmlEscape(appOrg), urlEscape(appOrg), htmlEscape(gateText(rec.value("protection", Json::object()))));

    html += "<h2>Deployments</h2>\n";
    std::string rows;
    for (auto& d : rec["deployments"]) {
      std::string gate = gateText(d["protection"]);
      rows += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", htmlEscape(d.value("name", "")),
                          statusSpan(d.value("status", "")), revisionLink(slug, d), htmlEscape(gate));
    }
    html += rows.empty() ? "<p class=\"muted\">Nothing deployed yet.</p>\n"
                         : "<table><tr><th>Name</th><th>Status</th><th>Revision</th><th>Access gate</th></tr>\n" + rows +
                               "</table>\n";

    std::vector<const Json*> revisions;
    // Filtered by both slug and organization, since the same slug can exist in another
    // organization.
    for (auto& r : revisionsIn(doc))
      if (r.value("app", "") == slug && r.value("org", "") == appOrg) revisions.push_back(&r);
    // Newest first by createdAt; a missing createdAt counts as 0 and sorts last.
    std::sort(revisions.begin(), revisions.end(), [](const Json* a, const Json* b) {
      return a->value("createdAt", int64_t{0}) > b->value("createdAt", int64_t{0});
    });
    html += "<h2>Revisions</h2>\n";
    std::string revRows, endpointRows;
    for (const Json* r : revisions) {
      revRows += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td class=\"muted\">{}</td></tr>\n",
                             revisionLink(slug, *r), htmlEscape(r->value("deployment", "")),
                             statusSpan(statusAt((*r)["timeline"], now)), htmlEscape(r->value("statusReason", "")));
      // Endpoints are listed only for revisions running now.
      if (statusAt((*r)["timeline"], now) != "running") continue;
      for (auto& ep : endpointsOf(*r, now))
        endpointRows += fmt::format("<li>{} {}: <a href=\"{}\">{}</a></li>\n", htmlEscape(r->value("deployment", "")),
                                    htmlEscape(ep.value("service", "")), htmlEscape(ep.value("url", "")),
                                    htmlEscape(ep.value("url", "")));
    }
    html += revRows.empty() ? "<p class=\"muted\">None.</p>\n"
                            : "<table><tr><th>Revision</th><th>Deployment</th><th>Status</th><th>Reason</th></tr>\n" +
                                  revRows + "</table>\n";
    html += "<h2>Endpoints</h2>\n";
    html += endpointRows.empty() ? "<p class=\"muted\">No running endpoints.</p>\n" : "<ul>\n" + endpointRows + "</ul>\n";

    html += "<h2>Managed services</h2>\n";
    std::string services;
    auto managed = doc.value("managedServices", Json::object()).value("services", Json::array());
    for (auto& svc : managed) {
      // Managed services are listed per organization, not per application; retired ones are
      // hidden.
      if (svc.value("organization", "") != appOrg || svc.contains("retiredAt")) continue;
      services += fmt::format("<li>{} <span class=\"muted\">{}</span></li>\n", htmlEscape(svc.value("slug", "")),
                              htmlEscape(svc.value("engine", "")));
    }
    html += services.empty() ? "<p class=\"muted\">None in this organization.</p>\n" : "<ul>\n" + services + "</ul>\n";
    return html;
  });
  sendPage(rep, status, status == 200 ? slug : "Not found", body);
}

void showFailure(State& s, Request& req, Reply& rep) {
  const std::string& reference = req.params.at("reference");
  std::string body = s.read([&](const Json& doc) -> std::string {
    auto orgs = organizationsOf(doc, req.username);
    int64_t now = wallMs();
    for (auto& r : revisionsIn(doc)) {
      // Only revisions in the user's organizations are searched, so a reference from elsewhere
      // gets the same 404 as an unknown one.
      if (std::find(orgs.begin(), orgs.end(), r.value("org", "")) == orgs.end()) continue;
      std::string failedService;
      bool found = false;
      std::string lines;
      for (auto& e : r.value("timeline", Json::array())) {
        if (e.value("at", int64_t{0}) > now) break;
        const Json& f = e["frame"];
        // The build output shows lines from every service of the revision up to now.
        if (f.contains("line"))
          lines += htmlEscape(f.value("service", "") + " | " + f.value("line", "")) + "\n";
        if (f.contains("failure") && f["failure"].value("reference", "") == reference) found = true;
      }
      // The first revision whose failure frame has the reference wins.
      if (!found) continue;
      std::string app = r.value("app", "");
      return fmt::format(
          "<p>Revision {} of <a href=\"/apps/{}\">{}</a> (deployment {}): {}.</p>\n<h2>Build output</h2>\n<pre>{}</pre>\n",
          revisionLink(app, r), urlEscape(app), htmlEscape(app), htmlEscape(r.value("deployment", "")),
          htmlEscape(r.value("statusReason", "")), lines);
    }
    // An empty body stands for "not found", since a found page is never empty.
    return "";
  });
  if (body.empty())
    return sendPage(rep, 404, "Failure not found",
                    fmt::format("<p>No failure {} in your organizations.</p>", htmlEscape(reference)));
  sendPage(rep, 200, "Failure " + reference, body);
}

void showBilling(State& s, Request& req, Reply& rep) {
  const std::string& org = req.params.at("org");
  // A non-member gets the same 404 as for an organization that does not exist.
  bool member = s.read([&](const Json& doc) { return !roleIn(doc, req.username, org).empty(); });
  if (!member)
    return sendPage(rep, 404, "Not found", fmt::format("<p>Organization {} not found.</p>", htmlEscape(org)));
  Json credit = s.read([&](const Json& doc) { return creditOf(doc, org); });
  int64_t balance = credit.value("balanceCents", int64_t{0});
  int64_t hourly = credit.value("hourlyCents", int64_t{0});
  auto money = [](int64_t cents) {
    // -1234 cents gives "−$12.34" with a U+2212 minus; 5 gives "$0.05".
    return fmt::format("{}${}.{:02}", cents < 0 ? "\u2212" : "", std::abs(cents) / 100, std::abs(cents) % 100);
  };
  // Whole hours left: a balance of 1000 at 300 an hour gives "3 hours". "no spending" wins over
  // "used up" when both apply.
  std::string runway = hourly <= 0 ? "no spending" : balance <= 0 ? "used up" : fmt::format("{} hours", balance / hourly);
  std::string body = fmt::format(
      "<table><tr><th>Balance</th><td>{}</td></tr><tr><th>Burn</th><td>{} an hour</td></tr>"
      "<tr><th>Runway</th><td>{}</td></tr></table>\n{}"
      "<h2>Top up</h2>\n<p>tessary-local takes no payments: tests set an organization's balance with "
      "<code>PATCH /_admin/credit/{}</code>.</p>\n",
      money(balance), money(hourly), htmlEscape(runway),
      credit.value("warning", "").empty() ? "" : "<p>" + htmlEscape(credit.value("warning", "")) + "</p>\n",
      htmlEscape(org));
  sendPage(rep, 200, "Billing of " + org, body);
}

}  // namespace

void registerOverviewPages(Router& r, State& s) {
  // All four pages are registered with Access::Page.
  r.add("GET", "/", [&s](Request& q, Reply& p) { showTree(s, q, p); }, Access::Page);
  r.add("GET", "/apps/{app}", [&s](Request& q, Reply& p) { showApplication(s, q, p); }, Access::Page);
  r.add("GET", "/failures/{reference}", [&s](Request& q, Reply& p) { showFailure(s, q, p); }, Access::Page);
  r.add("GET", "/billing/{org}", [&s](Request& q, Reply& p) { showBilling(s, q, p); }, Access::Page);
}

}  // namespace tess::localplatform
