// Following a deploy with the real binary: the phases in a pipe and on a terminal,
// Ctrl-C and SIGTERM while following (the detach-or-terminate question on a
// terminal, an immediate cancel without one), and the key that skips the health wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin_api.h"
#include "os/pseudo_terminal.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A terminal's output with its line ends as the program wrote them.
std::string lines(const std::string& text) {
  // Drops each carriage return that directly precedes a line feed, so "a\r\nb" becomes "a\nb",
  // while a lone "\r" used to redraw a line stays; the result then passes through withoutMarks.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return withoutMarks(out);
}

// The end of an animated output, enough to see what went wrong.
std::string tail(const std::string& text) { return text.size() > 3000 ? "…" + text.substr(text.size() - 3000) : text; }

// One sandbox and one local platform per case: the example project is copied into dir, tess runs
// from there, and TESS_TOKEN in the sandbox environment carries the platform's token to every run.
struct FollowBox {
  Sandbox box;
  LocalPlatform lp;
  fs::path dir;

  FollowBox() {
    dir = box.work / "shop";
    fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", dir, fs::copy_options::recursive);
    box.env["TESS_TOKEN"] = lp.token();
  }

  // Sets the platform's simulated timings; a failing ASSERT here returns only from pace, not from
  // the calling test, which then goes on with the old timings.
  void pace(const std::string& json) { ASSERT_EQ(platformRequest(lp, "PUT", "/_admin/simulation", json).status, 200); }

  // Each deploy targets deployment main with --yes; extra words come after these fixed ones.
  std::vector<std::string> deployArgs(std::vector<std::string> extra) const {
    std::vector<std::string> args{"deploy", "--endpoint", lp.url(), "--yes", "--deployment", "main"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // tess on its own pseudo-terminal; CI unset unless asked for. A non-empty outFile
  // or errFile takes standard output or error off the terminal, as `> log` does.
  os::PtyProcess onTerminal(std::vector<std::string> extra, bool ci = false, std::string outFile = "",
                              std::string errFile = "") {
    // The binary's path is put first because execve below takes both the program and argv[0] from
    // argv.
    std::vector<std::string> args = deployArgs(std::move(extra));
    args.insert(args.begin(), TESS_BIN);
    std::vector<std::string> env;
    // CI is dropped from the inherited environment so terminal behaviour is not switched off; it
    // comes back only when ci is true, as in the cases where no question may be asked.
    for (auto& [k, v] : box.env)
      if (k != "CI") env.push_back(k + "=" + v);
    if (ci) env.push_back("CI=true");
    std::string cwd = dir.string();
    // Runs in the child on the pseudo-terminal: 126 means chdir or a redirection failed, 127 that
    // execve returned.
    auto child = os::PtyProcess::spawn([args, env, cwd, outFile, errFile] {
      if (::chdir(cwd.c_str()) != 0) return 126;
      // Each non-empty path is opened with O_TRUNC and put on descriptor 1 or 2, so every run's
      // log starts empty, which the polling on out.log relies on.
      for (auto [path, fd] : {std::pair{outFile, 1}, std::pair{errFile, 2}}) {
        if (path.empty()) continue;
        int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (f < 0 || ::dup2(f, fd) < 0) return 126;
        ::close(f);
      }
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      // The signal mask carries across execve, so it is cleared here to let SIGINT, SIGTERM and
      // SIGHUP reach tess when the tests send them.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      return 127;
    });
    if (!child) throw std::runtime_error(child.error().text());
    return std::move(*child);
  }

  // Counts recorded platform requests with this method whose target ends with suffix; for example
  // "/progress?onInterrupt=terminate&terminal=0" matches only a progress request carrying exactly
  // that query at its end.
  int seen(const std::string& method, const std::string& suffix) const {
    int n = 0;
    for (auto& r : platformRequests(lp)) {
      std::string t = r["target"];
      n += r["method"] == method && t.size() >= suffix.size() && t.ends_with(suffix);
    }
    return n;
  }
};

// Waiting in the queue long enough to be interrupted there.
constexpr const char* kSlowQueue = R"({"queueMs":600000})";
// Rolling out long enough that a cancel comes too late.
constexpr const char* kSlowRollout = R"({"queueMs":0,"stepMs":0,"builtMs":0,"rolloutMs":600000})";

// Without a terminal the phases are plain lines, with no escape sequences and no key prompt;
// healthyAfterMs of 2500 keeps the endpoint failing for a while so the health wait polls more than
// once.
TEST(Follow, InAPipeToRunningWithPlainPhasesEndpointsAndHealth) {
  REQUIRE_PLATFORM();
  FollowBox f;
  f.pace(R"({"queueMs":100,"stepMs":40,"builtMs":100,"rolloutMs":200,"healthyAfterMs":2500})");
  auto o = f.box.tess(f.deployArgs({}), {.cwd = f.dir});
  ASSERT_EQ(o.exitCode, 0) << o.all() << f.lp.log();
  for (auto part : {"Waiting for a build worker…\n[T⠿S] ok Queued for ", "Building…\n", "  web    | #1 [web 1/",
                    "[T⠿S] ok Built in ", "Waiting for the rollout…\n[T⠿S] ok Rolled out in ",
                    "\n\nDeployment #1 is running.\n\nEndpoints:\n  web  " , "\n\nWaiting for healthchecks to pass…\n",
                    "[T⠿S] ok healthchecks passed\n"})
    EXPECT_TRUE(has(o.out, part)) << part << "\n" << o.out;
  EXPECT_FALSE(has(o.out, "\x1b")) << o.out;
  EXPECT_FALSE(has(o.out, "press any key")) << o.out;
  EXPECT_EQ(o.err, "");
  // The endpoint answered 503 first, so the wait took more than one sweep.
  EXPECT_GE(f.seen("GET", "/web"), 2);
  // Exactly one progress request, and its query shows terminate as the interrupt answer and no
  // terminal.
  EXPECT_EQ(f.seen("GET", "/progress?onInterrupt=terminate&terminal=0"), 1);
}

TEST(Follow, ASignalEndsTheHealthWaitAtOnceAndSaysTheRevisionRuns) {
  REQUIRE_PLATFORM();
  struct Case {
    int sig;
    int code;
    std::string err;
  };
  // Statuses are 128 plus the signal number for SIGTERM (143) and SIGHUP (129), and 1 for SIGINT;
  // each message says the revision keeps running.
  for (auto& c : {Case{SIGTERM, 143, "tess: tess received SIGTERM during the healthcheck wait\nThe revision is running; "
                                     "watch it at "},
                  Case{SIGHUP, 129, "tess: tess received SIGHUP during the healthcheck wait\nThe revision is running; "
                                    "watch it at "},
                  Case{SIGINT, 1, "tess: interrupted during the healthcheck wait\nThe revision is running; watch it "
                                  "at "}}) {
    FollowBox f;
    // Never healthy: only the signal can end the wait before its two minutes.
    f.pace(R"({"queueMs":0,"stepMs":0,"builtMs":0,"rolloutMs":0,"healthyAfterMs":600000})");
    // The signal is sent once standard output shows the health wait line, within a 60 second
    // limit.
    auto o = f.box.tess(f.deployArgs({}), {.cwd = f.dir,
                                           .signal = c.sig,
                                           .signalWhenOut = "Waiting for healthchecks to pass",
                                           .timeout = 60s});
    EXPECT_EQ(o.exitCode, c.code) << o.all();
    EXPECT_TRUE(has(o.out, "Waiting for healthchecks to pass\u2026\n")) << o.out;
    EXPECT_TRUE(o.err.starts_with(c.err)) << o.err;
    // The rollout has finished by the health wait, so no signal leads to a cancel request.
    EXPECT_EQ(f.seen("POST", "/cancel"), 0);
  }
}

TEST(Follow, WithoutATerminalQuestionASignalCancelsAtOnce) {
  REQUIRE_PLATFORM();
  struct Case {
    const char* pace;
    int sig;
    int code;
    std::string out, err;
  };
  // Interrupted in the queue, the rollout is cancelled with status 130; interrupted during the
  // rollout it is too late, and the status follows the signal: 1, 143 or 129.
  std::vector<Case> cases = {
      {kSlowQueue, SIGINT, 130, "Cancelled revision #1",
       "tess: the rollout of revision #1 is cancelled; the previous revision stays up\n"},
      {kSlowQueue, SIGTERM, 130, "Cancelled revision #1", "the rollout of revision #1 is cancelled"},
      {kSlowRollout, SIGINT, 1, "Could not cancel revision #1",
       "tess: too late to cancel: the rollout of revision #1 has started and can no longer be stopped\n"
       "The rollout is already changing the stack; watch it at "},
      {kSlowRollout, SIGTERM, 143, "Could not cancel revision #1", "tess: too late to cancel: "},
      // A hang-up (the terminal closed) ends it as SIGTERM does, with its own status.
      {kSlowQueue, SIGHUP, 130, "Cancelled revision #1", "the rollout of revision #1 is cancelled"},
      {kSlowRollout, SIGHUP, 129, "Could not cancel revision #1", "tess: too late to cancel: "},
  };
  for (auto& c : cases) {
    FollowBox f;
    f.pace(c.pace);
    // CI is set: even the on-interrupt answer detach does not ask.
    auto child = f.onTerminal({"--on-interrupt", "detach"}, /*ci=*/true);
    // Compares pointers, which works because every case stores the kSlowQueue or kSlowRollout
    // constant itself.
    std::string waitFor = c.pace == kSlowQueue ? "Waiting for a build worker" : "Rolling out";
    ASSERT_TRUE(child.readUntil(waitFor, 30s)) << tail(child.output());
    std::this_thread::sleep_for(200ms);
    // Ctrl-C goes in as a byte typed on the terminal; the other signals are sent straight to the
    // process.
    if (c.sig == SIGINT)
      ASSERT_TRUE(child.write("\x03"));
    else
      ::kill(child.pid(), c.sig);
    auto code = child.wait(30s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, c.code) << tail(child.output());
    EXPECT_TRUE(has(lines(child.output()), c.out)) << tail(child.output());
    EXPECT_TRUE(has(lines(child.output()), c.err)) << tail(child.output());
    EXPECT_FALSE(has(child.output(), "Choose d or t")) << tail(child.output());
    // Every case sends one cancel request, including those the platform refuses as too late.
    EXPECT_EQ(f.seen("POST", "/cancel"), 1);
  }
}

TEST(Follow, CtrlCOnATerminalAsksDetachOrTerminate) {
  REQUIRE_PLATFORM();
  enum Act { Type, SecondCtrlC, Term };
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    Act act;
    std::string typed;
    int code;
    bool detached;
  };
  // The fallback is the --on-interrupt value, terminate when absent: an empty line, a second
  // Ctrl-C or Ctrl-D (closed input) takes it; terminating exits 130, detaching 0.
  std::vector<Case> cases = {
      {"d detaches", {}, Type, "d\r", 0, true},
      {"t terminates after a bad answer", {"--on-interrupt", "detach"}, Type, "x\r", 130, false},
      {"empty line takes the fallback", {"--on-interrupt", "detach"}, Type, "\r", 0, true},
      {"empty line, default terminate", {}, Type, "\r", 130, false},
      {"second Ctrl-C takes the fallback", {"--on-interrupt", "detach"}, SecondCtrlC, "", 0, true},
      {"closed input takes the fallback", {"--on-interrupt", "detach"}, Type, "\x04", 0, true},
      {"SIGTERM at the question terminates", {"--on-interrupt", "detach"}, Term, "", 130, false},
  };
  for (auto& c : cases) {
    FollowBox f;
    f.pace(kSlowQueue);
    auto child = f.onTerminal(c.flags);
    ASSERT_TRUE(child.readUntil("Waiting for a build worker", 30s)) << c.name << tail(child.output());
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(child.write("\x03"));
    ASSERT_TRUE(child.readUntil("Enter or Ctrl-C again: ", 10s)) << c.name << tail(child.output());
    if (c.act == Type) {
      ASSERT_TRUE(child.write(c.typed));
      // Only the unknown answer "x" leads to the narrower question, answered with t.
      if (c.typed == "x\r") {
        ASSERT_TRUE(child.readUntil("Choose d or t: ", 10s)) << tail(child.output());
        ASSERT_TRUE(child.write("t\r"));
      }
    } else if (c.act == SecondCtrlC) {
      ASSERT_TRUE(child.write("\x03"));
    } else {
      ::kill(child.pid(), SIGTERM);
    }
    auto code = child.wait(30s);
    ASSERT_TRUE(code);
    // Line ends are normalised so expected text written with "\n" matches the terminal's "\r\n".
    const std::string o = lines(child.output());
    EXPECT_EQ(*code, c.code) << c.name << "\n" << tail(o);
    EXPECT_TRUE(has(o, "The deploy is still running on the platform.\n  d) detach     stop watching")) << tail(o);
    // A detach leaves the deploy alone: one detach request and no cancel.
    if (c.detached) {
      EXPECT_TRUE(has(o, "The deploy carries on without this terminal — watch it at ")) << c.name << tail(o);
      EXPECT_EQ(f.seen("POST", "/detach"), 1) << c.name;
      EXPECT_EQ(f.seen("POST", "/cancel"), 0) << c.name;
    } else {
      EXPECT_TRUE(has(o, "Cancelled revision #1")) << c.name << tail(o);
      EXPECT_TRUE(has(o, "tess: the rollout of revision #1 is cancelled; the previous revision stays up")) << tail(o);
      EXPECT_EQ(f.seen("POST", "/cancel"), 1) << c.name;
    }
  }
}

// The whole of a file, as it is now.
std::string fileText(const fs::path& p) {
  // Until the child has created the file the text reads as empty, so the polling loop simply tries
  // again.
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Follow, TheInterruptQuestionIsAskedOnTheTerminalNeverOnStandardOutput) {
  REQUIRE_PLATFORM();
  // Standard output in a log: the question goes to standard error, the terminal; with
  // standard error in a log too, to the process's terminal.
  for (bool errToFile : {false, true}) {
    SCOPED_TRACE(errToFile ? "standard error in a file" : "standard output in a file");
    FollowBox f;
    f.pace(kSlowQueue);
    fs::path outLog = f.box.work / "out.log", errLog = f.box.work / "err.log";
    auto child = f.onTerminal({"--on-interrupt", "terminate"}, false, outLog.string(),
                              errToFile ? errLog.string() : "");
    // Polls for up to 600 times 50 ms, about 30 seconds, until tess has written its first phase to
    // the log.
    for (int i = 0; i < 600 && !has(fileText(outLog), "Waiting for a build worker"); ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(has(fileText(outLog), "Waiting for a build worker")) << fileText(outLog);
    ASSERT_TRUE(child.write("\x03"));
    // With --on-interrupt terminate the prompt names terminate as what Enter or a second Ctrl-C
    // does.
    ASSERT_TRUE(child.readUntil("Choose d or t. Enter or Ctrl-C again: terminate. ", 10s)) << tail(child.output());
    ASSERT_TRUE(child.write("d\r"));
    auto code = child.wait(30s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << tail(child.output()) << fileText(outLog);
    EXPECT_TRUE(has(lines(child.output()), "The deploy is still running on the platform.\n")) << tail(child.output());
    EXPECT_FALSE(has(fileText(outLog), "Choose d or t")) << fileText(outLog);
    // When standard error stays on the terminal, err.log is never created and this check reads
    // empty text.
    EXPECT_FALSE(has(fileText(errLog), "Choose d or t")) << fileText(errLog);
    // The question goes to the terminal, but the outcome still goes to standard output, here the
    // log.
    EXPECT_TRUE(has(fileText(outLog), "The deploy carries on without this terminal")) << fileText(outLog);
    EXPECT_EQ(f.seen("POST", "/detach"), 1);
  }
}

// Health never passes within the test, so only the key ends the wait: any key skips with status 0,
// Ctrl-C interrupts with 1.
TEST(Follow, OnATerminalPhasesAnimateAndAKeySkipsTheHealthWait) {
  REQUIRE_PLATFORM();
  struct Case {
    std::string key;
    int code;
    std::string want;
  };
  for (auto& c : {Case{"x", 0, "skipped the healthcheck wait"}, Case{"\x03", 1, "tess: interrupted"}}) {
    FollowBox f;
    f.pace(R"({"queueMs":0,"stepMs":20,"builtMs":300,"rolloutMs":300,"healthyAfterMs":600000})");
    auto child = f.onTerminal({});
    ASSERT_TRUE(child.readUntil("Waiting for healthchecks to pass (press any key to skip)", 30s)) << tail(child.output());
    ASSERT_TRUE(child.write(c.key));
    auto code = child.wait(30s);
    ASSERT_TRUE(code);
    const std::string o = withoutMarks(child.output());
    EXPECT_EQ(*code, c.code) << tail(o);
    EXPECT_TRUE(has(o, c.want)) << tail(o);
    // A carriage return followed by an erase-line sequence shows a line being redrawn in place,
    // which the pipe case never emits.
    EXPECT_TRUE(has(o, "\r\x1b[K")) << tail(o);
    EXPECT_TRUE(has(o, "Rolling out")) << tail(o);
    EXPECT_TRUE(has(o, "Rolled out in ")) << tail(o);
    EXPECT_TRUE(has(o, "Deployment #1 is running.")) << tail(o);
  }
}

}  // namespace
}  // namespace tess::e2e
