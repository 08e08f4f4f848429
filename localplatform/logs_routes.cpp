// The logs stream of a service: its recent history (build output, then what the
// simulated service printed when it started), then a new line now and then as the
// service "writes" it, keep-alives, and an end frame once the revision stops being
// the live one. Tests script whole streams through the admin API instead.
#include <fmt/format.h>

#include "base/text_format.h"
#include "localplatform/applications.h"
#include "localplatform/deployment_services.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

using namespace std::chrono_literals;

// Statuses after which a revision no longer runs; the stream ends once its own revision reaches
// one of them.
bool stoppedStatus(const std::string& s) { return s == "failed" || s == "cancelled" || s == "rolled_back"; }

// The pause between simulated lines comes from the state's "logSimulation.intervalMs", or 2000 ms
// when either is absent. PUT /_admin/log-simulation sets it.
int64_t logIntervalMs(const State& s) {
  return s.read([](const Json& doc) {
    return doc.value("logSimulation", Json::object()).value("intervalMs", int64_t{2000});
  });
}

// The script for the next stream of this service, counting it used.
std::optional<Json> takeLogScript(State& s, const std::string& app, const std::string& service) {
  std::optional<Json> found;
  // A read comes first, so the usual case with no scripts costs no write.
  bool any = s.read([](const Json& doc) { return doc.contains("logScripts") && !doc["logScripts"].empty(); });
  if (!any) return found;
  // Memory holds the change; a save that failed is made by the next write.
  (void)s.write([&](Json& doc) {
    Json& list = doc["logScripts"];
    for (size_t i = 0; i < list.size(); ++i) {
      Json& sc = list[i];
      // An empty or absent "app" or "service" matches anything. A script naming only app "shop"
      // serves every service of shop.
      if (!sc.value("app", "").empty() && sc.value("app", "") != app) continue;
      if (!sc.value("service", "").empty() && sc.value("service", "") != service) continue;
      // found takes the script before its count is lowered, so the caller sees it as stored.
      found = sc;
      // "times" counts the streams left. 1, or absent, removes the script after this use; 3 leaves
      // 2. Zero or less leaves it unchanged, so it serves every later stream.
      int times = sc.value("times", 1);
      if (times == 1)
        list.erase(i);
      else if (times > 1)
        sc["times"] = times - 1;
      // Only the first matching script is taken, so scripts posted earlier serve first.
      return;
    }
  });
  return found;
}

// What the service printed up to `now`: its build output, then its start.
std::vector<std::string> history(const Json& rev, const std::string& service, int64_t now) {
  std::vector<std::string> lines;
  bool running = false;
  for (auto& e : rev["timeline"]) {
    // Stops at the first entry later than now, even if later entries carry earlier times.
    if (e.value("at", int64_t{0}) > now) break;
    const Json& f = e["frame"];
    if (f.value("service", "") == service && f.contains("line")) lines.push_back(f["line"].get<std::string>());
    // A "running" status up to now, from a frame of any service, marks the revision started.
    if (f.value("status", "") == "running") running = true;
  }
  // For service web in revision sequence 3 this adds "web | starting revision #3" and "web |
  // ready".
  if (running) {
    lines.push_back(fmt::format("{} | starting revision #{}", service, rev.value("sequence", int64_t{0})));
    lines.push_back(fmt::format("{} | ready", service));
  }
  return lines;
}

void sendLine(Reply& rep, const std::string& line, bool& ok) {
  // After one failed chunk, ok stays false and later calls send nothing; the loop below stops on
  // it.
  ok = ok && rep.chunk(Json{{"line", line}}.dump() + "\n");
}

void streamScripted(Reply& rep, const Json& sc) {
  // String lines go through scriptedLineBytes with the script's hexLines flag, and other JSON
  // values go as their dump. Each gets a newline.
  bool hex = sc.value("hexLines", false);
  for (auto& l : sc.value("lines", Json::array()))
    if (!rep.chunk((l.is_string() ? scriptedLineBytes(l.get<std::string>(), hex) : l.dump()) + "\n")) return;
  int64_t hold = sc.value("holdMs", int64_t{0});
  // holdMs keeps the stream open before it closes; if that wait fails, nothing more is sent.
  if (hold > 0 && !rep.wait(std::chrono::milliseconds(hold))) return;
  // clean, which defaults to true, ends the stream properly; false drops the connection instead.
  if (sc.value("clean", true))
    rep.end();
  else
    rep.drop();
}

void streamLogs(State& s, Request& req, Reply& rep) {
  const std::string& appSlug = req.params.at("app");
  const std::string& service = req.params.at("service");
  std::string org = req.queryValue("org").value_or("");
  // tail is how many history lines to send: 200 unless the query gives a number, and none when
  // zero or negative.
  int tail = 200;
  if (auto t = req.queryValue("tail")) {
    try {
      // stoi reads a leading number, so "12abc" gives 12; only text with no leading number is
      // refused.
      tail = std::stoi(*t);
    } catch (const std::exception&) {
      return sendError(rep, 400, fmt::format("tail {} is not a number", base::quote(*t)));
    }
  }
  auto app = s.read([&](const Json& doc) { return lookupApplication(doc, req.username, appSlug, org); });
  if (!app) return sendJSON(rep, app.error().status, app.error().body);
  std::string appOrg = app->value("organization", "");

  // A matching script replaces the whole stream before any deployment or service check, so it can
  // serve an application with nothing deployed.
  if (auto sc = takeLogScript(s, appSlug, service)) {
    if (!rep.begin(200, {{"Content-Type", "application/x-ndjson"}, {"Cache-Control", "no-store"}})) return;
    return streamScripted(rep, *sc);
  }

  Json rev = s.read([&](const Json& doc) { return liveRevision(doc, appSlug, appOrg, "", wallMs()); });
  if (rev.is_null())
    return sendError(rep, 404, fmt::format("application {} has no deployment yet: run `tess deploy` first",
                                           base::quote(appSlug)));
  auto services = servicesOf(rev);
  if (std::find(services.begin(), services.end(), service) == services.end())
    return sendError(rep, 404, fmt::format("application {} has no service {}", base::quote(appSlug),
                                           base::quote(service)));

  if (!rep.begin(200, {{"Content-Type", "application/x-ndjson"}, {"Cache-Control", "no-store"}})) return;
  std::string id = rev.value("id", "");
  auto lines = history(rev, service, wallMs());
  // Five lines with tail 2 give from 3; tail 10 clamps to 5, giving from 0; tail 0 or less gives
  // from 5, sending none.
  size_t from = tail <= 0 ? lines.size() : lines.size() - std::min<size_t>(lines.size(), static_cast<size_t>(tail));
  bool ok = true;
  for (size_t i = from; i < lines.size(); ++i) sendLine(rep, lines[i], ok);

  // A floor of 10 ms keeps a zero or negative setting from spinning the loop.
  int64_t interval = std::max<int64_t>(logIntervalMs(s), 10);
  auto lastSent = std::chrono::steady_clock::now();
  auto nextLine = lastSent + std::chrono::milliseconds(interval);
  int64_t n = 0;
  // Each pass rereads the state, so a stop or a redeploy made by another request shows up within
  // one wait.
  while (ok) {
    int64_t now = wallMs();
    Json live = s.read([&](const Json& doc) { return liveRevision(doc, appSlug, appOrg, "", now); });
    // The stream's own revision, looked up again by id; an empty object if it is gone.
    Json self = s.read([&](const Json& doc) { return doc.at("revisions").value(id, Json::object()); });
    std::string status = statusAt(self["timeline"], now);
    std::string end;
    // End reasons are checked in order: switched off, then its own stopped status, then a running
    // replacement.
    if (self.value("stopped", false)) {
      end = fmt::format("{} stopped: its deployment was switched off.", service);
    } else if (stoppedStatus(status)) {
      end = fmt::format("{} stopped: revision #{} is {}.", service, self.value("sequence", int64_t{0}), status);
    } else if (live.value("id", "") != id && statusAt(live["timeline"], now) == "running") {
      end = fmt::format("{} stopped: revision #{} replaced it.", service, live.value("sequence", int64_t{0}));
    }
    if (!end.empty()) {
      // The end frame goes before end(); if it cannot be sent, the stream just returns.
      if (rep.chunk(Json{{"end", end}}.dump() + "\n")) rep.end();
      return;
    }
    auto t = std::chrono::steady_clock::now();
    if (t >= nextLine) {
      // Lines count from 1 in each stream. A revision that is not running keeps the schedule but
      // prints nothing.
      if (status == "running") sendLine(rep, fmt::format("{} | GET /health 200 ({})", service, ++n), ok);
      lastSent = t;
      nextLine = t + std::chrono::milliseconds(interval);
      // continue rechecks the end conditions before any wait.
      continue;
    }
    // lastSent also resets at every line slot, even when nothing printed, so pings come only when
    // the interval exceeds 10 s.
    if (t - lastSent > 10s) {
      ok = rep.chunk("{\"ping\":true}\n");
      lastSent = t;
    }
    // Waits at most 250 ms, so state changes are noticed within that time; a failed wait ends the
    // stream.
    auto wait = std::min<std::chrono::steady_clock::duration>(nextLine - t, 250ms);
    if (!rep.wait(wait)) return;
  }
}

}  // namespace

void registerLogsRoutes(Router& r, State& s) {
  // The user route streams the logs. Two admin routes let tests queue scripted streams and set the
  // pace of simulated lines.
  r.add("GET", "/cli/applications/{app}/services/{service}/logs",
        [&s](Request& req, Reply& rep) { streamLogs(s, req, rep); });
  r.add(
      "POST", "/_admin/log-scripts",
      [&s](Request& req, Reply& rep) {
        auto j = parseJSONBody(req, rep);
        if (!j) return;
        // Only the shape is checked: an object, with "lines" an array if present; other fields are
        // stored as sent.
        if (!j->is_object() || (j->contains("lines") && !(*j)["lines"].is_array()))
          return sendError(rep, 400,
                           "expected {\"app\", \"service\", \"lines\": [...], \"holdMs\", \"clean\", \"times\", "
                           "\"hexLines\"}");
        auto saved = s.write([&](Json& doc) {
          if (!doc["logScripts"].is_array()) doc["logScripts"] = Json::array();
          // New scripts go to the end of the list, so takeLogScript finds older ones first.
          doc["logScripts"].push_back(Json::parse(j->dump()));
        });
        if (!saved) return sendError(rep, 500, saved.error().text());
        rep.send(204, {}, "");
      },
      Access::Admin);
  r.add(
      "PUT", "/_admin/log-simulation",
      [&s](Request& req, Reply& rep) {
        auto j = parseJSONBody(req, rep);
        if (!j) return;
        // A body that is not an object, or has no intervalMs, resets the interval to 2000; the
        // reply echoes the stored value.
        int64_t interval = j->is_object() ? j->value("intervalMs", int64_t{2000}) : 2000;
        auto saved = s.write([&](Json& doc) { doc["logSimulation"] = Json{{"intervalMs", interval}}; });
        if (!saved) return sendError(rep, 500, saved.error().text());
        sendJSON(rep, 200, Json{{"intervalMs", interval}});
      },
      Access::Admin);
}

}  // namespace tess::localplatform
