/*
 * Simulates deployments. A revision's entire future is written into the state document at once as
 * a timeline of time-stamped frames, and readers reveal only the frames whose time has come.
 * startRevision builds the timeline from the current pace and the services' Dockerfiles;
 * cutTimeline rewrites the future when a revision is cancelled or replaced. statusAt,
 * revisionRecord and the progress stream all read the same timeline against wallMs, and stream
 * scripts and join counts are kept in the document beside the revisions. All access goes through
 * State::read and State::write.
 */
#include "localplatform/revisions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <sstream>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "localplatform/deployment_services.h"

namespace tess::localplatform {

// running counts as terminal because only the end frame follows it in a timeline.
bool terminalStatus(const std::string& s) {
  return s == "running" || s == "failed" || s == "cancelled" || s == "rolled_back";
}

namespace {

// Drops leading and trailing whitespace and folds each inner run into one space: "  RUN  a \t b "
// gives "RUN a b".
std::string collapse(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Dockerfile instructions with continuation lines joined; comments and blank lines
// left out.
std::vector<std::string> instructions(const std::string& dockerfile) {
  std::vector<std::string> out;
  std::istringstream in(dockerfile);
  std::string line, current;
  while (std::getline(in, line)) {
    // Strips the CR of CRLF line endings so that the backslash test below sees the backslash.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = collapse(line);
    // Blank and '#' lines are skipped only between instructions.
    if (current.empty() && (trimmed.empty() || trimmed.front() == '#')) continue;
    // The backslash is tested on the untrimmed line. "RUN a \" followed by "  && b" gives "RUN a
    // && b"; a backslash followed by a space does not continue the line.
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      current += collapse(line) + " ";
      continue;
    }
    current += trimmed;
    if (!collapse(current).empty()) out.push_back(collapse(current));
    current.clear();
  }
  // A file that ends inside a continuation still yields its last instruction.
  if (!collapse(current).empty()) out.push_back(collapse(current));
  return out;
}

// Only these forms fail the simulated build after whitespace is folded: "exit  1" fails, while
// "exit 2" or "false || true" succeed.
bool failingRun(const std::string& args) {
  std::string a = collapse(args);
  return a == "false" || a == "exit 1" || a == "/bin/false";
}


Json endpointsFor(const RevisionSpec& plan, const std::string& id) {
  // The endpoints point back at this server, which answers their health itself.
  std::string host = "127.0.0.1";
  int port = 0;
  auto scheme = plan.baseURL.find("://");
  std::string hostPort = scheme == std::string::npos ? plan.baseURL : plan.baseURL.substr(scheme + 3);
  if (auto slash = hostPort.find('/'); slash != std::string::npos) hostPort.resize(slash);
  // The last colon is used, so only the part after it is read as the port.
  if (auto colon = hostPort.rfind(':'); colon != std::string::npos) {
    host = hostPort.substr(0, colon);
    port = std::atoi(hostPort.c_str() + colon + 1);
  }
  Json eps = Json::array();
  for (auto& svc : plan.services) {
    for (int target : svc.ports) {
      static const int databasePorts[] = {5432, 3306, 6379, 27017};
      bool database = std::find(std::begin(databasePorts), std::end(databasePorts), target) != std::end(databasePorts);
      Json ep{{"service", svc.name}, {"protocol", "tcp"}, {"host", host}};
      if (database) {
        // These target ports get port 30000 + target % 10000 (5432 gives 35432, 27017 gives
        // 37017), are not edge-routed and have no URL.
        ep["port"] = 30000 + target % 10000;
        ep["targetPort"] = target;
        ep["assigned"] = true;
        ep["edgeRouted"] = false;
      } else {
        ep["port"] = port;
        ep["targetPort"] = target;
        ep["assigned"] = true;
        ep["edgeRouted"] = true;
        std::string path = fmt::format("/_endpoints/{}/{}", id, svc.name);
        // The port is appended only when the service has several, matching the two /_endpoints
        // route patterns.
        if (svc.ports.size() > 1) path += fmt::format("/{}", target);
        ep["url"] = plan.baseURL + path;
      }
      eps.push_back(std::move(ep));
    }
  }
  return eps;
}

}  // namespace

// Keeps the due entries and discards the future ones. The ending frames are stamped now (no kept
// entry is later than now), so they are due at once and the timeline stays in time order.
void cutTimeline(Json& rev, int64_t now, const std::vector<Json>& ending) {
  Json kept = Json::array();
  int64_t at = now;
  for (auto& e : rev["timeline"]) {
    if (e.value("at", int64_t{0}) > now) break;
    at = std::max(at, e.value("at", int64_t{0}));
    kept.push_back(e);
  }
  for (auto& f : ending) kept.push_back(Json{{"at", at}, {"frame", f}});
  rev["timeline"] = std::move(kept);
}

// A non-object, or any absent field, leaves Pace's defaults in place.
Pace Pace::from(const Json& j) {
  Pace p;
  if (!j.is_object()) return p;
  p.queueMs = j.value("queueMs", p.queueMs);
  p.stepMs = j.value("stepMs", p.stepMs);
  p.builtMs = j.value("builtMs", p.builtMs);
  p.rolloutMs = j.value("rolloutMs", p.rolloutMs);
  p.healthyAfterMs = j.value("healthyAfterMs", p.healthyAfterMs);
  return p;
}

Json Pace::json() const {
  return Json{{"queueMs", queueMs},
              {"stepMs", stepMs},
              {"builtMs", builtMs},
              {"rolloutMs", rolloutMs},
              {"healthyAfterMs", healthyAfterMs}};
}

Pace currentPace(const State& s) {
  return s.read([](const Json& doc) { return Pace::from(doc.value("simulation", Json::object())); });
}

base::Result<void> setPace(State& s, const Pace& p) {
  return s.write([&](Json& doc) { doc["simulation"] = p.json(); });
}

int64_t wallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Milliseconds are truncated to whole seconds and formatted in UTC, for example "%H:%M:%S" gives
// "14:03:09".
std::string utcText(int64_t ms, const char* format) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &utc);
  return buf;
}

// Writes one header line per instruction plus a detail line for FROM, RUN, COPY and ADD. For "FROM
// alpine AS base" as step 1 of 3 for web, this gives "#1 [web 1/3] FROM alpine AS base" and "#1
// load metadata for alpine". The first failing RUN ends the output with no export lines.
BuildLines buildOutput(const std::string& service, const std::string& dockerfile) {
  BuildLines b;
  auto steps = instructions(dockerfile);
  int n = static_cast<int>(steps.size());
  for (int i = 0; i < n; ++i) {
    const std::string& text = steps[i];
    auto sp = text.find(' ');
    // The keyword is uppercased, so "run false" fails too.
    std::string keyword = base::upper(text.substr(0, sp));
    std::string args = sp == std::string::npos ? "" : text.substr(sp + 1);
    // Instructions longer than 100 bytes are cut to 99 bytes plus an ellipsis.
    std::string shown = text.size() > 100 ? text.substr(0, 99) + "…" : text;
    int step = i + 1;
    b.lines.push_back(fmt::format("#{} [{} {}/{}] {}", step, service, step, n, shown));
    if (keyword == "FROM") {
      b.lines.push_back(fmt::format("#{} load metadata for {}", step, args.substr(0, args.find(' '))));
    } else if (keyword == "RUN") {
      if (failingRun(args)) {
        b.lines.push_back(fmt::format("#{} ERROR: process \"/bin/sh -c {}\" did not complete successfully: exit code: 1",
                                      step, args));
        b.failed = true;
        return b;
      }
      // The shown time cycles with the step: step 2 gives 1.0s, and step 5 gives 0.4s.
      b.lines.push_back(fmt::format("#{} DONE {:.1f}s", step, 0.4 + 0.3 * (step % 5)));
    } else if (keyword == "COPY" || keyword == "ADD") {
      b.lines.push_back(fmt::format("#{} DONE 0.1s", step));
    }
  }
  b.lines.push_back(fmt::format("#{} exporting to image", n + 1));
  b.lines.push_back(fmt::format("#{} naming to registry.local/{}:latest done", n + 1, service));
  return b;
}

// The last status frame that is due; an empty string when none is due yet.
std::string statusAt(const Json& timeline, int64_t now) {
  std::string status;
  for (auto& e : timeline) {
    if (e.value("at", int64_t{0}) > now) break;
    auto& f = e["frame"];
    if (f.contains("status")) status = f["status"].get<std::string>();
  }
  return status;
}

// Sequences count per org/app/deployment key: the first revision of app web with no org and no
// deployment, key "/web/", gets 1.
base::Result<Json> startRevision(State& s, const RevisionSpec& plan) {
  Pace pace = currentPace(s);
  std::string id = "rev_" + randomHex(8);
  int64_t now = wallMs();
  Json answer;
  auto saved = s.write([&](Json& doc) {
    // A missing or non-object container is replaced by an empty object before use.
    for (const char* k : {"revisions", "revisionSequences"})
      if (!doc[k].is_object()) doc[k] = Json::object();
    std::string key = plan.org + "/" + plan.app + "/" + plan.deployment;
    int64_t seq = doc["revisionSequences"].value(key, int64_t{0}) + 1;
    doc["revisionSequences"][key] = seq;

    // A newer revision replaces every unfinished one of the same deployment.
    for (auto& [oldID, old] : doc["revisions"].items()) {
      if (old.value("app", "") != plan.app || old.value("org", "") != plan.org ||
          old.value("deployment", "") != plan.deployment)
        continue;
      // Finished revisions keep their history; only unfinished ones are cut to superseded,
      // rolled_back and an end frame, all stamped now.
      if (terminalStatus(statusAt(old["timeline"], now))) continue;
      int64_t oldSeq = old.value("sequence", int64_t{0});
      cutTimeline(old, now,
                  {Json{{"superseded", {{"by", seq}}}}, Json{{"status", "rolled_back"}},
                   Json{{"end", fmt::format("Deployment #{} was replaced by revision #{} before it finished.", oldSeq,
                                            seq)}}});
      old["statusReason"] = fmt::format("replaced by revision #{}", seq);
    }

    Json timeline = Json::array();
    // t advances by the pace. Example: with queueMs 1000, stepMs 400 and three build lines,
    // building is at now+1000, the lines at +1200, +1400 and +1600, and built at +2000. Deploying
    // follows builtMs later, and endpoints, running and end all come rolloutMs after deploying.
    int64_t t = now;
    auto add = [&](Json frame) { timeline.push_back(Json{{"at", t}, {"frame", std::move(frame)}}); };
    add({{"status", "pending"}});
    t += pace.queueMs;
    add({{"status", "building"}});
    std::string failedService;
    for (auto& svc : plan.services) {
      // A service with no Dockerfile adds no build lines unless it is the one made to fail.
      if (svc.dockerfile.empty() && svc.name != plan.failBuildOf) continue;
      BuildLines b = buildOutput(svc.name, svc.dockerfile);
      if (svc.name == plan.failBuildOf && !b.failed) {
        // A forced failure keeps at most the first line of the real output, then adds the error
        // line.
        b.lines.resize(std::min<size_t>(b.lines.size(), 1));
        b.lines.push_back("ERROR: the build was made to fail");
        b.failed = true;
      }
      int64_t perLine = b.lines.empty() ? 0 : pace.stepMs / 2;
      for (auto& line : b.lines) {
        t += perLine;
        add({{"service", svc.name}, {"line", line}});
      }
      // The first failed service stops the builds of the services after it.
      if (b.failed) {
        failedService = svc.name;
        break;
      }
    }
    std::string reason;
    // The failure, failed and end frames share the time of the last build line.
    if (!failedService.empty()) {
      std::string ref = "BF-" + base::upper(randomHex(3));
      add({{"failure", {{"reference", ref}, {"url", plan.baseURL + "/failures/" + ref}}}});
      add({{"status", "failed"}});
      reason = fmt::format("the build of {} failed", failedService);
      add({{"end", fmt::format("Deployment #{} failed: {}.", seq, reason)}});
    } else {
      t += pace.stepMs;
      add({{"status", "built"}});
      t += pace.builtMs;
      add({{"status", "deploying"}});
      Json eps = endpointsFor(plan, id);
      t += pace.rolloutMs;
      // The endpoints frame is left out when no service declares a port.
      if (!eps.empty()) add({{"endpoints", eps}});
      add({{"status", "running"}});
      add({{"end", fmt::format("Deployment #{} is running.", seq)}});
    }

    // The services come from the compose document, not from the timeline: a stop and a
    // start give the revision a fresh timeline that names none of them.
    Json services = Json::array();
    auto addService = [&services](const std::string& name) {
      if (std::find(services.begin(), services.end(), name) == services.end()) services.push_back(name);
    };
    for (auto& svc : plan.services) addService(svc.name);
    if (plan.partial) {
      Json live = liveRevision(doc, plan.app, plan.org, plan.deployment, now);
      if (!live.is_null())
        for (auto& name : servicesOf(live)) addService(name);
    }

    std::string url = fmt::format("{}/apps/{}/deployments/{}", plan.baseURL, plan.app, id);
    doc["revisions"][id] = Json{{"id", id},
                                {"app", plan.app},
                                {"org", plan.org},
                                {"deployment", plan.deployment},
                                {"sequence", seq},
                                {"services", std::move(services)},
                                {"createdAt", now},
                                {"url", url},
                                {"statusReason", reason},
                                {"healthyAfterMs", pace.healthyAfterMs},
                                {"detached", false},
                                {"timeline", std::move(timeline)}};
    // The answer always says pending, because the first frame is pending at now.
    answer = Json{{"id", id}, {"sequence", seq}, {"status", "pending"}, {"url", url}};
  });
  if (!saved) return base::fail(saved.error());
  return answer;
}

// Builds the client's view of a revision at now. statusReason is filled only once the status is
// terminal, and failure and supersededBy appear only after their frames are due.
Json revisionRecord(const State& s, const std::string& app, const std::string& id, int64_t now) {
  return s.read([&](const Json& doc) -> Json {
    auto revs = doc.find("revisions");
    if (revs == doc.end() || !revs->contains(id)) return nullptr;
    const Json& rev = (*revs)[id];
    if (rev.value("app", "") != app) return nullptr;
    Json out{{"id", id},
             {"name", rev.value("deployment", "")},
             {"sequence", rev.value("sequence", int64_t{0})},
             {"status", ""},
             {"statusReason", ""},
             {"running", false},
             {"url", rev.value("url", "")}};
    std::string status = statusAt(rev["timeline"], now);
    out["status"] = status;
    // statusReason is empty for revisions that finished by running or failing at build, and set by
    // cancel and by replacement.
    if (terminalStatus(status)) out["statusReason"] = rev.value("statusReason", "");
    out["running"] = status == "running";
    for (auto& e : rev["timeline"]) {
      if (e.value("at", int64_t{0}) > now) break;
      auto& f = e["frame"];
      if (f.contains("failure")) out["failure"] = f["failure"];
      if (f.contains("superseded")) out["supersededBy"] = f["superseded"]["by"];
    }
    return out;
  });
}

std::string scriptedLineBytes(const std::string& line, bool hex) {
  if (!hex) return line;
  std::string bytes;
  // Reads two hex digits per byte, so "4142" gives "AB"; a trailing odd digit is ignored.
  for (size_t i = 0; i + 1 < line.size(); i += 2) bytes += char(std::stoi(line.substr(i, 2), nullptr, 16));
  return bytes;
}

base::Result<StreamScript> streamScriptFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return base::failf("stream script must be a JSON object");
  StreamScript sc;
  try {
    sc.revision = j.value("revision", "");
    for (auto& l : j.value("lines", nlohmann::json::array()))
      sc.lines.push_back(l.is_string() ? l.get<std::string>() : l.dump());
    // Defaults: never drop (-1), no hold, an unclean finish, and one use.
    sc.dropAfter = j.value("dropAfter", -1);
    sc.holdMs = j.value("holdMs", int64_t{0});
    sc.clean = j.value("clean", false);
    sc.times = j.value("times", 1);
    sc.hexLines = j.value("hexLines", false);
  } catch (const std::exception& e) {
    return base::failf("stream script: {}", e.what());
  }
  return sc;
}

base::Result<void> addStreamScript(State& s, const StreamScript& sc) {
  return s.write([&](Json& doc) {
    if (!doc["progressScripts"].is_array()) doc["progressScripts"] = Json::array();
    doc["progressScripts"].push_back(Json{{"revision", sc.revision},
                                          {"lines", sc.lines},
                                          {"dropAfter", sc.dropAfter},
                                          {"holdMs", sc.holdMs},
                                          {"clean", sc.clean},
                                          {"times", sc.times},
                                          {"hexLines", sc.hexLines}});
  });
}

// Takes the first queued script whose revision is empty or equal to this one. times 1 removes it,
// a larger value counts down, and 0 or less keeps it for every stream.
std::optional<StreamScript> takeStreamScript(State& s, const std::string& revision) {
  // Most streams have no script: spare them a write of the state.
  bool any = s.read([](const Json& doc) {
    auto it = doc.find("progressScripts");
    return it != doc.end() && it->is_array() && !it->empty();
  });
  if (!any) return std::nullopt;
  std::optional<StreamScript> found;
  // Memory holds the change; a save that failed is made by the next write.
  (void)s.write([&](Json& doc) {
    auto it = doc.find("progressScripts");
    if (it == doc.end() || !it->is_array()) return;
    for (size_t i = 0; i < it->size(); ++i) {
      Json& j = (*it)[i];
      std::string rev = j.value("revision", "");
      if (!rev.empty() && rev != revision) continue;
      // The stored entry is parsed the same way as a posted script, and an entry the parser
      // rejects is passed over.
      auto sc = streamScriptFromJSON(nlohmann::json::parse(j.dump()));
      if (!sc) continue;
      found = *sc;
      int times = j.value("times", 1);
      if (times > 0) {
        if (times == 1)
          it->erase(i);
        else
          j["times"] = times - 1;
      }
      return;
    }
  });
  return found;
}

// Returns the number of joins before this one, so the first stream sees 0. An unknown revision
// records nothing and also returns 0.
int countJoin(State& s, const std::string& revision) {
  int before = 0;
  // Memory holds the change; a save that failed is made by the next write.
  (void)s.write([&](Json& doc) {
    if (!doc["revisions"].is_object() || !doc["revisions"].contains(revision)) return;
    Json& rev = doc["revisions"][revision];
    before = rev.value("joins", 0);
    rev["joins"] = before + 1;
  });
  return before;
}

}  // namespace tess::localplatform
