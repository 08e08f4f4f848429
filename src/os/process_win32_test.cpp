/*
 * Windows tests for command-line quoting, running a child process, console detection and random
 * bytes. The test binary doubles as the child. When TESS_ECHO_CHILD is set, a static initializer
 * runs before any test, prints the arguments it was given and the token variable, and exits with
 * 7; in "sleep" mode it waits forever instead. The process tests launch this same executable
 * through selfPath and check what it reports.
 */
#include <io.h>
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdlib>
#include <chrono>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "os/command_line_win32.h"
#include "os/random_bytes.h"
#include "os/subprocess.h"
#include "os/terminal.h"
#include "os/wide_text_win32.h"

namespace tess::os {
namespace {

// Run as a child with TESS_ECHO_CHILD set, this program prints the arguments the
// system split from its command line, one a line, and then what it sees of TESS_TOKEN.
const bool echoChild = [] {
  const char* mode = std::getenv("TESS_ECHO_CHILD");
  if (!mode) return false;
  // The cancel test needs a child that never ends on its own.
  if (std::string_view(mode) == "sleep") ::Sleep(INFINITE);
  int n = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 1; i < n; ++i) std::cout << "[" << utf8Text(args[i]) << "]\n";
  const char* token = std::getenv("TESS_TOKEN");
  std::cout << "token=" << (token ? token : "(none)") << "\n";
  std::cerr << "to stderr\n";
  std::cout.flush();
  // Exiting before main keeps the tests from running in the child; 7 is the code the parent test
  // expects.
  std::exit(7);
}();

std::string selfPath() {
  wchar_t buf[MAX_PATH] = {};
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  // GetModuleFileNameW returns the count of characters copied, so the view leaves out the
  // terminating NUL.
  return utf8Text(std::wstring_view(buf, n));
}

TEST(CommandLineTest, QuotesByTheRuntimeRules) {
  struct Case {
    std::vector<std::string> argv;
    std::wstring line;
  } cases[] = {
      {{"a", "b"}, L"a b"},
      {{"a", ""}, L"a \"\""},
      {{"a b"}, L"\"a b\""},
      {{R"(say "hi")"}, LR"("say \"hi\"")"},
      {{R"(C:\dir\)"}, LR"(C:\dir\)"},
      {{R"(C:\my dir\)"}, LR"("C:\my dir\\")"},
      {{R"(a\\"b)"}, LR"("a\\\\\"b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteCommandLine(c.argv), c.line);
}

// The token is set in lower case while the child reads TESS_TOKEN. Windows environment names
// ignore case, so token=(none) shows that the child did not receive it under either spelling.
TEST(RunProcessTest, ChildSplitsTheSameArgumentsAndLacksTheToken) {
  ::SetEnvironmentVariableW(L"TESS_ECHO_CHILD", L"1");
  ::SetEnvironmentVariableW(L"tess_token", L"secret");
  std::string out;
  auto r = runProcess(base::Context::background(),
                      {selfPath(), "plain", "", "two words", R"(quote " inside)", R"(trailing\)", R"(sp ace\)",
                       "ünïcode"},
                      "", [&](std::string_view s) -> base::Result<void> {
                        out += s;
                        return {};
                      });
  ::SetEnvironmentVariableW(L"TESS_ECHO_CHILD", nullptr);
  ::SetEnvironmentVariableW(L"tess_token", nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->code, 7);
  // The child's streams are in text mode, so each newline arrives as CRLF.
  EXPECT_EQ(r->stderrText, "to stderr\r\n");
  EXPECT_EQ(out, "[plain]\r\n[]\r\n[two words]\r\n[quote \" inside]\r\n[trailing\\]\r\n[sp ace\\]\r\n[ünïcode]\r\n"
                 "token=(none)\r\n");
}

TEST(RunProcessTest, MissingProgramIsNamed) {
  auto r = runProcess(base::Context::background(), {"tess-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exec: \"tess-no-such-program\": executable file not found in %PATH%");
}

TEST(RunProcessTest, CanceledContextEndsTheChild) {
  auto ctx = base::Context::background().withCancel();
  ::SetEnvironmentVariableW(L"TESS_ECHO_CHILD", L"sleep");
  auto start = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.cancel();
  });
  auto r = runProcess(ctx, {selfPath()});
  canceller.join();
  ::SetEnvironmentVariableW(L"TESS_ECHO_CHILD", nullptr);
  EXPECT_FALSE(r);
  // The child sleeps forever, so finishing well under 30 seconds shows that cancellation ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(ConsoleTest, PipesAndNulAreNoTerminal) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
  // Wraps the pipe's read handle in a CRT descriptor, which the terminal functions take.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(r), 0);
  EXPECT_FALSE(isTerminal(fd));
  EXPECT_EQ(terminalSize(fd), std::make_pair(0, 0));
  EXPECT_FALSE(changeTerminalMode(fd, TerminalMode::raw));
  ::_close(fd);
  ::CloseHandle(w);
  int nul = ::_open("NUL", 0);
  EXPECT_FALSE(isTerminal(nul));
  ::_close(nul);
}

TEST(RandomBytesTest, FillsWhatIsAsked) {
  auto a = randomBytes(32), b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two 32-byte draws that match would be vanishingly unlikely.
  EXPECT_NE(a, b);
  EXPECT_EQ(randomBytes(0), "");
}

}  // namespace
}  // namespace tess::os
