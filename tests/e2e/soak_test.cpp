// Soak: many `tess deploy` runs end to end against tessary-local, each with faults
// injected through the admin API (streams dropped or cut mid-line, answers delayed,
// some past their time limits, uploads reset or stalled, truncated JSON, 5xx storms)
// or with SIGINT or SIGTERM sent at a random moment (packing, upload, follow, health
// wait) on a pseudo-terminal. Every run must end the way the program promises: an
// exit code allowed for what happened, output that tells the same story, within its
// time limits, no crash or sanitizer report, the terminal mode put back, and no
// temporary file left in TMPDIR or HOME. tessary-local is checked after every run as
// well: a sanitizer report in its log or its end fails the run, whatever the client saw.
//
// A seeded generator picks everything, and each run has its own seed derived from the
// test's, so a failure replays with TESS_SOAK_SEED=<seed> TESS_SOAK_ONLY=<run>.
// TESS_SOAK_RUNS sets the number of runs (a few by default, so ctest stays quick);
// TESS_SOAK_SLOW=1 adds faults that wait out the longer limits. bench/soak runs many.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "admin_api.h"
#include "os/pseudo_terminal.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A terminal's output as it would stay on screen: a status line erased ("\r\x1b[K")
// is gone, other escape sequences and carriage returns are dropped.
std::string plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, "\r\x1b[K") == 0) {
      auto nl = out.rfind('\n');
      out.erase(nl == std::string::npos ? 0 : nl + 1);
      i += 4;
    } else if (text.compare(i, 2, "\x1b[") == 0) {
      i += 2;
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      ++i;
    } else if (text.compare(i, 2, "\x1b]") == 0) {  // a hyperlink's open or close
      auto st = text.find("\x1b\\", i);
      i = st == std::string::npos ? text.size() : st + 2;
    } else {
      if (text[i] != '\r') out += text[i];
      ++i;
    }
  }
  return out;
}

struct Knobs {
  uint64_t seed = 0;
  int runs = 0;
  int only = -1;  // replay one run
  bool slow = false;
};

Knobs knobs(int defaultRuns) {
  Knobs k;
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  k.seed = env("TESS_SOAK_SEED").empty() ? std::random_device{}() : std::stoull(env("TESS_SOAK_SEED"));
  k.runs = env("TESS_SOAK_RUNS").empty() ? defaultRuns : std::stoi(env("TESS_SOAK_RUNS"));
  k.only = env("TESS_SOAK_ONLY").empty() ? -1 : std::stoi(env("TESS_SOAK_ONLY"));
  k.slow = env("TESS_SOAK_SLOW") == "1";
  if (k.only >= 0) k.runs = k.only + 1;
  return k;
}

struct Rng {
  std::mt19937_64 g;
  explicit Rng(uint64_t seed) : g(seed) {}
  int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g) < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[size_t(range(0, int(v.size()) - 1))];
  }
};

// Each run's own seed, so one run can be replayed alone.
uint64_t runSeed(uint64_t seed, int run) {
  uint64_t z = seed + 0x9e3779b97f4a7c15ULL * uint64_t(run + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// How the runs ended, counted by kind, printed at the end of each test.
struct Tally {
  std::map<std::string, int> outcomes;
  int failures = 0;
  void print(const std::string& what, const Knobs& k) const {
    std::cout << "[soak] " << what << ": seed " << k.seed << ", " << (k.only >= 0 ? 1 : k.runs) << " run(s), "
              << failures << " not allowed\n";
    for (auto& [o, n] : outcomes) std::cout << "[soak]   " << n << "  " << o << "\n";
    std::cout << std::flush;
  }
};

// Every file under dir, as paths relative to it.
std::set<std::string> filesUnder(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

// The sandbox, the platform and a copy of the examples project, with TMPDIR of its
// own so that whatever the program leaves behind shows.
struct SoakBox {
  Sandbox box;
  LocalPlatform lp;
  fs::path dir, tmp;

  SoakBox() {
    dir = box.work / "soak";
    tmp = box.home.parent_path() / "tmp";
    fs::create_directories(tmp);
    fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", dir, fs::copy_options::recursive);
    box.env["TESS_TOKEN"] = lp.token();
    box.env["TMPDIR"] = tmp.string();
  }

  void admin(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto a = platformRequest(lp, method, path, body.is_null() ? "" : body.dump());
    ASSERT_LT(a.status, 300) << method << " " << path << " " << body.dump() << ": " << a.body;
  }

  void reset(const json& pace) {
    admin("DELETE", "/_admin/faults");
    admin("DELETE", "/_admin/progress-scripts");
    admin("PUT", "/_admin/simulation", pace);
  }

  std::vector<std::string> deployArgs(const std::string& app) const {
    return {"deploy", "--endpoint", lp.url(), "--yes", "--app", app, "--deployment", "main"};
  }

  // What was left behind: anything in TMPDIR, anything new in HOME.
  std::string leftovers(const std::set<std::string>& homeBefore) const {
    std::string found;
    for (auto& f : filesUnder(tmp)) found += " TMPDIR/" + f;
    for (auto& f : filesUnder(box.home))
      if (!homeBefore.contains(f)) found += " HOME/" + f;
    return found;
  }
};

// The message the entry printed after "tess: ", when there is exactly one.
std::optional<std::string> failureMessage(std::string err) {
  // A terminal echoes each Ctrl-C typed as "^C" where its cursor is, which may be the
  // start of the line tess is about to write.
  for (size_t at; (at = err.find("^C")) != std::string::npos;) err.erase(at, 2);
  auto at = err.find("tess: ");
  if (at == std::string::npos || (at > 0 && err[at - 1] != '\n')) return std::nullopt;
  if (err.find("\ntess: ", at + 1) != std::string::npos) return std::nullopt;
  return err.substr(at + 6);
}

// ---------------------------------------------------------------------------------
// Faults

struct FaultPlan {
  json pace;
  std::vector<json> faults, progressScripts;
  std::vector<std::string> labels;
  std::chrono::seconds bound{60};
};

const std::vector<std::string> kAPIPaths = {"/cli/applications/*", "/cli/organizations", "/cli/applications",
                                            "/applications/*/bundle", "*/progress"};

FaultPlan planFaults(Rng& rng, bool slow, int bundleBytes) {
  FaultPlan p;
  p.pace = {{"queueMs", rng.range(0, 300)},   {"stepMs", rng.range(0, 15)},
            {"builtMs", rng.range(0, 300)},   {"rolloutMs", rng.range(0, 300)},
            {"healthyAfterMs", rng.range(0, 1500)}};
  int dropsMax = slow ? 7 : 3;
  using Add = std::function<void()>;
  std::vector<std::pair<int, Add>> menu = {
      {3,
       [&] {
         int times = rng.range(1, dropsMax);
         p.progressScripts.push_back({{"dropAfter", rng.range(0, 8)},
                                      {"times", times},
                                      {"clean", rng.chance(0.5)},
                                      {"holdMs", rng.range(0, 300)}});
         p.labels.push_back(fmt::format("progress stream dropped x{}", times));
         p.bound += std::chrono::seconds(16);
       }},
      {3,
       [&] {
         std::string kind = rng.chance(0.5) ? "truncate" : "cutStream";
         int times = rng.range(1, dropsMax);
         p.faults.push_back({{"kind", kind}, {"path", "*/progress"}, {"afterBytes", rng.range(0, 1500)}, {"times", times}});
         p.labels.push_back(fmt::format("progress stream {} mid-line x{}", kind, times));
         p.bound += std::chrono::seconds(16);
       }},
      {2,
       [&] {
         std::string path = rng.pick(kAPIPaths);
         int ms = rng.range(50, 1500), times = rng.range(1, 3);
         p.faults.push_back({{"kind", "delay"}, {"path", path}, {"delayMs", ms}, {"times", times}});
         p.labels.push_back("answers delayed: " + path);
         p.bound += std::chrono::seconds(ms * times / 1000 + 2);
       }},
      {slow ? 3 : 1,
       [&] {
         // Past the 5 s limit of one health probe: the sweep after it passes.
         std::string kind = rng.chance(0.5) ? "delay" : "hang";
         p.faults.push_back({{"kind", kind}, {"path", "/_endpoints/*"}, {"delayMs", 5600}, {"times", 1}});
         p.labels.push_back("health probe " + kind + " past its limit");
         p.bound += 10s;
       }},
      {2,
       [&] {
         p.faults.push_back({{"kind", "cutUpload"},
                             {"path", "/applications/*/bundle"},
                             {"afterBytes", rng.range(0, bundleBytes)}});
         p.labels.push_back("upload reset midway");
       }},
      {1,
       [&] {
         int ms = rng.range(100, 2000);
         p.faults.push_back({{"kind", "stallUpload"},
                             {"path", "/applications/*/bundle"},
                             {"afterBytes", rng.range(0, bundleBytes)},
                             {"delayMs", ms}});
         p.labels.push_back("upload stalled");
         p.bound += 3s;
       }},
      {3,
       [&] {
         std::string path = rng.pick(kAPIPaths);
         p.faults.push_back({{"kind", "truncate"}, {"path", path}, {"afterBytes", rng.range(0, 60)}});
         p.labels.push_back("truncated JSON: " + path);
       }},
      {3,
       [&] {
         std::string path = rng.pick(std::vector<std::string>{"/cli/*", "/applications/*", "*/progress", "/_endpoints/*"});
         int status = rng.pick(std::vector<int>{500, 502, 503, 504});
         json f = {{"kind", "answer"}, {"path", path}, {"status", status}, {"times", rng.range(1, 12)}};
         f["body"] = rng.pick(std::vector<std::string>{"", R"({"error":"the platform is busy"})",
                                                       "<html><body>bad gateway</body></html>", R"({"error":)"});
         if (rng.chance(0.5)) f["headers"] = {{"Retry-After", "1"}};
         p.faults.push_back(f);
         p.labels.push_back(fmt::format("{} storm: {}", status, path));
         p.bound += 8s;
       }},
      {2,
       [&] {
         std::string path = rng.pick(kAPIPaths);
         std::string kind = rng.pick(std::vector<std::string>{"reset", "close", "cutBody"});
         json f = {{"kind", kind}, {"path", path}, {"times", rng.range(1, 3)}};
         if (kind == "cutBody") f["body"] = R"({"id":"r1","sequence":1,"status":"pending"})";
         p.faults.push_back(f);
         p.labels.push_back("connection " + kind + ": " + path);
         p.bound += 16s;
       }},
  };
  if (slow && rng.chance(0.03)) {
    // Past the five-minute limit of an ordinary request: rare, each costs its wait.
    p.faults.push_back({{"kind", "hang"}, {"method", "GET"}, {"path", "/cli/applications/*"}});
    p.labels.push_back("application read hangs past its limit");
    p.bound += 320s;
  }
  int total = 0;
  for (auto& [w, add] : menu) total += w;
  for (int n = rng.range(1, 2); n > 0; --n) {
    int r = rng.range(0, total - 1);
    for (auto& [w, add] : menu) {
      if (r < w) {
        add();
        break;
      }
      r -= w;
    }
  }
  return p;
}

// Failures a faulty platform may cause, by what the message says; anything else is
// not an allowed outcome.
const std::vector<std::pair<std::regex, std::string>> kFailureKinds = {
    {std::regex("did not answer in time"), "failed: timed out"},
    {std::regex("closed the connection (before it answered|while answering)"), "failed: connection closed"},
    {std::regex("^could not reach "), "failed: transport"},
    {std::regex("^decode .* response"), "failed: undecodable answer"},
    {std::regex("closed before the deploy finished\nNothing is known to be wrong"), "failed: stream ended, no verdict"},
    {std::regex("The revision was uploaded and is building"), "failed: progress refused"},
    {std::regex("^bundle upload failed: "), "failed: upload refused"},
    // The storm's bodies, worded as the platform's message or summarised.
    {std::regex("platform is busy|bad gateway|HTTP 50[0-4]|^\\{\"error\":|^50[0-4] [A-Za-z]", std::regex::icase),
     "failed: platform error"},
};

// The outcome of a run under faults, or a problem.
std::pair<std::string, std::string> judgeFaultRun(const Outcome& o) {
  if (has(o.err, "[harness: killed after timeout]")) return {"", "hung past its limits"};
  if (o.termSignal) return {"", fmt::format("killed by signal {}", o.termSignal)};
  if (sanitizerReport(o.all())) return {"", "sanitizer report"};
  if (o.exitCode == 0) {
    if (!has(o.out, " is running.\n")) return {"", "exit 0 without the running verdict"};
    if (has(withoutMarks(o.out), "] healthchecks passed\n")) return {"running, healthy", ""};
    if (has(withoutMarks(o.out), "] not healthy yet: ")) return {"running, not healthy in time", ""};
    // Learnt from the one revision read after the stream gave up: it names no
    // endpoints, so there is nothing to wait for.
    if (!has(o.out, "\nEndpoints:\n")) return {"running, endpoints never seen", ""};
    return {"", "exit 0 without a health outcome"};
  }
  if (o.exitCode != 1) return {"", fmt::format("exit {} is not allowed here", o.exitCode)};
  auto msg = failureMessage(o.err);
  if (!msg) return {"", "exit 1 without exactly one \"tess:\" line"};
  for (auto& [re, kind] : kFailureKinds)
    if (std::regex_search(*msg, re)) return {kind, ""};
  return {"", "unexpected failure: " + *msg};
}

TEST(Soak, DeploysUnderInjectedFaultsEndAsAllowed) {
  REQUIRE_PLATFORM();
  Knobs k = knobs(6);
  std::cout << "[soak] faults: seed " << k.seed << " (replay: TESS_SOAK_SEED=" << k.seed << ")\n" << std::flush;
  SoakBox s;
  const int bundleBytes = 4000;  // the examples' upload is a few KiB
  Tally tally;
  for (int i = 0; i < k.runs; ++i) {
    if (k.only >= 0 && i != k.only) continue;
    Rng rng(runSeed(k.seed, i));
    FaultPlan plan = planFaults(rng, k.slow, bundleBytes);
    s.reset(plan.pace);
    for (auto& f : plan.faults) s.admin("POST", "/_admin/faults", f);
    for (auto& p : plan.progressScripts) s.admin("POST", "/_admin/progress-scripts", p);
    auto homeBefore = filesUnder(s.box.home);

    auto o = s.box.tess(s.deployArgs(fmt::format("soak-{}", i)), {.cwd = s.dir, .timeout = plan.bound});
    auto [kind, problem] = judgeFaultRun(o);
    if (problem.empty())
      if (auto left = s.leftovers(homeBefore); !left.empty()) problem = "left behind:" + left;
    // A server that failed can look to the client like an allowed ending ("closed the
    // connection"), so its failure comes first.
    std::string serverTrouble = s.lp.trouble();
    if (!serverTrouble.empty()) problem = "tessary-local: " + serverTrouble;
    std::string faults;
    for (auto& l : plan.labels) faults += (faults.empty() ? "" : "; ") + l;
    if (!problem.empty()) {
      ++tally.failures;
      ADD_FAILURE() << "run " << i << " (TESS_SOAK_SEED=" << k.seed << " TESS_SOAK_ONLY=" << i << "), " << faults
                    << ": " << problem << "\nexit " << o.exitCode << "\n--- stdout\n"
                    << tail(o.out) << "\n--- stderr\n"
                    << tail(o.err) << "\n--- platform\n"
                    << tail(s.lp.log());
      if (!serverTrouble.empty()) break;  // later runs would meet the same server
      continue;
    }
    tally.outcomes[kind]++;
    std::string said;
    if (auto msg = failureMessage(o.err)) said = ": " + msg->substr(0, msg->find('\n'));
    std::cout << "[soak] run " << i << ": " << faults << " -> " << kind << said << "\n" << std::flush;
  }
  tally.print("faults", k);
}

// ---------------------------------------------------------------------------------
// Signals

enum class Moment { Packing, Upload, Queue, Build, Rollout, Health };
const char* const kMomentNames[] = {"packing", "upload", "queue", "build", "rollout", "health wait"};
// What the output shows once the moment has come.
const char* const kMomentMarkers[] = {"Reading the compose project", "Uploading ", "Waiting for a build worker",
                                      "Building", "Rolling out", "Waiting for healthchecks to pass"};

enum class Send { Interrupt, CtrlC, Terminate };
const char* const kSendNames[] = {"SIGINT", "Ctrl-C", "SIGTERM"};

// The answer to the detach-or-terminate question, when it is asked.
enum class Answer { Detach, Terminate, Empty, BadThenTerminate, SecondCtrlC, Terminated, EndOfInput };
const char* const kAnswerNames[] = {"d", "t", "empty line", "x then t", "second Ctrl-C", "SIGTERM", "end of input"};

struct SignalPlan {
  Moment moment;
  Send send;
  bool interactive;
  int burst;  // signals sent in a row; beyond the first they answer the question, or are dropped
  std::string onInterrupt;  // flag value, may be empty
  Answer answer;
  int delayMs;
  json pace;
  std::vector<json> faults;
  std::vector<std::string> labels;
  std::chrono::seconds bound{60};
};

SignalPlan planSignal(Rng& rng, bool slow) {
  SignalPlan p;
  p.moment = Moment(rng.range(0, 5));
  p.send = Send(rng.range(0, 2));
  p.interactive = rng.chance(0.6);
  p.onInterrupt = rng.pick(std::vector<std::string>{"", "detach", "terminate"});
  p.answer = Answer(rng.range(0, 6));
  p.delayMs = rng.range(0, 300);
  p.burst = rng.chance(0.2) ? 6 : 1;
  // Each phase lasts long enough for the signal to land in it.
  p.pace = {{"queueMs", p.moment == Moment::Queue ? 2000 : rng.range(0, 400)},
            {"stepMs", p.moment == Moment::Build ? 150 : rng.range(0, 20)},
            {"builtMs", rng.range(0, 300)},
            {"rolloutMs", p.moment == Moment::Rollout ? 2000 : rng.range(0, 400)},
            {"healthyAfterMs", p.moment == Moment::Health ? 2500 : rng.range(0, 1000)}};
  if (p.moment == Moment::Upload) {
    p.faults.push_back({{"kind", "stallUpload"},
                        {"path", "/applications/*/bundle"},
                        {"afterBytes", rng.range(0, 1 << 20)},
                        {"delayMs", 1500}});
  }
  // The platform's side of a terminate or a detach may fail too, when the signal
  // comes while following.
  bool following = p.moment == Moment::Queue || p.moment == Moment::Build || p.moment == Moment::Rollout;
  if (following && rng.chance(0.3)) {
    json f = rng.pick(std::vector<json>{
        {{"kind", "answer"}, {"status", 503}, {"body", R"({"error":"busy"})"}},
        {{"kind", "answer"}, {"status", 404}},
        {{"kind", "answer"}, {"status", 409}, {"body", R"({"error":"nothing to cancel"})"}},
        {{"kind", "reset"}},
    });
    f["path"] = "*/cancel";
    p.faults.push_back(f);
    p.labels.push_back(fmt::format("cancel answered {}", f.value("status", 0) ? std::to_string(f["status"].get<int>()) : "with a reset"));
  } else if (following && rng.chance(slow ? 0.2 : 0.0)) {
    // Past the 30 s limit of the cancel request.
    p.faults.push_back({{"kind", "hang"}, {"path", "*/cancel"}});
    p.labels.push_back("cancel hangs past its limit");
    p.bound += 31s;
  }
  if (following && p.interactive && p.send != Send::Terminate && rng.chance(slow ? 0.4 : 0.15)) {
    // Past the 5 s limit of the detach request: the detach still ends the follow.
    p.faults.push_back({{"kind", "hang"}, {"path", "*/detach"}});
    p.labels.push_back("detach hangs past its limit");
    p.bound += 6s;
  }
  return p;
}

// tess on a terminal of its own, under a small parent that stays on that terminal:
// it names tess's process id first, and once tess has ended, its exit and whether
// the terminal's mode is what it was before tess started.
os::PtyProcess spawnOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                                 const fs::path& cwd) {
  std::vector<std::string> argv{TESS_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv;
  for (auto& [k, v] : env) envv.push_back(k + "=" + v);
  std::string dir = cwd.string();
  auto child = os::PtyProcess::spawn([argv, envv, dir] {
    termios before{};
    ::tcgetattr(0, &before);
    // Ctrl-C on the terminal reaches every process in its foreground group: only tess
    // should take it.
    ::signal(SIGINT, SIG_IGN);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGINT, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      for (auto& s : envv) e.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      e.push_back(nullptr);
      dprintf(1, "[soak pid %d]\n", int(::getpid()));
      ::execve(a[0], a.data(), e.data());
      ::_exit(127);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    termios after{};
    ::tcgetattr(0, &after);
    bool same = before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
                before.c_lflag == after.c_lflag && before.c_cflag == after.c_cflag &&
                std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
    // Put the mode back for this parent's own line, whatever tess left.
    ::tcsetattr(0, TCSANOW, &before);
    dprintf(1, "\n[soak end exit=%d signal=%d terminal=%s]\n", WIFEXITED(st) ? WEXITSTATUS(st) : -1,
            WIFSIGNALED(st) ? WTERMSIG(st) : 0, same ? "same" : "changed");
    return 0;
  });
  if (!child) throw std::runtime_error(child.error().text());
  return std::move(*child);
}

// Reads until one of the texts shows (its index) or the time is up (-1).
int readUntilAny(os::PtyProcess& child, const std::vector<std::string>& texts, base::Duration timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (size_t i = 0; i < texts.size(); ++i)
      if (has(child.output(), texts[i])) return int(i);
    if (std::chrono::steady_clock::now() >= until) return -1;
    if (!child.readUntil("\x01", 50ms) && has(child.output(), "[soak end ")) {
      for (size_t i = 0; i < texts.size(); ++i)
        if (has(child.output(), texts[i])) return int(i);
      return -1;
    }
  }
}

struct SignalRun {
  int exitCode = -1, termSignal = 0;
  bool terminalSame = false;
  bool signalled = false, asked = false;
  std::string answered;  // "detach" or "terminate" when the question was answered
  std::string output;    // plain text
};

// The decision the question must reach for this answer.
std::string decisionFor(Answer a, const std::string& fallback) {
  switch (a) {
    case Answer::Detach:
      return "detach";
    case Answer::Terminate:
    case Answer::BadThenTerminate:
    case Answer::Terminated:
      return "terminate";
    case Answer::Empty:
    case Answer::SecondCtrlC:
    case Answer::EndOfInput:
      return fallback;
  }
  return "";
}

// The outcome of a signalled run, or a problem: the story the output tells must be
// one the signal allows, and the exit code the one that story ends with.
std::pair<std::string, std::string> judgeSignalRun(const SignalRun& r, const SignalPlan& p) {
  const std::string o = withoutMarks(r.output);
  bool term = p.send == Send::Terminate;
  if (sanitizerReport(o)) return {"", "sanitizer report"};
  if (!r.terminalSame) return {"", "the terminal mode was not put back"};
  if (r.asked && (term || !p.interactive)) return {"", "asked the question without a SIGINT on an interactive terminal"};
  bool cancelled = has(o, "] Cancelled revision #"), refused = has(o, "] Could not cancel revision #");
  bool carriesOn = has(o, "\nThe deploy carries on without this terminal — ");
  bool running = has(o, " is running.\n");
  bool health = has(o, "] healthchecks passed\n") || has(o, "] not healthy yet: ") ||
                (running && !has(o, "\nEndpoints:\n"));
  auto msg = failureMessage(o.substr(0, o.rfind("[soak end ")));
  if (!r.answered.empty()) {
    bool detached = carriesOn && !cancelled && !refused;
    if ((r.answered == "detach") != detached) return {"", "the answer " + r.answered + " was not carried out"};
  }
  // Once the command has returned, signals have their default effect again: one that
  // comes then (the rest of a burst whose first signal ended the command) ends the
  // process.
  if (r.termSignal) {
    if (r.termSignal == (term ? SIGTERM : SIGINT) &&
        (p.burst > 1 || health || carriesOn || cancelled || refused || msg))
      return {"ended by the signal after the command returned", ""};
    return {"", fmt::format("killed by signal {}", r.termSignal)};
  }
  if (p.interactive && !term && (cancelled || refused || carriesOn) && !r.asked)
    return {"", "a SIGINT on an interactive terminal ended the follow without asking"};
  auto expect = [&](int code, std::string kind) -> std::pair<std::string, std::string> {
    if (r.exitCode == code) return {kind + fmt::format(" (exit {})", code), ""};
    return {"", fmt::format("{}, yet exit {} instead of {}", kind, r.exitCode, code)};
  };
  if (!r.signalled) return running && health ? expect(0, "running before the signal") : std::pair<std::string, std::string>{"", "ended badly before the signal"};
  if (cancelled) return expect(130, "rollout cancelled");
  if (refused) return expect(term ? 143 : 1, "cancel refused");
  if (carriesOn) {
    if (term) return {"", "detached after SIGTERM"};
    return expect(0, "detached");
  }
  if (running && health) {
    // The wait ended before the signal came; one that comes after the follow ended
    // cancels the command's context.
    if (r.exitCode == 0) return {"running, signal after the health wait (exit 0)", ""};
    if (term) return expect(143, "running, then SIGTERM");
    return {"", fmt::format("running and healthy, yet exit {}", r.exitCode)};
  }
  // A signal (or the Ctrl-C key) during the health wait ends it at once.
  if (running && msg && msg->find(" during the healthcheck wait\nThe revision is running; ") != std::string::npos)
    return expect(term ? 143 : 1, "running, health wait ended by the signal");
  if (msg && !running) return expect(term ? 143 : 1, "stopped before following");
  return {"", fmt::format("an ending that matches no allowed outcome, exit {}", r.exitCode)};
}

TEST(Soak, SignalsAtRandomMomentsEndAsAllowed) {
  REQUIRE_PLATFORM();
  Knobs k = knobs(6);
  std::cout << "[soak] signals: seed " << k.seed << " (replay: TESS_SOAK_SEED=" << k.seed << ")\n" << std::flush;
  SoakBox s;
  {
    // Enough to pack and send that a signal can land while it happens.
    Rng fill(k.seed);
    std::string blob(6 << 20, '\0');
    for (auto& c : blob) c = char(fill.g());
    std::ofstream(s.dir / "web" / "blob.bin", std::ios::binary) << blob;
  }
  Tally tally;
  for (int i = 0; i < k.runs; ++i) {
    if (k.only >= 0 && i != k.only) continue;
    Rng rng(runSeed(k.seed, i));
    SignalPlan plan = planSignal(rng, k.slow);
    s.reset(plan.pace);
    for (auto& f : plan.faults) s.admin("POST", "/_admin/faults", f);
    auto homeBefore = filesUnder(s.box.home);

    std::vector<std::string> args = s.deployArgs(fmt::format("soak-{}", i));
    if (!plan.onInterrupt.empty()) args.insert(args.end(), {"--on-interrupt", plan.onInterrupt});
    std::map<std::string, std::string> env = s.box.env;
    if (plan.interactive) env.erase("CI");
    std::string fallback = plan.onInterrupt.empty() ? "terminate" : plan.onInterrupt;
    std::string what = fmt::format("{}{} at {} +{}ms, {}, on-interrupt {}", kSendNames[int(plan.send)],
                                   plan.burst > 1 ? fmt::format(" x{}", plan.burst) : "",
                                   kMomentNames[int(plan.moment)], plan.delayMs,
                                   plan.interactive ? "interactive" : "CI", fallback);
    for (auto& l : plan.labels) what += ", " + l;

    SignalRun r;
    std::string problem;
    pid_t pid = -1;
    {
      auto child = spawnOnTerminal(args, env, s.dir);
      if (readUntilAny(child, {"[soak pid "}, 10s) == 0) {
        auto at = child.output().find("[soak pid ") + 10;
        pid = std::stoi(child.output().substr(at));
      }
      // Whatever happens, no tess outlives its run.
      struct Reap {
        pid_t& pid;
        ~Reap() {
          if (pid > 0) ::kill(pid, SIGKILL);
        }
      } reap{pid};
      auto deliver = [&](Send how) {
        if (how == Send::CtrlC)
          (void)child.write("\x03");
        else
          ::kill(pid, how == Send::Terminate ? SIGTERM : SIGINT);
      };
      if (pid > 0 && readUntilAny(child, {kMomentMarkers[int(plan.moment)], "[soak end "}, 60s) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMs));
        for (int n = 0; n < plan.burst; ++n) {
          if (n > 0) std::this_thread::sleep_for(5ms);
          deliver(plan.send);
        }
        r.signalled = true;
        if (plan.interactive && plan.send != Send::Terminate &&
            readUntilAny(child, {"Enter or Ctrl-C again: ", "[soak end "}, 5s) == 0) {
          r.asked = true;
          // The second signal of a burst answers first: the fallback.
          r.answered = plan.burst > 1 ? fallback : decisionFor(plan.answer, fallback);
          if (plan.burst == 1) {
            switch (plan.answer) {
              case Answer::Detach: (void)child.write("d\r"); break;
              case Answer::Terminate: (void)child.write("t\r"); break;
              case Answer::Empty: (void)child.write("\r"); break;
              case Answer::BadThenTerminate:
                (void)child.write("x\r");
                if (readUntilAny(child, {"Choose d or t: "}, 5s) != 0) problem = "no second prompt after a bad answer";
                (void)child.write("t\r");
                break;
              case Answer::SecondCtrlC: deliver(Send::CtrlC); break;
              case Answer::Terminated: deliver(Send::Terminate); break;
              case Answer::EndOfInput: (void)child.write("\x04"); break;
            }
          }
          what += std::string(", answered ") + (plan.burst > 1 ? "by the burst" : kAnswerNames[int(plan.answer)]);
        }
      } else {
        what += " (the moment never came)";
      }
      auto waited = child.wait(plan.bound);
      if (!waited) problem = "hung past its limits";
      r.output = plain(child.output());
      auto end = r.output.rfind("[soak end exit=");
      if (problem.empty() && end == std::string::npos) problem = "no end report from the terminal's parent";
      if (problem.empty()) {
        r.exitCode = std::stoi(r.output.substr(end + 15));
        r.termSignal = std::stoi(r.output.substr(r.output.find("signal=", end) + 7));
        r.terminalSame = has(r.output.substr(end), "terminal=same");
        pid = -1;
      }
    }
    std::string kind;
    if (problem.empty()) std::tie(kind, problem) = judgeSignalRun(r, plan);
    if (problem.empty())
      if (auto left = s.leftovers(homeBefore); !left.empty()) problem = "left behind:" + left;
    std::string serverTrouble = s.lp.trouble();
    if (!serverTrouble.empty()) problem = "tessary-local: " + serverTrouble;
    if (!problem.empty()) {
      ++tally.failures;
      ADD_FAILURE() << "run " << i << " (TESS_SOAK_SEED=" << k.seed << " TESS_SOAK_ONLY=" << i << "), " << what
                    << ": " << problem << "\n--- terminal\n"
                    << tail(r.output) << "\n--- platform\n"
                    << tail(s.lp.log());
      if (!serverTrouble.empty()) break;
      continue;
    }
    tally.outcomes[kind]++;
    std::cout << "[soak] run " << i << ": " << what << " -> " << kind << "\n" << std::flush;
  }
  tally.print("signals", k);
}

}  // namespace
}  // namespace tess::e2e
