/*
 * Starts chromium headless with its DevTools protocol on a pair of pipes, then drives it with JSON
 * commands, each ended by a NUL byte in both directions. `call` writes one command with a fresh id
 * and reads until the answer with that id arrives, dropping events and any other answers. `open`
 * must come first: it creates a tab and stores the session id that `evaluate` and `screenshot`
 * send with their commands. If the browser could not be started, `pid_` stays at -1, so every call
 * answers null. The destructor kills and reaps the browser, then removes its profile directory.
 */
#include "headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/base64.h"

namespace tess::e2e {

namespace fs = std::filesystem;

// Only these two fixed paths are tried, in order, with no search of $PATH; the first executable
// one wins.
std::optional<std::string> HeadlessBrowser::find() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return std::string(p);
  return std::nullopt;
}

HeadlessBrowser::HeadlessBrowser() {
  auto binary = find();
  // Each early return here leaves `pid_` at -1, so later calls return null and `open` returns
  // false instead of hanging.
  if (!binary) return;
  // mkdtemp fills in the XXXXXX in place; the new directory is the browser's profile, and the
  // destructor removes it.
  char dir[] = "/tmp/tess-browser-XXXXXX";
  if (!::mkdtemp(dir)) return;
  profile_ = dir;
  int commands[2], answers[2];
  // Close-on-exec keeps these pipe ends out of any other program the test starts; the child clears
  // it only on 3 and 4.
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return;
  std::vector<std::string> args{*binary,
                                "--headless=new",
                                "--no-sandbox",  // tests run as root in CI
                                "--disable-gpu",
                                "--no-first-run",
                                "--window-size=1000,900",
                                "--user-data-dir=" + profile_.string(),
                                "--remote-debugging-pipe",
                                "about:blank"};
  // Built before the fork: the child only makes system calls until it execs.
  std::vector<char*> argv;
  // The pointers point into `args`, which stays alive through the exec; the trailing nullptr ends
  // the array, as execv requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The DevTools pipe is descriptors 3 (commands in) and 4 (answers out). A pipe
    // end that already is 3 is left as it was by dup2, close-on-exec included, so
    // both lose that flag explicitly.
    ::dup2(commands[0], 3);
    ::dup2(answers[1], 4);
    ::fcntl(3, F_SETFD, 0);
    ::fcntl(4, F_SETFD, 0);
    // The browser's own standard output and error are thrown away; answers come only through
    // descriptor 4.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(answers[1]);
  // The parent closes the child's ends, so a read sees end of file once the browser exits.
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];
}

// SIGKILL followed by waitpid reaps the child, so it cannot outlive the test.
HeadlessBrowser::~HeadlessBrowser() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!profile_.empty()) fs::remove_all(profile_, ec);
}

nlohmann::json HeadlessBrowser::call(const std::string& method, nlohmann::json params, bool inTab) {
  if (pid_ <= 0) return nullptr;
  int id = nextId_++;
  nlohmann::json msg{{"id", id}, {"method", method}, {"params", std::move(params)}};
  // Without a session, set by `open`, this field would be empty and the command would not reach
  // any tab.
  if (inTab) msg["sessionId"] = session_;
  std::string text = msg.dump();
  text.push_back('\0');
  // Repeats until the whole message is written, because a pipe write may take only part of it.
  for (size_t off = 0; off < text.size();) {
    ssize_t n = ::write(toBrowser_, text.data() + off, text.size() - off);
    if (n <= 0) return nullptr;
    off += size_t(n);
  }
  // A single 30-second deadline covers every read made for this answer, not each poll separately.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // Messages end with a NUL; events (no id) and other answers are skipped.
    for (size_t end; (end = pending_.find('\0')) != std::string::npos;) {
      // Parsing has exceptions off: malformed text becomes a discarded value, which is not an
      // object and is skipped.
      auto answer = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      // Ids start at 1, so the default 0 given to an event without an id never matches.
      if (answer.is_object() && answer.value("id", 0) == id)
        return answer.contains("result") ? answer["result"] : nlohmann::json(nullptr);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd p{fromBrowser_, POLLIN, 0};
    // A timeout or a poll error ends the call with null.
    if (::poll(&p, 1, int(left.count())) <= 0) return nullptr;
    char buf[65536];
    ssize_t n = ::read(fromBrowser_, buf, sizeof buf);
    // Zero means the browser closed its end of the pipe.
    if (n <= 0) return nullptr;
    pending_.append(buf, size_t(n));
  }
}

bool HeadlessBrowser::open(const std::string& url) {
  auto target = call("Target.createTarget", {{"url", url}}, false);
  if (!target.is_object() || !target.contains("targetId")) return false;
  // `flatten` makes later tab commands carry the sessionId inside the message itself, which is
  // what `call` does when inTab is set.
  auto attached = call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
  if (!attached.is_object() || !attached.contains("sessionId")) return false;
  // This replaces any earlier session; the earlier tab is not closed.
  session_ = attached["sessionId"];
  return true;
}

nlohmann::json HeadlessBrowser::evaluate(const std::string& expression) {
  // `returnByValue` asks for the value itself as JSON rather than a handle to an object in the
  // page.
  auto r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true);
  // A thrown expression is reported as `exceptionDetails`, which is turned into null here.
  if (!r.is_object() || r.contains("exceptionDetails") || !r.contains("result")) return nullptr;
  return r["result"].value("value", nlohmann::json(nullptr));
}

bool HeadlessBrowser::screenshot(const fs::path& path) {
  // The answer's `data` field holds the PNG in base64.
  auto r = call("Page.captureScreenshot", {{"format", "png"}}, true);
  if (!r.is_object() || !r.contains("data")) return false;
  std::error_code ec;
  // Errors here are ignored; a missing or empty file is caught by the size check below.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary) << base::base64Decode(r["data"].get<std::string>());
  return fs::file_size(path, ec) > 0;
}

}  // namespace tess::e2e
