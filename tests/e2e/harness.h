// Runs the built binaries as a user would: a fresh HOME and working directory per
// test, a controlled environment, real pipes, signals, and the local platform
// started on a free loopback port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess::e2e {

// The tess under test: $TESS_E2E_TESS names another build of it (the static one, say),
// else the one built beside these tests. TESS_BIN stands for it.
const char* tessBinary();
// Whether that binary is linked statically (no program interpreter): then nothing can be
// preloaded into it.
bool tessIsStatic();
// Whether $TESS_E2E_LAUNCHER runs it in an empty root (tests/e2e/in-empty-root, as
// scripts/test-static does, saying so in $TESS_E2E_EMPTY_ROOT): no shell and no
// program of the host's there.
bool tessInEmptyRoot();

// Whether text holds part anywhere: what most checks of a command's output ask.
inline bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Output read as its words: the marks that close a step ("ok", "FAIL", ✓, ✗, coloured
// or not) and the colour of the "tess:" prefix taken out, for checks of what was said.
inline std::string withoutMarks(std::string text) {
  for (std::string_view mark : {"\x1b[32mok\x1b[0m ", "\x1b[31mFAIL\x1b[0m ", "\x1b[32m\u2713\x1b[0m ",
                                "\x1b[31m\u2717\x1b[0m ", "ok ", "FAIL ", "\u2713 ", "\u2717 "}) {
    std::string from = "] " + std::string(mark);
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), "] ");
  }
  const std::string red = "\x1b[1;31mtess:\x1b[0m";
  for (size_t at; (at = text.find(red)) != std::string::npos;) text.replace(at, red.size(), "tess:");
  return text;
}

struct Outcome {
  int exitCode = -1;    // -1 when ended by a signal
  int termSignal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
  std::string all() const { return out + err; }
};

struct RunOptions {
  std::string input;                          // written to standard input, then closed
  std::filesystem::path cwd;                  // default: the sandbox's work directory
  std::map<std::string, std::string> env;     // added to (or replacing) the sandbox's
  std::vector<std::string> unsetEnv;
  // Send `signal` once standard error contains `signalWhenErr`, standard output
  // `signalWhenOut` and `signalWhenFile` exists (each empty one holds at once).
  // Waiting for what the command did rather than for time keeps a slow machine
  // from signalling early.
  int signal = 0;
  std::string signalWhenErr;
  std::string signalWhenOut;
  std::filesystem::path signalWhenFile;
  bool keepStdinOpen = false;                 // for commands that must block reading
  bool closeStdin = false;                    // descriptor 0 closed, as by `0<&-`
  // The binary is a copy of the tess under test: run it the way that one is run
  // (through $TESS_E2E_LAUNCHER, in an empty root or under qemu-user).
  bool asTessUnderTest = false;
  std::chrono::seconds timeout{60};
};

class Sandbox {
public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;

  std::filesystem::path home;
  std::filesystem::path work;
  std::map<std::string, std::string> env;  // the base environment of every run

  void write(const std::filesystem::path& rel, const std::string& text);
  std::string read(const std::filesystem::path& rel) const;
  Outcome run(const std::string& binary, std::vector<std::string> args, const RunOptions& opts = {});
  Outcome tess(std::vector<std::string> args, const RunOptions& opts = {}) {
    return run(TESS_BIN, std::move(args), opts);
  }

private:
  std::filesystem::path root_;
};

// Whether a process's standard error holds a report of AddressSanitizer,
// UndefinedBehaviorSanitizer, LeakSanitizer or ThreadSanitizer.
bool sanitizerReport(const std::string& text);

// The last few thousand bytes of a long text, for failure messages.
std::string tail(const std::string& text);

// tessary-local on 127.0.0.1 and a free port, stopped with the object. A server that
// reported a sanitizer finding, ended before it was stopped or did not exit 0 when
// stopped fails the running test; its standard error is then kept under the build
// tree and the failure names the file.
class LocalPlatform {
public:
  // `binary` replaces tessary-local only in the harness's own test.
  explicit LocalPlatform(std::vector<std::string> extraArgs = {}, std::string token = "e2e-token",
                         std::string binary = TESSARY_LOCAL_BIN);
  ~LocalPlatform();
  LocalPlatform(const LocalPlatform&) = delete;

  static bool available() { return std::string(TESSARY_LOCAL_BIN).size() > 0; }
  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  // Standard error of the server so far (for diagnosing a failed test).
  std::string log() const;
  // What went wrong in the server so far: a sanitizer report in its log, or its end
  // before it was stopped. Empty while all is well. A client that only saw "closed
  // the connection" asks this to learn whether the server failed.
  std::string trouble() const;

private:
  pid_t pid_ = -1;
  int errFd_ = -1;
  std::string url_;
  std::string token_;
  std::filesystem::path logPath_;
  mutable std::optional<int> endedBy_;  // the wait status of an end before it was stopped

  bool endedOnItsOwn() const;  // reaps a server that ended before it was stopped
  std::filesystem::path keepLog() const;
};

// Skips a test that needs the local platform when it was not built.
#define REQUIRE_PLATFORM() \
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built"

}  // namespace tess::e2e
