// Following revisions: the progress stream, the one-shot revision read, cancel and
// detach, the endpoints' own health answers, and the admin calls that set the pace,
// create revisions without an upload, and script streams (drops, chosen frames).
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "localplatform/applications.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

using namespace std::chrono_literals;

// The revision of this application with the given id, or null. A revision of an
// organization is only found by its members, and only in that organization when
// the request names one.
Json findRevision(const State& s, const Request& req) {
  // Missing route parameters would throw from at(); the routes that call this one always name
  // {app} and {revision}.
  const std::string& app = req.params.at("app");
  const std::string& id = req.params.at("revision");
  std::string org = req.queryValue("org").value_or("");
  return s.read([&](const Json& doc) -> Json {
    auto revs = doc.find("revisions");
    if (revs == doc.end() || !revs->contains(id)) return nullptr;
    const Json& rev = (*revs)[id];
    if (rev.value("app", "") != app) return nullptr;
    std::string revOrg = rev.value("org", "");
    // An org query that differs from the revision's organization hides the revision even from a
    // member.
    if (!org.empty() && org != revOrg) return nullptr;
    // A revision with no organization skips the membership check.
    if (!revOrg.empty()) {
      auto mine = organizationsOf(doc, req.username);
      if (std::find(mine.begin(), mine.end(), revOrg) == mine.end()) return nullptr;
    }
    return rev;
  });
}

// Echoes app and revision exactly as the route decoded them.
void sendNoRevision(Reply& rep, const Request& req) {
  sendError(rep, 404, fmt::format("application \"{}\" has no revision \"{}\"", req.params.at("app"),
                                  req.params.at("revision")));
}

// On a rejoin the stream starts with where the revision stands, not its history.
std::vector<Json> snapshot(const Json& timeline, int64_t now, size_t& due) {
  // due counts every frame up to now, build lines included, so the live stream continues after
  // them. Only the last frame of each kind is kept, in the fixed order status, failure,
  // superseded, endpoints, databases, end. Example: with pending, building, three build lines and
  // built all due, due is 6 and the snapshot holds only {status: built}.
  Json status, failure, superseded, endpoints, databases, end;
  due = 0;
  for (auto& e : timeline) {
    if (e.value("at", int64_t{0}) > now) break;
    ++due;
    auto& f = e["frame"];
    if (f.contains("status")) status = f;
    if (f.contains("failure")) failure = f;
    if (f.contains("superseded")) superseded = f;
    if (f.contains("endpoints")) endpoints = f;
    if (f.contains("databases")) databases = f;
    if (f.contains("end")) end = f;
  }
  std::vector<Json> out;
  for (Json* f : {&status, &failure, &superseded, &endpoints, &databases, &end})
    if (!f->is_null()) out.push_back(*f);
  return out;
}

}  // namespace

// pageFrom is empty for the command-line client and holds the shown-frame count for the page. The
// order of work is: find the revision, record onInterrupt, take a script, begin the chunked
// answer, replay the script or snapshot, then follow the timeline until an end frame, until the
// client leaves or until a scripted drop.
void streamRevisionProgress(State& s, Request& req, Reply& rep, std::optional<size_t> pageFrom) {
  const std::string& id = req.params.at("revision");
  Json rev = findRevision(s, req);
  if (rev.is_null()) return sendNoRevision(rep, req);
  // A page's reader is not the client: it neither joins nor takes a test's script.
  if (auto oi = req.queryValue("onInterrupt"); oi && !pageFrom)
    // Memory holds the change; a save that failed is made by the next write.
    (void)s.write([&](Json& doc) { doc["revisions"][id]["onInterrupt"] = *oi; });

  // Taking a script uses it up (see takeStreamScript), so this happens before the answer begins
  // and happens once per stream.
  auto script = pageFrom ? std::nullopt : takeStreamScript(s, id);
  // begin returns false when the client is already gone; nothing more is written then.
  if (!rep.begin(200, {{"Content-Type", "application/x-ndjson"}, {"Cache-Control", "no-store"}})) return;
  // Holds the connection for holdMs unless the client or the server leaves first. It then ends the
  // chunked answer properly or drops it, so that a cut stream can be staged.
  auto finish = [&](int64_t holdMs, bool clean) {
    if (holdMs > 0 && !rep.wait(std::chrono::milliseconds(holdMs))) return;
    if (clean)
      rep.end();
    else
      rep.drop();
  };
  // A script with lines replaces the real stream completely: its lines go out verbatim (or decoded
  // from hex), followed by its finish, and the timeline is not read.
  if (script && !script->lines.empty()) {
    for (auto& line : script->lines)
      if (!rep.chunk(scriptedLineBytes(line, script->hexLines) + "\n")) return;
    return finish(script->holdMs, script->clean);
  }

  // Only timeline and snapshot frames count toward dropAfter, pings do not. With dropAfter 2 the
  // stream is cut after two frames; 0 cuts it before any frame; -1, the default, never cuts it.
  int sentFrames = 0;
  auto send = [&](const Json& frame) {
    ++sentFrames;
    return rep.chunk(frame.dump() + "\n");
  };
  auto dropDue = [&] { return script && script->dropAfter >= 0 && sentFrames >= script->dropAfter; };

  size_t next = pageFrom.value_or(0);
  // countJoin returns the number of earlier joins. The first client stream (0) replays the whole
  // history from frame 0; each later one gets the snapshot and goes on from next = due.
  if (!pageFrom && countJoin(s, id) > 0) {
    for (auto& f : snapshot(rev["timeline"], wallMs(), next)) {
      if (dropDue()) return finish(script->holdMs, script->clean);
      if (!send(f)) return;
      if (f.contains("end")) return rep.end();
    }
  }
  auto lastSent = std::chrono::steady_clock::now();
  for (;;) {
    if (dropDue()) return finish(script->holdMs, script->clean);
    // Re-read: a cancel or a newer revision may have rewritten the future.
    Json timeline = s.read([&](const Json& doc) { return doc["revisions"][id]["timeline"]; });
    int64_t now = wallMs();
    // Sends at most one due frame per pass and then reads the timeline again, so a cancel or a
    // replacement that lands between frames is picked up at once.
    if (next < timeline.size() && timeline[next].value("at", int64_t{0}) <= now) {
      const Json& f = timeline[next]["frame"];
      ++next;
      if (!send(f)) return;
      lastSent = std::chrono::steady_clock::now();
      if (f.contains("end")) return rep.end();
      continue;
    }
    // A ping line goes out after 10 seconds without one; its failed chunk also ends the loop once
    // the client has left.
    if (std::chrono::steady_clock::now() - lastSent > 10s) {
      if (!rep.chunk("{\"ping\":true}\n")) return;
      lastSent = std::chrono::steady_clock::now();
    }
    // Sleeps until the next frame is due, clamped to 1–250 ms. Example: a frame due in 40 ms gives
    // 40; one due in 3 s gives 250, so the timeline is read again four times a second; with no
    // frame left, 250.
    int64_t wait = next < timeline.size() ? timeline[next].value("at", int64_t{0}) - now : 250;
    if (!rep.wait(std::chrono::milliseconds(std::clamp<int64_t>(wait, 1, 250)))) return;
  }
}

namespace {

// The lookup applies the visibility rules; the write below then works on the stored record
// directly.
void cancelRevision(State& s, Request& req, Reply& rep) {
  const std::string& id = req.params.at("revision");
  if (findRevision(s, req).is_null()) return sendNoRevision(rep, req);
  int status = 200;
  Json answer;
  // The status is checked inside the write, so the decision and the cut see the same state.
  auto saved = s.write([&](Json& doc) {
    Json& rev = doc["revisions"][id];
    int64_t now = wallMs(), seq = rev.value("sequence", int64_t{0});
    std::string current = statusAt(rev["timeline"], now);
    // A finished revision (including one that is running) and one already deploying both get 409
    // with the current status, and their timeline is left untouched.
    if (terminalStatus(current)) {
      status = 409;
      answer = {{"error", fmt::format("revision #{} has already finished: it is {}", seq, current)},
                {"status", current}};
      return;
    }
    if (current == "deploying") {
      status = 409;
      answer = {{"error", fmt::format("the rollout of revision #{} has started and can no longer be stopped", seq)},
                {"status", current}};
      return;
    }
    // Frames that are not yet due are discarded, and cancelled plus an end message are stamped
    // now, so streams that are open see them on their next read.
    cutTimeline(rev, now,
                {Json{{"status", "cancelled"}}, Json{{"end", fmt::format("Deployment #{} was cancelled.", seq)}}});
    rev["statusReason"] = "cancelled from the command line";
    answer = {{"id", id}, {"sequence", seq}, {"status", "cancelled"}, {"statusReason", rev["statusReason"]}};
  });
  if (!saved) return sendError(rep, 500, saved.error().text());
  sendJSON(rep, status, answer);
}

// Sets the detached flag on the stored revision and answers with its id and sequence; the timeline
// is not changed.
void detachRevision(State& s, Request& req, Reply& rep) {
  const std::string& id = req.params.at("revision");
  if (findRevision(s, req).is_null()) return sendNoRevision(rep, req);
  Json answer;
  auto saved = s.write([&](Json& doc) {
    Json& rev = doc["revisions"][id];
    rev["detached"] = true;
    answer = {{"id", id}, {"sequence", rev.value("sequence", int64_t{0})}, {"detached", true}};
  });
  if (!saved) return sendError(rep, 500, saved.error().text());
  sendJSON(rep, 200, answer);
}

// A service behind an endpoint starts after its revision runs: 503 until then and
// for a while after, then 200.
void answerEndpoint(State& s, Request& req, Reply& rep) {
  // Looks the id up with no application or organization check, matching the Public access of the
  // endpoint routes.
  const std::string& id = req.params.at("revision");
  Json rev = s.read([&](const Json& doc) -> Json {
    auto revs = doc.find("revisions");
    if (revs == doc.end() || !revs->contains(id)) return nullptr;
    return (*revs)[id];
  });
  if (rev.is_null()) return rep.send(404, {{"Content-Type", "text/plain"}}, "no such endpoint\n");
  int64_t runningAt = -1;
  for (auto& e : rev["timeline"])
    if (e["frame"].value("status", "") == "running") runningAt = e.value("at", int64_t{0});
  int64_t now = wallMs();
  // A timeline with no running frame (failed, cancelled or replaced) answers 503 for good.
  // Example: running at T with healthyAfterMs 2000 gives 503 before T+2000 and 200 from then on.
  if (runningAt < 0 || now < runningAt || now - runningAt < rev.value("healthyAfterMs", int64_t{0}))
    return rep.send(503, {{"Content-Type", "text/plain"}}, "starting\n");
  rep.send(200, {{"Content-Type", "text/plain"}}, fmt::format("{} is up\n", req.params.at("service")));
}

// value() and get<int>() throw on a field of the wrong type, such as "app": 5 or a port given as a
// string; the catch turns that into a 400 message.
base::Result<RevisionSpec> specFromJSON(const nlohmann::json& j, const Request& req) {
  if (!j.is_object()) return base::failf("revision must be a JSON object");
  RevisionSpec plan;
  try {
    plan.app = j.value("app", "");
    plan.org = j.value("org", "");
    plan.deployment = j.value("deployment", "");
    plan.failBuildOf = j.value("failBuildOf", "");
    for (auto& sv : j.value("services", nlohmann::json::array())) {
      ServiceSpec svc{sv.value("name", ""), sv.value("dockerfile", ""), {}};
      for (auto& p : sv.value("ports", nlohmann::json::array())) svc.ports.push_back(p.get<int>());
      plan.services.push_back(std::move(svc));
    }
  } catch (const std::exception& e) {
    return base::failf("revision: {}", e.what());
  }
  if (plan.app.empty()) return base::failf("revision: \"app\" is required");
  // The base URL comes from the request, so endpoint and page URLs name the host the caller used.
  plan.baseURL = baseURLOf(req);
  return plan;
}

}  // namespace

void registerRevisionRoutes(Router& r, State& s) {
  const std::string rev = "/cli/applications/{app}/deployments/{revision}";

  r.add("GET", rev + "/progress", [&s](Request& req, Reply& rep) { streamRevisionProgress(s, req, rep, std::nullopt); });
  r.add("GET", rev, [&s](Request& req, Reply& rep) {
    if (findRevision(s, req).is_null()) return sendNoRevision(rep, req);
    Json out = revisionRecord(s, req.params.at("app"), req.params.at("revision"), wallMs());
    sendJSON(rep, 200, out);
  });
  r.add("POST", rev + "/cancel", [&s](Request& req, Reply& rep) { cancelRevision(s, req, rep); });
  r.add("POST", rev + "/detach", [&s](Request& req, Reply& rep) { detachRevision(s, req, rep); });

  // The second pattern names the port, which endpointsFor adds to the URL when a service has
  // several ports.
  for (const char* pattern : {"/_endpoints/{revision}/{service}", "/_endpoints/{revision}/{service}/{port}"})
    r.add("GET", pattern, [&s](Request& req, Reply& rep) { answerEndpoint(s, req, rep); }, Access::Public);

  r.add(
      "PUT", "/_admin/simulation",
      [&s](Request& req, Reply& rep) {
        auto j = parseJSONBody(req, rep);
        if (!j) return;
        // Fields that are absent keep Pace's defaults; the answer echoes the pace that is now in
        // effect.
        Pace p = Pace::from(Json(*j));
        if (auto saved = setPace(s, p); !saved) return sendError(rep, 500, saved.error().text());
        sendJSON(rep, 200, p.json());
      },
      Access::Admin);
  r.add(
      "GET", "/_admin/revisions",
      [&s](Request&, Reply& rep) {
        // Every stored revision, timelines included, whatever its organization.
        Json out = s.read([](const Json& doc) { return doc.value("revisions", Json::object()); });
        sendJSON(rep, 200, Json{{"revisions", out}});
      },
      Access::Admin);
  r.add(
      "POST", "/_admin/revisions",
      [&s](Request& req, Reply& rep) {
        auto j = parseJSONBody(req, rep);
        if (!j) return;
        auto plan = specFromJSON(*j, req);
        if (!plan) return sendError(rep, 400, plan.error().text());
        auto answer = startRevision(s, *plan);
        if (!answer) return sendError(rep, 500, answer.error().text());
        // 201 with the new id, sequence, pending status and page URL.
        sendJSON(rep, 201, *answer);
      },
      Access::Admin);
  r.add(
      "POST", "/_admin/progress-scripts",
      [&s](Request& req, Reply& rep) {
        auto j = parseJSONBody(req, rep);
        if (!j) return;
        auto sc = streamScriptFromJSON(*j);
        if (!sc) return sendError(rep, 400, sc.error().text());
        if (auto saved = addStreamScript(s, *sc); !saved) return sendError(rep, 500, saved.error().text());
        // Queued scripts are used by later client streams, in the order they were added.
        rep.send(204, {}, "");
      },
      Access::Admin);
  r.add(
      "DELETE", "/_admin/progress-scripts",
      [&s](Request&, Reply& rep) {
        // Memory holds the change; a save that failed is made by the next write.
        (void)s.write([](Json& doc) { doc.erase("progressScripts"); });
        rep.send(204, {}, "");
      },
      Access::Admin);
}

}  // namespace tess::localplatform
