// The organization overview: every application of the account page by page, with
// its deployments, their failures and their databases; an organization's credit
// with its hourly debits, and its limits. Admin routes set credit, limits and the
// databases a deployment uses.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/rfc3339.h"
#include "base/text_format.h"
#include "localplatform/applications.h"
#include "localplatform/credit.h"
#include "localplatform/deployment_services.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

// Small, so that clients meet more than one page.
constexpr size_t kPageSize = 3;

// Joins organization, application slug and deployment name with slashes; the admin PUT route
// stores databases under this key and completeDeployments reads them with it, so both must build
// it alike.
std::string databaseKey(const std::string& org, const std::string& app, const std::string& deployment) {
  return org + "/" + app + "/" + deployment;
}

// The failure and databases of each deployment, which the single-application read
// leaves out.
void completeDeployments(const Json& doc, Json& record, int64_t now) {
  const Json none = Json::object();
  auto revs = doc.find("revisions");
  auto dbs = doc.find("deploymentDatabases");
  for (auto& d : record["deployments"]) {
    std::string id = d.value("id", "");
    if (revs != doc.end() && revs->contains(id))
      for (auto& e : (*revs)[id]["timeline"]) {
        // The walk stops at the first event dated after now, so it relies on the timeline being in
        // time order; among earlier events a later failure overwrites an earlier one, and an event
        // with no "at" counts as time 0.
        if (e.value("at", int64_t{0}) > now) break;
        if (e["frame"].contains("failure")) d["failure"] = e["frame"]["failure"];
      }
    // Revisions are found by deployment id, but databases by organization, slug and deployment
    // name; a missing field becomes an empty part of the key.
    std::string key = databaseKey(record.value("organization", ""), record.value("slug", ""), d.value("name", ""));
    if (dbs != doc.end() && dbs->contains(key)) d["databases"] = (*dbs)[key];
  }
}

// Deployments are kept and completed only for deployments=1; any other value drops them from every
// record.
void listApplications(State& s, Request& req, Reply& rep) {
  bool deployments = req.queryValue("deployments").value_or("") == "1";
  std::string pageText = req.queryValue("page").value_or("1");
  size_t page = 1;
  try {
    // std::stol reads a leading number, so page=2x is page 2; text with no number, or one out of
    // range, gets a 400, and zero or a negative becomes page 1.
    page = std::max<long>(1, std::stol(pageText));
  } catch (const std::exception&) {
    return sendError(rep, 400, fmt::format("page {} is not a number", base::quote(pageText)));
  }
  Json answer = s.read([&](const Json& doc) {
    auto visible = visibleApplications(doc, req.username);
    int64_t now = wallMs();
    Json apps = Json::array();
    // Example: page 3 of 7 visible applications gives first = 6, one record, and hasMore false
    // since 9 < 7 fails; a page past the end gives an empty list.
    size_t first = (page - 1) * kPageSize;
    for (size_t i = first; i < visible.size() && i < first + kPageSize; ++i) {
      Json rec = applicationRecord(doc, *visible[i], baseURLOf(req), now);
      if (deployments)
        completeDeployments(doc, rec, now);
      else
        rec.erase("deployments");
      apps.push_back(std::move(rec));
    }
    return Json{{"applications", apps}, {"hasMore", first + kPageSize < visible.size()}};
  });
  sendJSON(rep, 200, answer);
}

// Any role counts; callers answer non-members with the same 404 as an unknown organization.
bool member(State& s, const Request& req, const std::string& org) {
  return s.read([&](const Json& doc) { return !roleIn(doc, req.username, org).empty(); });
}

// Rounds down to the start of the hour: 10:42:17 becomes 10:00:00.
std::string hourText(int64_t ms) {
  return base::formatRFC3339(base::WallTime(std::chrono::milliseconds(ms / 3600'000 * 3600'000)));
}

void getCredit(State& s, Request& req, Reply& rep) {
  std::string org = req.params["org"];
  if (!member(s, req, org)) return sendError(rep, 404, fmt::format("organization {} not found", base::quote(org)));
  // A given value is clamped, so 0 becomes 1 and 500 becomes 168; text with no leading number gets
  // a 400.
  int hours = 24;
  if (auto h = req.queryValue("hours")) {
    try {
      hours = std::clamp(std::stoi(*h), 1, 168);
    } catch (const std::exception&) {
      return sendError(rep, 400, fmt::format("hours {} is not a number", base::quote(*h)));
    }
  }
  Json credit = s.read([&](const Json& doc) { return creditOf(doc, org); });
  Json debits = Json::array();
  if (credit.contains("debits") && credit["debits"].is_array()) {
    // Set by a test: the newest `hours` of them.
    auto& all = credit["debits"];
    // Keeps the newest hours entries: 30 stored with hours = 24 gives from = 6; 10 stored gives
    // all 10.
    size_t from = all.size() > static_cast<size_t>(hours) ? all.size() - hours : 0;
    for (size_t i = from; i < all.size(); ++i) debits.push_back(all[i]);
  } else {
    int64_t cents = credit.value("hourlyCents", int64_t{0});
    int64_t now = wallMs();
    // One entry per past hour, oldest first, each debiting hourlyCents: at 14:20 with hours = 3
    // the entries are for 11:00, 12:00 and 13:00.
    for (int i = hours; i >= 1; --i)
      debits.push_back({{"hour", hourText(now - int64_t{i} * 3600'000)}, {"amountCents", -cents}});
  }
  sendJSON(rep, 200,
           Json{{"organization", org},
                {"balanceCents", credit.value("balanceCents", int64_t{0})},
                {"allowsNegativeBalance", credit.value("allowsNegativeBalance", false)},
                {"warning", credit.value("warning", "")},
                {"debits", debits},
                {"billingUrl", fmt::format("{}/billing/{}", baseURLOf(req), org)}});
}

void getLimits(State& s, Request& req, Reply& rep) {
  std::string org = req.params["org"];
  if (!member(s, req, org)) return sendError(rep, 404, fmt::format("organization {} not found", base::quote(org)));
  Json limits = s.read([&](const Json& doc) { return limitsOf(doc, org); });
  // Set after the read, so it overrides any stored organization field.
  limits["organization"] = org;
  sendJSON(rep, 200, limits);
}

// Test set-up: merges the body into a family's record of one key.
void adminSet(State& s, Request& req, Reply& rep, const char* family, const std::string& key, bool replace) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  // replace (the PUT route) takes an array and overwrites the slot; the PATCH routes take an
  // object merged one level deep, so stored {a:1,b:{x:1}} with body {b:{y:2}} becomes
  // {a:1,b:{y:2}}.
  if (replace ? !body->is_array() : !body->is_object())
    return sendError(rep, 400, replace ? "expected a JSON array" : "expected a JSON object");
  auto saved = s.write([&](Json& doc) {
    // A missing or non-object family is reset to an empty object first.
    if (!doc[family].is_object()) doc[family] = Json::object();
    Json& slot = doc[family][key];
    if (replace) {
      slot = Json::parse(body->dump());
      return;
    }
    if (!slot.is_object()) slot = Json::object();
    for (auto& [k, v] : body->items()) slot[k] = Json::parse(v.dump());
  });
  if (!saved) return sendError(rep, 500, saved.error().text());
  rep.send(204, {}, "");
}

}  // namespace

// Every handler captures the State by reference, so it must outlive the router.
void registerOverviewRoutes(Router& r, State& s) {
  r.add("GET", "/cli/applications", [&s](Request& q, Reply& p) { listApplications(s, q, p); });
  r.add("GET", "/cli/organizations/{org}/credit", [&s](Request& q, Reply& p) { getCredit(s, q, p); });
  r.add("GET", "/cli/organizations/{org}/limits", [&s](Request& q, Reply& p) { getLimits(s, q, p); });
  r.add("PATCH", "/_admin/credit/{org}", [&s](Request& q, Reply& p) { adminSet(s, q, p, "credit", q.params["org"], false); },
        Access::Admin);
  r.add("PATCH", "/_admin/limits/{org}", [&s](Request& q, Reply& p) { adminSet(s, q, p, "limits", q.params["org"], false); },
        Access::Admin);
  r.add("PUT", "/_admin/deployment-databases/{org}/{app}/{deployment}",
        [&s](Request& q, Reply& p) {
          adminSet(s, q, p, "deploymentDatabases",
                   databaseKey(q.params["org"], q.params["app"], q.params["deployment"]), true);
        },
        Access::Admin);
}

}  // namespace tess::localplatform
