// Revisions and their simulated lives. A revision is created with its whole future
// written down as a timeline of progress frames, each due at a wall-clock time:
// queued, building (output lines derived from each context's Dockerfile), built,
// rolling out, endpoints, running, and the closing sentence. Streams replay the
// timeline as its frames fall due; a cancel or a newer revision cuts the future off
// and writes a different ending. Nothing runs in the background, so a revision costs
// nothing while no one watches it, and the state file holds everything.
//
// Revisions live in the state under "revisions", keyed by id, and the pace of the
// simulation under "simulation".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localplatform/state.h"

namespace tess::localplatform {

// Milliseconds each step takes; tests make them short.
struct Pace {
  int64_t queueMs = 1500;     // pending until a build worker picks it up
  int64_t stepMs = 350;       // per Dockerfile instruction
  int64_t builtMs = 800;      // built, waiting for the rollout
  int64_t rolloutMs = 2000;   // deploying
  int64_t healthyAfterMs = 3000;  // after running, the endpoints answer 503 this long

  static Pace from(const Json& j);
  Json json() const;
};

Pace currentPace(const State& s);
base::Result<void> setPace(State& s, const Pace& p);

struct ServiceSpec {
  std::string name;
  std::string dockerfile;  // text of the build context's Dockerfile; empty: an image service
  std::vector<int> ports;  // published container ports
};

struct RevisionSpec {
  std::string app;
  std::string org;
  std::string deployment;  // may be empty
  std::vector<ServiceSpec> services;
  // A partial revision leaves the deployment's other running services in place.
  bool partial = false;
  std::string baseURL;     // where this server is reached, for endpoint and page URLs
  // Ends the build with a failure at this service's first instruction (testing aid);
  // a Dockerfile step `RUN false` or `RUN exit 1` fails its build as well.
  std::string failBuildOf;
};

// Writes the revision and its timeline, supersedes the deployment's unfinished older
// revisions, and returns the record an accepted upload answers with.
base::Result<Json> startRevision(State& s, const RevisionSpec& plan);

// Milliseconds since the Unix epoch.
int64_t wallMs();
// A wall-clock time in UTC, formatted by strftime.
std::string utcText(int64_t ms, const char* format);

// The revision as the one-shot read answers it, at time `now`; null when unknown.
Json revisionRecord(const State& s, const std::string& app, const std::string& id, int64_t now);

// Build output for one service: one or more lines per Dockerfile instruction, and
// whether a step fails.
struct BuildLines {
  std::vector<std::string> lines;
  bool failed = false;
};
BuildLines buildOutput(const std::string& service, const std::string& dockerfile);

// A stream that does not go as the timeline says, for tests. Scripts wait in the
// state under "progressScripts" and are used up in order by the streams they match.
struct StreamScript {
  std::string revision;            // empty: any
  std::vector<std::string> lines;  // sent as they are, one per line; empty: the timeline
  int dropAfter = -1;              // with the timeline: frames before the drop; < 0: none
  int64_t holdMs = 0;              // pause before the stream ends or drops
  bool clean = false;              // end the answer properly instead of dropping it
  int times = 1;                   // streams it applies to; < 0: every one
  bool hexLines = false;           // each line is written in hex: bytes JSON cannot carry
};

// The bytes of a scripted line: the line itself, or decoded from hex.
std::string scriptedLineBytes(const std::string& line, bool hex);

// From {"revision", "lines": [string or frame object...], "dropAfter", "holdMs",
// "clean", "times", "hexLines"}.
base::Result<StreamScript> streamScriptFromJSON(const nlohmann::json& j);
base::Result<void> addStreamScript(State& s, const StreamScript& sc);
// The script for the next stream of this revision, counting it used.
std::optional<StreamScript> takeStreamScript(State& s, const std::string& revision);
// How many streams of this revision were opened before this one.
int countJoin(State& s, const std::string& revision);

// Keeps the frames of the revision already due at `now` and puts `ending` right
// after them: how a cancel or a newer revision rewrites the future.
void cutTimeline(Json& rev, int64_t now, const std::vector<Json>& ending);

// The status word in effect at `now` from a timeline.
std::string statusAt(const Json& timeline, int64_t now);

// Whether a revision in this status has stopped moving.
bool terminalStatus(const std::string& s);

}  // namespace tess::localplatform
