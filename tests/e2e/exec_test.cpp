// tess exec against tessary-local: commands and their statuses, input framing, the
// query, broken sessions, refusals, and a terminal session (raw mode, resize, Ctrl-C
// as a byte, the terminal restored afterwards, also when its output pipe closes).
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "os/pseudo_terminal.h"
#include "running_app.h"

namespace tess::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Exec : RunningApp {
  std::vector<std::string> args(std::vector<std::string> words) const {
    std::vector<std::string> a{"exec", "--endpoint", lp.url(), "--deployment", "main"};
    a.insert(a.end(), words.begin(), words.end());
    return a;
  }
  Outcome exec(std::vector<std::string> words, RunOptions opts = {}) { return box.tess(args(words), opts); }
  // The platform records a session once its connection is gone, which may be a moment
  // after tess has exited: the n-th session (from 1) once it is there, else null.
  json session(size_t n) const {
    for (int i = 0; i < 100; ++i) {
      auto all = platformRequest(lp, "GET", "/_admin/exec-sessions").json()["sessions"];
      if (all.size() >= n) return all[n - 1];
      std::this_thread::sleep_for(50ms);
    }
    return json();
  }
};

TEST(ExecE2E, CommandsPrintAndExitWithTheRemoteStatus) {
  REQUIRE_PLATFORM();
  Exec t;
  std::string running = "Running in shop/web on " + t.lp.url() + ", deployment main\n";
  auto hi = t.exec({"shop", "web", "--", "echo", "hi"});
  EXPECT_EQ(hi.exitCode, 0) << hi.all();
  EXPECT_EQ(hi.out, "hi\n");
  EXPECT_EQ(hi.err, running);

  auto three = t.exec({"shop", "web", "--", "exit", "3"});
  EXPECT_EQ(three.exitCode, 3);
  EXPECT_EQ(three.err, running + "tess: the command exited with status 3\n");

  auto missing = t.exec({"shop", "web", "--", "cat", "no-such-file"});
  EXPECT_EQ(missing.exitCode, 1) << missing.all();
  EXPECT_EQ(missing.err, running + "cat: no-such-file: No such file or directory\ntess: the command exited with status 1\n");

  auto late = t.exec({"shop", "web", "--", "exit-then-echo", "0", "after", "exit"});
  EXPECT_EQ(late.exitCode, 0) << late.all();
  EXPECT_EQ(late.out, "after exit\n");
}

TEST(ExecE2E, ClosedStandardInputReadsAsEmptyAndSignalsStillEnd) {
  REQUIRE_PLATFORM();
  Exec t;
  // With descriptor 0 closed, an internal descriptor took its number: the run never
  // ended and the remote read bytes from it.
  auto hi = t.exec({"shop", "web", "--", "cat"}, {.closeStdin = true, .timeout = 20s});
  EXPECT_EQ(hi.exitCode, 0) << hi.all();
  EXPECT_EQ(hi.out, "");

  // A hang-up (a closed terminal) ends it like SIGTERM, with its own status.
  auto hup = t.exec({"shop", "web", "--", "sleep", "30"},
                    {.signal = SIGHUP, .signalWhenErr = "Running in", .closeStdin = true, .timeout = 20s});
  EXPECT_EQ(hup.exitCode, 129) << hup.all();
}

// Ctrl-C (without a terminal, a signal to tess) ends the session with a normal
// close the platform sees, not a dropped connection.
TEST(ExecE2E, AnInterruptedSessionClosesNormally) {
  REQUIRE_PLATFORM();
  Exec t;
  // cat keeps reading the session, so the platform sees how it ends.
  auto r = t.exec({"shop", "web", "--", "cat"}, {.input = "ready\n",
                                                 .signal = SIGINT,
                                                 .signalWhenOut = "ready\n",
                                                 .keepStdinOpen = true,
                                                 .timeout = 20s});
  EXPECT_EQ(r.exitCode, 1) << r.all();
  json s = t.session(1);
  EXPECT_EQ(s["closeCode"], 1000) << s.dump();
}

TEST(ExecE2E, TheQueryCarriesEveryWordInOrderAndTheTerminalChoice) {
  REQUIRE_PLATFORM();
  Exec t;
  const std::string path = "/cli/applications/shop/deployments/main/services/web/exec?";
  EXPECT_EQ(t.exec({"--app", "other", "shop", "web", "--", "echo", "-n", "--x"}).exitCode, 0);
  EXPECT_EQ(t.exec({"-t", "shop", "web", "--", "true"}).exitCode, 0);
  EXPECT_EQ(t.exec({"shop", "web", "--org", "local", "--task", "zz", "--"}, {.input = "exit 0\n"})
                .exitCode,
            1);
  auto targets = t.targets("/exec");
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0], path + "cmd=echo&cmd=-n&cmd=--x&tty=0");
  EXPECT_EQ(targets[1], path + "cmd=true&tty=1");
  EXPECT_EQ(targets[2], path + "cmd=%2Fbin%2Fsh&org=local&task=zz&tty=0");
}

TEST(ExecE2E, PipedInputArrivesInOrderInBoundedFramesThenEndOfInput) {
  REQUIRE_PLATFORM();
  Exec t;
  std::string input;
  for (int i = 0; input.size() < 100 * 1024; ++i) input += std::to_string(i) + (i % 7 ? " " : "\n");
  input.resize(100 * 1024);
  auto r = t.exec({"shop", "web", "--", "cat"}, {.input = input});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == input) << "output differs from input (" << r.out.size() << " bytes)";
  json s = t.session(1);
  size_t total = 0;
  for (auto& n : s["stdinFrames"]) {
    EXPECT_LE(n.get<size_t>(), 32768u);
    EXPECT_GT(n.get<size_t>(), 0u);
    total += n.get<size_t>();
  }
  EXPECT_EQ(total, input.size());
  EXPECT_EQ(s["endOfInput"], 1);
  EXPECT_EQ(s["closeCode"], 1000);

  auto empty = t.exec({"shop", "web", "--", "cat"});
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "");
  s = t.session(2);
  EXPECT_EQ(s["stdinFrames"], json::array());
  EXPECT_EQ(s["endOfInput"], 1);
}

TEST(ExecE2E, AShellReadsLinesWithoutATerminal) {
  REQUIRE_PLATFORM();
  Exec t;
  auto r = t.exec({"shop", "web", "--"}, {.input = "echo one\nstty size\nexit 4\necho never\n"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, "one\n");
  EXPECT_TRUE(has(r.err, "stty: 'standard input': Inappropriate ioctl for device\n")) << r.err;
}

TEST(ExecE2E, FailuresAndRefusals) {
  REQUIRE_PLATFORM();
  Exec t;
  t.addOrganization("beta", "member");
  t.createApp("cafe", "beta");

  auto dropped = t.exec({"shop", "web", "--", "drop"});
  EXPECT_EQ(dropped.exitCode, 1);
  EXPECT_TRUE(has(dropped.err, "tess: the exec connection closed before the command ended: ")) << dropped.err;

  auto member = t.exec({"cafe", "web", "--", "true"});
  EXPECT_EQ(member.exitCode, 1);
  EXPECT_TRUE(has(member.err, "tess: you are a member of \"beta\", and sessions need an owner or an admin\n"
                              "Only an owner or an admin of the organization can open a session\n"))
      << member.err;

  t.fault({{"kind", "answer"}, {"path", "/cli/applications/shop/deployments/main/services/web/exec"}, {"status", 404}});
  auto old = t.exec({"shop", "web", "--", "true"});
  EXPECT_EQ(old.exitCode, 1);
  EXPECT_TRUE(has(old.err, "tess: " + t.lp.url() + " cannot open sessions: `tess exec` needs a newer platform\n"))
      << old.err;

  auto stopped = t.exec({"shop", "nothere", "--", "true"});
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_TRUE(has(stopped.err, "tess: deployment \"main\" has no service \"nothere\"\n")) << stopped.err;
}

TEST(ExecE2E, ArgumentsAreCheckedBeforeAnythingElse) {
  REQUIRE_PLATFORM();
  Exec t;
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  std::vector<Case> cases = {
      {{"-t", "-T", "web"}, "tess: -t and -T contradict each other: pass one\n"},
      {{"-t", "-T"}, "tess: -t and -T contradict each other: pass one\n"},
      {{}, "tess: name the service: `tess exec [app] <service> [-- command...]`\n"},
      {{"a", "b", "c"}, "tess: name the service: `tess exec [app] <service> [-- command...]`\n"},
      {{"--", "echo"}, "tess: name the service: `tess exec [app] <service> [-- command...]`\n"},
  };
  for (auto& c : cases) {
    auto r = t.exec(c.words);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.want);
  }
  EXPECT_TRUE(t.targets("/exec").empty());
}

// tess on a pseudo-terminal of its own, run by a parent that reports afterwards
// whether the terminal came back in its ordinary mode. With headBytes, standard
// output is a pipe whose reader, as `head -c` does, takes that many bytes, says
// "reader gone: " and what it read, and closes it.
os::PtyProcess onTerminal(Exec& t, std::vector<std::string> words, size_t headBytes = 0) {
  std::vector<std::string> argv = t.args(words);
  argv.insert(argv.begin(), TESS_BIN);
  std::vector<std::string> env;
  for (auto& [k, v] : t.box.env)
    if (k != "CI") env.push_back(k + "=" + v);
  std::string cwd = t.box.work.string();
  auto child = os::PtyProcess::spawn(
      [argv, env, cwd, headBytes]() -> int {
        if (::chdir(cwd.c_str()) != 0) return 126;
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int pipeFds[2] = {-1, -1};
        if (headBytes > 0 && ::pipe(pipeFds) != 0) return 125;
        pid_t pid = ::fork();
        if (pid == 0) {
          if (headBytes > 0) {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
          }
          std::vector<char*> a, e;
          for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
          for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
          a.push_back(nullptr);
          e.push_back(nullptr);
          ::execve(a[0], a.data(), e.data());
          ::_exit(127);
        }
        if (headBytes > 0) {
          ::close(pipeFds[1]);
          std::string head(headBytes, '\0');
          size_t got = 0;
          for (ssize_t n; got < headBytes && (n = ::read(pipeFds[0], head.data() + got, headBytes - got)) > 0;)
            got += size_t(n);
          ::close(pipeFds[0]);
          std::string gone = "\nreader gone: " + head.substr(0, got) + "\n";
          (void)!::write(1, gone.data(), gone.size());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        termios mode{};
        ::tcgetattr(0, &mode);
        bool cooked = (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_lflag & ISIG);
        std::string report = cooked ? "\nterminal: cooked\n" : "\nterminal: raw\n";
        (void)!::write(1, report.data(), report.size());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      },
      80, 24);
  if (!child) throw std::runtime_error(child.error().text());
  return std::move(*child);
}

TEST(ExecE2E, ATerminalSessionResizesPassesCtrlCAndRestoresTheTerminal) {
  REQUIRE_PLATFORM();
  Exec t;
  auto p = onTerminal(t, {"shop", "web"});
  ASSERT_TRUE(p.readUntil("$ ", 20s)) << p.output();
  EXPECT_FALSE(has(p.output(), "Running in")) << p.output();
  ASSERT_TRUE(p.write("stty size\r"));
  ASSERT_TRUE(p.readUntil("24 80", 10s)) << p.output();

  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = 100;
  ASSERT_EQ(::ioctl(p.master(), TIOCSWINSZ, &ws), 0);
  // The resize travels beside the typed input: ask until the answer has changed.
  bool resized = false;
  for (int i = 0; i < 50 && !resized; ++i) {
    ASSERT_TRUE(p.write("stty size\r"));
    resized = p.readUntil("40 100", 200ms);
  }
  EXPECT_TRUE(resized) << p.output();

  ASSERT_TRUE(p.write("cat\r"));
  ASSERT_TRUE(p.write("\x03"));
  ASSERT_TRUE(p.readUntil("^C", 10s)) << p.output();
  ASSERT_TRUE(p.write("exit 5\r"));
  auto code = p.wait(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 5) << p.output();
  EXPECT_TRUE(has(p.output(), "terminal: cooked")) << p.output();

  json s = t.session(1);
  EXPECT_TRUE(has(s["target"], "cols=80&rows=24&tty=1")) << s;
  ASSERT_FALSE(s["resizes"].empty()) << s;
  EXPECT_EQ(s["resizes"].back(), (json{{"cols", 100}, {"rows", 40}}));
}

// `tess exec -t ... | head -c 5`: the reader of standard output goes away while the
// remote command still writes. A SIGPIPE would end tess with the terminal left raw;
// the failed write ends the session instead, quietly with the status a shell expects
// of a pipe's writer, and the terminal comes back.
TEST(ExecE2E, AClosedOutputPipeEndsATerminalSessionAndRestoresTheTerminal) {
  REQUIRE_PLATFORM();
  Exec t;
  auto p = onTerminal(t, {"-t", "shop", "web", "--", "cat"}, /*headBytes=*/5);
  // Typed before the session opens, the line waits in the terminal for it.
  ASSERT_TRUE(p.write("hello\r"));
  ASSERT_TRUE(p.readUntil("reader gone: hello", 20s)) << p.output();
  ASSERT_TRUE(p.write("more\r"));
  auto code = p.wait(20s);
  ASSERT_TRUE(code) << p.output();
  EXPECT_EQ(*code, 141) << p.output();
  EXPECT_FALSE(has(p.output(), "tess: ")) << p.output();
  EXPECT_TRUE(has(p.output(), "terminal: cooked")) << p.output();
}

}  // namespace
}  // namespace tess::e2e
