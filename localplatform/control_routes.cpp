// Switching deployments on and off, and resizing their running services.
//
// A stop ends what runs of the deployment: each revision that is up (or coming up)
// has its future cut and goes back to built. A start puts the newest built revision
// up again with a fresh timeline (queued, rolling out, its endpoints, running), so
// the progress stream follows it like a new revision. Resizes keep each service's
// limits under "resizes"; compose files here declare none, so their own limits are
// unlimited.
#include <fmt/format.h>

#include <algorithm>

#include "base/text_format.h"
#include "localplatform/applications.h"
#include "localplatform/credit.h"
#include "localplatform/deployment_services.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

// CPU counts nanocores, so 10'000'000 is 0.01 CPU and 4'000'000'000 is 4 CPU, as cores() prints
// them.
constexpr int64_t kMinCPUNanos = 10'000'000;
constexpr int64_t kMaxCPUNanos = 4'000'000'000;
// 6 << 20 bytes is 6 MiB; 8 << 30 is 8 GiB.
constexpr int64_t kMinMemoryBytes = int64_t{6} << 20;
constexpr int64_t kMaxMemoryBytes = int64_t{8} << 30;
// Accepted resizes allowed per application, keyed org/app, within any trailing 60-second window.
constexpr size_t kResizesPerMinute = 5;

// stop ends only revisions in these statuses, and activate refuses while any revision of the
// deployment is in one.
bool upOrComingUp(const std::string& status) {
  return status == "pending" || status == "building" || status == "deploying" || status == "running";
}

// The revisions of one deployment, newest first.
std::vector<Json*> revisionsOf(Json& doc, const std::string& org, const std::string& app, const std::string& dep) {
  // The pointers reach into doc's revisions object, so they are used only inside the same write
  // closure and are never kept.
  std::vector<Json*> out;
  if (!doc["revisions"].is_object()) return out;
  for (auto& [id, rev] : doc["revisions"].items())
    if (rev.value("org", "") == org && rev.value("app", "") == app && rev.value("deployment", "") == dep)
      out.push_back(&rev);
  // Descending sequence puts the newest first; a revision without a sequence counts as 0 and sorts
  // with the oldest.
  std::sort(out.begin(), out.end(), [](Json* a, Json* b) {
    return a->value("sequence", int64_t{0}) > b->value("sequence", int64_t{0});
  });
  return out;
}

// Frames due by now, then `frame` at now.
void endTimelineWith(Json& rev, int64_t now, Json frame) {
  Json kept = Json::array();
  // Frames scheduled after now are dropped, cancelling whatever a rollout still had queued; frames
  // lacking "at" count as 0 and stay.
  for (auto& e : rev["timeline"])
    if (e.value("at", int64_t{0}) <= now) kept.push_back(e);
  kept.push_back(Json{{"at", now}, {"frame", std::move(frame)}});
  rev["timeline"] = std::move(kept);
}

struct Target {
  std::string org, app, deployment;
};

// The application the request names, or the refusal already sent.
std::optional<Target> target(State& s, Request& req, Reply& rep) {
  // lookupApplication resolves the app from the caller, the path's app and an optional org query;
  // on failure, its own status and body are sent.
  auto app = s.read([&](const Json& doc) {
    return lookupApplication(doc, req.username, req.params["app"], req.queryValue("org").value_or(""));
  });
  if (!app) {
    sendJSON(rep, app.error().status, app.error().body);
    return std::nullopt;
  }
  return Target{app->value("organization", ""), app->value("slug", ""), req.params["deployment"]};
}

void notFound(Reply& rep, const Target& t) {
  sendError(rep, 404, fmt::format("deployment {} of {} not found", base::quote(t.deployment), base::quote(t.app)));
}

void activate(State& s, Request& req, Reply& rep) {
  auto t = target(s, req, rep);
  if (!t) return;
  Json credit = s.read([&](const Json& doc) { return creditOf(doc, t->org); });
  // A used-up balance refuses a start with 402 before any state is written.
  if (balanceUsedUp(credit)) return sendJSON(rep, 402, paymentRequired(credit, t->org, baseURLOf(req)));
  Pace pace = currentPace(s);
  int status = 0;
  std::string message;
  Json answer;
  // status and message carry a refusal out of the closure; they stay 0 and empty only when the
  // timeline was replaced.
  auto saved = s.write([&](Json& doc) {
    int64_t now = wallMs();
    auto revs = revisionsOf(doc, t->org, t->app, t->deployment);
    if (revs.empty()) {
      status = 404;
      return;
    }
    // Any revision that is up blocks the start and is named by its sequence, as in "(revision
    // #3)".
    for (Json* r : revs)
      if (upOrComingUp(statusAt((*r)["timeline"], now))) {
        status = 409;
        message = fmt::format("deployment {} is already up (revision #{}): stop it first", base::quote(t->deployment),
                              r->value("sequence", int64_t{0}));
        return;
      }
    Json* ready = nullptr;
    // revs is newest first, so this picks the newest built revision; an older built one wins only
    // when every newer one has another status.
    for (Json* r : revs)
      if (statusAt((*r)["timeline"], now) == "built") {
        ready = r;
        break;
      }
    if (!ready) {
      status = 409;
      message = fmt::format("deployment {} has no ready revision: deploy it", base::quote(t->deployment));
      return;
    }
    Json endpoints;
    // The last frame with endpoints wins, so the most recent set reported is replayed.
    for (auto& e : (*ready)["timeline"])
      if (e["frame"].contains("endpoints")) endpoints = e["frame"];
    int64_t seq = ready->value("sequence", int64_t{0});
    Json timeline = Json::array();
    // Example with builtMs 1000 and rolloutMs 5000 at now T: pending at T, deploying at T+1000,
    // then endpoints, running and the end frame all at T+6000.
    int64_t at = now;
    auto add = [&](Json frame) { timeline.push_back(Json{{"at", at}, {"frame", std::move(frame)}}); };
    add({{"status", "pending"}});
    at += pace.builtMs;
    add({{"status", "deploying"}});
    at += pace.rolloutMs;
    if (!endpoints.is_null()) add(endpoints);
    add({{"status", "running"}});
    add({{"end", fmt::format("Deployment #{} is running.", seq)}});
    (*ready)["timeline"] = std::move(timeline);
    (*ready)["joins"] = 0;  // the next stream replays the new life from its start
    (*ready)["statusReason"] = "";
    answer = Json{{"name", t->deployment}, {"id", ready->value("id", "")}, {"sequence", seq}, {"status", "pending"}};
  });
  if (status == 404) return notFound(rep, *t);
  if (status) return sendError(rep, status, message);
  if (!saved) return sendError(rep, 500, saved.error().text());
  sendJSON(rep, 202, answer);
}

void stop(State& s, Request& req, Reply& rep) {
  auto t = target(s, req, rep);
  if (!t) return;
  bool known = false;
  Json stopped = Json::array();
  auto saved = s.write([&](Json& doc) {
    int64_t now = wallMs();
    auto revs = revisionsOf(doc, t->org, t->app, t->deployment);
    // known separates an unknown deployment (404) from one with nothing up, which answers 200 with
    // an empty revisions list.
    known = !revs.empty();
    for (Json* r : revs) {
      if (!upOrComingUp(statusAt((*r)["timeline"], now))) continue;
      // The built frame is appended at now, after every frame already due, so the timeline ends in
      // built.
      endTimelineWith(*r, now, {{"status", "built"}});
      (*r)["statusReason"] = "stopped";
      stopped.push_back({{"id", r->value("id", "")}, {"sequence", r->value("sequence", int64_t{0})}});
    }
  });
  if (!known) return notFound(rep, *t);
  if (!saved) return sendError(rep, 500, saved.error().text());
  sendJSON(rep, 200, Json{{"name", t->deployment}, {"revisions", stopped}});
}

std::string cores(int64_t nanos) { return fmt::format("{:g} CPU", static_cast<double>(nanos) / 1e9); }

void resize(State& s, Request& req, Reply& rep) {
  auto t = target(s, req, rep);
  if (!t) return;
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  std::string service = req.params["service"];
  // reset clears both limits and takes no values; otherwise at least one of cpuNanos and
  // memoryBytes must be present.
  bool reset = body->value("reset", false);
  std::optional<int64_t> cpu, memory;
  if (body->contains("cpuNanos")) cpu = (*body)["cpuNanos"].get<int64_t>();
  if (body->contains("memoryBytes")) memory = (*body)["memoryBytes"].get<int64_t>();
  if (reset && (cpu || memory)) return sendError(rep, 400, "reset takes no other value");
  if (!reset && !cpu && !memory) return sendError(rep, 400, "nothing to change");
  // Bounds are inclusive: exactly 10'000'000 or 4'000'000'000 nanos pass.
  if (cpu && (*cpu < kMinCPUNanos || *cpu > kMaxCPUNanos))
    return sendError(rep, 422, fmt::format("cpu {} is outside the allowed range {} to {}", cores(*cpu),
                                           cores(kMinCPUNanos), cores(kMaxCPUNanos)));
  if (memory && (*memory < kMinMemoryBytes || *memory > kMaxMemoryBytes))
    return sendError(rep, 422, fmt::format("memory {} bytes is outside the allowed range {} to {} bytes", *memory,
                                           kMinMemoryBytes, kMaxMemoryBytes));
  Json credit = s.read([&](const Json& doc) { return creditOf(doc, t->org); });
  // One service's limits live under doc["resizes"] at this key, as in "o/a/d/s".
  std::string key = t->org + "/" + t->app + "/" + t->deployment + "/" + service;
  int status = 0;
  std::string message;
  Json answer;
  auto saved = s.write([&](Json& doc) {
    int64_t now = wallMs();
    // liveRevision takes app before org, unlike the other helpers here.
    Json live = liveRevision(doc, t->app, t->org, t->deployment, now);
    if (live.is_null() || statusAt(live["timeline"], now) != "running") {
      status = 409;
      message = fmt::format("deployment {} is not running: start it first", base::quote(t->deployment));
      return;
    }
    auto services = servicesOf(live);
    if (std::find(services.begin(), services.end(), service) == services.end()) {
      status = 404;
      message = fmt::format("service {} not found in deployment {}", base::quote(service), base::quote(t->deployment));
      return;
    }
    // Only accepted resizes count against the rate.
    std::string appKey = t->org + "/" + t->app;
    // Only timestamps from the last 60'000 ms survive, and the pruned log is written back only
    // when a resize is accepted.
    Json recent = Json::array();
    Json& log = doc["resizeLog"];
    if (!log.is_object()) log = Json::object();
    for (auto& at : log.value(appKey, Json::array()))
      if (at.get<int64_t>() > now - 60'000) recent.push_back(at);
    // Example: five accepted resizes within a minute refuse the sixth with 429 until the oldest is
    // 60 seconds old.
    if (recent.size() >= kResizesPerMinute) {
      status = 429;
      message = fmt::format("{} resizes of {} in the last minute", recent.size(), base::quote(t->app));
      return;
    }
    Json& current = doc["resizes"][key];
    // A fresh entry has both limits null, meaning unlimited.
    if (!current.is_object()) current = Json{{"cpuNanos", nullptr}, {"memoryBytes", nullptr}};
    Json before = current;
    // A value is bigger only against a set limit, and from null nothing counts as bigger; so with
    // credit used up, setting, lowering or resetting a limit passes, and only raising a set limit
    // gets 402.
    auto bigger = [](const Json& from, std::optional<int64_t> to) {
      return to && (from.is_null() ? false : *to > from.get<int64_t>());
    };
    if (!reset && balanceUsedUp(credit) && (bigger(before["cpuNanos"], cpu) || bigger(before["memoryBytes"], memory))) {
      status = 402;
      return;
    }
    // Whether or not a reset ran, each given value overwrites its own field, so an omitted field
    // keeps its limit.
    if (reset) current = Json{{"cpuNanos", nullptr}, {"memoryBytes", nullptr}};
    if (cpu) current["cpuNanos"] = *cpu;
    if (memory) current["memoryBytes"] = *memory;
    recent.push_back(now);
    doc["resizeLog"][appKey] = recent;
    // changed compares the whole objects, so repeating the present values answers false;
    // overridden stays true while either limit is set.
    answer = Json{{"deployment", t->deployment},
                  {"service", service},
                  {"changed", before != current},
                  {"overridden", !current["cpuNanos"].is_null() || !current["memoryBytes"].is_null()},
                  {"cpuNanos", {{"from", before["cpuNanos"]}, {"to", current["cpuNanos"]}}},
                  {"memoryBytes", {{"from", before["memoryBytes"]}, {"to", current["memoryBytes"]}}},
                  {"bounds",
                   {{"cpuNanos", {{"min", kMinCPUNanos}, {"max", kMaxCPUNanos}}},
                    {"memoryBytes", {{"min", kMinMemoryBytes}, {"max", kMaxMemoryBytes}}}}}};
  });
  if (status == 402) return sendJSON(rep, 402, paymentRequired(credit, t->org, baseURLOf(req)));
  if (status) return sendError(rep, status, message);
  if (!saved) return sendError(rep, 500, saved.error().text());
  sendJSON(rep, 200, answer);
}

}  // namespace

// Handlers capture s by reference, so the State must outlive the router.
void registerControlRoutes(Router& r, State& s) {
  r.add("POST", "/cli/applications/{app}/deployments/{deployment}/activate",
        [&s](Request& q, Reply& p) { activate(s, q, p); });
  r.add("POST", "/cli/applications/{app}/deployments/{deployment}/stop", [&s](Request& q, Reply& p) { stop(s, q, p); });
  r.add("POST", "/cli/applications/{app}/deployments/{deployment}/services/{service}/resize",
        [&s](Request& q, Reply& p) { resize(s, q, p); });
}

}  // namespace tess::localplatform
