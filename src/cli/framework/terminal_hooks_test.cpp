// Terminal behaviour in a real pseudo-terminal: echo off while a secret is typed, raw
// mode for key presses, and the terminal put back however the wait ends.
#include "cli/framework/terminal_hooks.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "base/pseudo_terminal.h"
#include "os/standard_streams.h"
#include "cli/framework/environment.h"
#include "cli/framework/prompt.h"

namespace tess::cli {
namespace {

using namespace std::chrono_literals;

// What the entry does: SIGINT and SIGTERM blocked everywhere and turned into the
// cancellation of the root context by one thread. Runs fn(root) in the child.
int withSignalThread(std::function<int(const base::Context&)> fn) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before the thread starts, so the thread inherits the mask and the signals reach only
  // sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto root = base::Context::background().withCancel();
  std::thread([set, root] {
    int sig = 0;
    // Handles one signal; later ones stay blocked.
    sigwait(&set, &sig);
    // These texts are what the tests look for in the child's output.
    root.cancel(base::Error(sig == SIGINT ? "interrupted" : "terminated"));
  }).detach();
  return fn(root);
}

// Runs fn in an environment over the process's own (terminal) streams, as the entry
// makes it.
int inEnvironment(const base::Context& ctx, std::function<base::Result<void>(const base::Context&, Environment&)> fn) {
  Environment env(os::standardStreams());
  auto r = fn(ctx, env);
  // The error<...> marker lets the parent check which error ended the run.
  if (!r) std::cout << "error<" << r.error().text() << ">" << std::endl;
  return r ? 0 : 1;
}

termios modeOf(int fd) {
  termios t{};
  // A failed tcgetattr leaves t zeroed, so every flag reads as off.
  tcgetattr(fd, &t);
  return t;
}

// Master and slave share one set of terminal modes.
bool waitForEchoOff(base::PtyProcess& child) {
  // Polls for up to 10000 × 1 ms, about ten seconds.
  for (int i = 0; i < 10000; ++i) {
    if (!(modeOf(child.master()).c_lflag & ECHO)) return true;
    ::usleep(1000);
  }
  return false;
}

TEST(ReadSecret, TypedTextIsNotEchoedAndEchoReturnsAfterwards) {
  auto child = base::PtyProcess::spawn([] {
    return withSignalThread([](const base::Context& root) {
      return inEnvironment(root, [](const base::Context& ctx, Environment& env) -> base::Result<void> {
        std::cout << "Paste your token: " << std::flush;
        // TESS_TRY returns the error early, skipping the lines below.
        auto secret = TESS_TRY(readSecret(ctx, env.answerReader(), env.io.inTerminal));
        std::cout << "\nlength=" << secret.size() << std::endl;
        // Read after readSecret returned, so it shows whether echo came back.
        std::cout << "echo=" << bool(modeOf(0).c_lflag & ECHO) << std::endl;
        std::cout << "next: " << TESS_TRY(readLine(ctx, env)) << std::endl;
        return {};
      });
    });
  });
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->readUntil("Paste your token: ", 10s));
  // Type only once echo is off, as a person would after seeing the prompt; what
  // is typed ahead of that is the terminal's to echo.
  ASSERT_TRUE(waitForEchoOff(*child));
  // Twelve characters before the newline, hence length=12.
  ASSERT_TRUE(child->write("s3cret-value\n"));
  ASSERT_TRUE(child->readUntil("echo=", 10s)) << child->output();
  ASSERT_TRUE(child->write("shown\n"));
  auto code = child->wait(10s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << child->output();
  const auto& out = child->output();
  // The secret must appear nowhere in what the terminal showed.
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_NE(out.find("length=12"), std::string::npos) << out;
  EXPECT_NE(out.find("echo=1"), std::string::npos) << out;
  // Ordinary input is echoed again: once by the terminal, once by the child.
  EXPECT_NE(out.find("shown\r\nnext: shown"), std::string::npos) << out;
}

TEST(ReadSecret, CtrlCRestoresEchoAndEndsWithOneMessage) {
  auto child = base::PtyProcess::spawn([] {
    return withSignalThread([](const base::Context& root) {
      int code = inEnvironment(root, [](const base::Context& ctx, Environment& env) -> base::Result<void> {
        std::cout << "Paste your token: " << std::flush;
        auto secret = readSecret(ctx, env.answerReader(), env.io.inTerminal);
        if (secret) return {};
        return base::fail(secret.error());
      });
      std::cout << "echo=" << bool(modeOf(0).c_lflag & ECHO) << std::endl;
      return code;
    });
  });
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->readUntil("Paste your token: ", 10s));
  ASSERT_TRUE(waitForEchoOff(*child));
  // "half" followed by the Ctrl-C byte; the terminal turns the byte into SIGINT, and the signal
  // thread cancels root as "interrupted".
  ASSERT_TRUE(child->write("half\x03"));
  auto code = child->wait(10s);
  ASSERT_TRUE(code);
  // inEnvironment returns 1 for the failed read.
  EXPECT_EQ(*code, 1);
  const auto& out = child->output();
  EXPECT_NE(out.find("error<interrupted>"), std::string::npos) << out;
  EXPECT_NE(out.find("echo=1"), std::string::npos) << out;
  // With echo off, the partly typed text must not be shown.
  EXPECT_EQ(out.find("half"), std::string::npos) << out;
}

TEST(KeyPress, ReadsOneKeyInRawModeOnlyWhenInteractive) {
  auto child = base::PtyProcess::spawn(
      [] {
        return withSignalThread([](const base::Context& root) {
          return inEnvironment(root, [](const base::Context& ctx, Environment& env) -> base::Result<void> {
            // The child's terminal is spawned at 100 columns by 30 rows (the arguments below).
            auto [cols, rows] = env.terminal.terminalSize(1);
            std::cout << "size=" << cols << "x" << rows << std::endl;
            ::setenv("CI", "true", 1);
            auto [none, noop] = env.keyPress();
            std::cout << "ci-queue=" << bool(none) << std::endl;
            noop();
            ::unsetenv("CI");
            auto [keys, restore] = env.keyPress();
            if (!keys) return base::fail(base::Error("no key queue"));
            std::cout << "canon=" << bool(modeOf(0).c_lflag & ICANON) << "\r\n" << std::flush;
            // Blocks until the parent, having seen canon=0, writes "q".
            auto key = keys->receive(ctx);
            restore();
            // '?' appears only if no key was received.
            std::cout << "key=" << char(key.value_or('?')) << std::endl;
            std::cout << "restored canon=" << bool(modeOf(0).c_lflag & ICANON) << std::endl;
            return {};
          });
        });
      },
      100, 30);
  ASSERT_TRUE(child);
  // Typing only after raw mode is on keeps the key from being taken in canonical mode.
  ASSERT_TRUE(child->readUntil("canon=0", 10s)) << child->output();
  ASSERT_TRUE(child->write("q"));
  auto code = child->wait(10s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << child->output();
  const auto& out = child->output();
  EXPECT_NE(out.find("size=100x30"), std::string::npos) << out;
  EXPECT_NE(out.find("ci-queue=0"), std::string::npos) << out;
  EXPECT_NE(out.find("key=q"), std::string::npos) << out;
  EXPECT_NE(out.find("restored canon=1"), std::string::npos) << out;
}

TEST(MakeRaw, TerminalIsRestoredWhenASignalEndsTheRunWithoutARestore) {
  for (int sig : {SIGINT, SIGTERM}) {
    auto child = base::PtyProcess::spawn([] {
      return withSignalThread([](const base::Context& root) {
        auto restore = TerminalHooks::system().makeRaw(0);  // deliberately never called: the exit path must restore
        std::cout << "raw\r\n" << std::flush;
        // Blocks until the signal thread cancels root.
        root.wait();
        // 143 for "terminated" and 1 for "interrupted", which the parent checks below.
        std::exit(root.cause()->text() == "terminated" ? 143 : 1);
        return 0;
      });
    });
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->readUntil("raw", 10s));
    // Raw mode must be in effect before the signal is sent.
    EXPECT_FALSE(modeOf(child->master()).c_lflag & ICANON);
    ::kill(child->pid(), sig);
    auto code = child->wait(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, sig == SIGTERM ? 143 : 1);
    termios after = modeOf(child->master());
    // Canonical mode, echo and signal keys must all be back even though the restore action never
    // ran.
    EXPECT_TRUE(after.c_lflag & ICANON) << sig;
    EXPECT_TRUE(after.c_lflag & ECHO) << sig;
    EXPECT_TRUE(after.c_lflag & ISIG) << sig;
  }
}

TEST(MakeRaw, DoesNothingWithoutATerminal) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto hooks = TerminalHooks::system();
  // A pipe is no terminal, so the restore must be a no-op that can be called.
  auto restore = hooks.makeRaw(p[0]);
  restore();  // must be callable
  EXPECT_EQ(hooks.terminalSize(p[1]), std::make_pair(0, 0));
  auto [keys, noop] = hooks.keyPress(p[0]);
  EXPECT_FALSE(keys);
  noop();
  ::close(p[0]);
  ::close(p[1]);
}

TEST(OpenURL, OnlyWebAddressesReachTheOpenerWhichDoesNotSeeTheToken) {
  // A stand-in opener on PATH that records its argument and environment.
  std::string dir = ::testing::TempDir() + "opener-XXXXXX";
  // mkdtemp replaces the XXXXXX in dir's own buffer.
  ASSERT_TRUE(::mkdtemp(dir.data()));
  std::string seen = dir + "/seen";
  {
    std::ofstream f(dir + "/xdg-open");
    // Writes to a .new file and renames it, so the polling loop never reads a half-written record.
    f << "#!/bin/sh\n{ echo \"$1\"; env; } > " << seen << ".new && mv " << seen << ".new " << seen << "\n";
  }
  ::chmod((dir + "/xdg-open").c_str(), 0755);
  std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  ::setenv("TESS_TOKEN", "tess_secret", 1);
  auto open = TerminalHooks::system().openURL;

  // Each is rejected: other schemes, https without "//", no colon at all, and the empty string.
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "https:example.com",
                          "/tmp/page.html", ""}) {
    auto r = open(url);
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().text().find("only http and https"), std::string::npos) << r.error().text();
  }
  // The scheme is compared in lowercase, but the address reaches the opener unchanged.
  EXPECT_TRUE(open("HTTPS://example.com/page"));
  std::string got;
  // The opener is not waited for, so the file is polled for up to 500 × 10 ms.
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(seen);
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  ::setenv("PATH", oldPath.c_str(), 1);
  ::unsetenv("TESS_TOKEN");
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(got.starts_with("HTTPS://example.com/page\n")) << got;
  // The recorded environment must not contain the token's value.
  EXPECT_EQ(got.find("tess_secret"), std::string::npos) << got;
}

}  // namespace
}  // namespace tess::cli
