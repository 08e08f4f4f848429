/*
 * Runs tess or another program in a throwaway sandbox and collects what it prints, and keeps a
 * tessary-local server running for a test's lifetime. Sandbox owns a temporary root with home and
 * work directories plus a base environment; run merges per-call settings, forks the child with
 * three pipes, pumps input and output through poll until both output pipes close or time runs out,
 * can send one signal once its conditions hold, then reaps the child. LocalPlatform forks the
 * server, reads its address from the first stdout line, and on destruction stops it and turns a
 * sanitizer report or a bad exit into a test failure, keeping the log.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace tess::e2e {

namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the six X's in place and creates the directory, so "tess-e2e-" yields a path
// like /tmp/tess-e2e- plus six characters; failure throws rather than returning a bad path.
fs::path makeTempDir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The pointers point into v's strings, so v must outlive the result and stay unchanged; the
// trailing null ends the array as execve expects.
std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string describeStatus(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

// An empty TESS_E2E_TESS counts as unset, so the built binary is used.
const char* tessBinary() {
  const char* other = std::getenv("TESS_E2E_TESS");
  return other && *other ? other : TESS_BUILT_BIN;
}

// Only the first 4096 bytes are searched for "/ld-linux"; a binary without that string there
// counts as static.
bool tessIsStatic() {
  // A dynamic executable's interpreter path sits in its first page.
  std::ifstream in(tessBinary(), std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return !has(head, "/ld-linux");
}

// Both variables must be set: a non-empty launcher and the empty-root flag exactly "1".
bool tessInEmptyRoot() {
  const char* launcher = std::getenv("TESS_E2E_LAUNCHER");
  const char* empty = std::getenv("TESS_E2E_EMPTY_ROOT");
  return launcher && *launcher && empty && std::string(empty) == "1";
}

bool sanitizerReport(const std::string& text) {
  return has(text, "ERROR: AddressSanitizer") || has(text, "runtime error:") || has(text, "WARNING: ThreadSanitizer") ||
         has(text, "ERROR: LeakSanitizer");
}

// Keeps only the last 4000 bytes, marked with a leading ellipsis: a 5000-byte log shows bytes 1000
// to 4999.
std::string tail(const std::string& text) { return text.size() > 4000 ? "…" + text.substr(text.size() - 4000) : text; }

// Only PATH, HOME, CI and the sanitizer options reach the child; the rest of the test's
// environment is dropped.
Sandbox::Sandbox() {
  root_ = makeTempDir("tess-e2e-");
  home = root_ / "home";
  work = root_ / "work";
  fs::create_directories(home);
  fs::create_directories(work);
  const char* path = std::getenv("PATH");
  env = {{"PATH", path ? path : "/usr/bin:/bin"}, {"HOME", home.string()}, {"CI", "true"}};
  // Sanitizer settings travel with the tests.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
Sandbox::~Sandbox() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Joining an absolute rel onto work yields rel itself, so callers may also write outside work,
// e.g. under home.
void Sandbox::write(const fs::path& rel, const std::string& text) {
  fs::path p = work / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file reads as an empty string.
std::string Sandbox::read(const fs::path& rel) const {
  std::ifstream in(rel.is_absolute() ? rel : work / rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Merge order is base environment, then opts.env, then unsetEnv, so a key both set and unset ends
// up unset.
Outcome Sandbox::run(const std::string& binary, std::vector<std::string> args, const RunOptions& opts) {
  std::map<std::string, std::string> merged = env;
  for (auto& [k, v] : opts.env) merged[k] = v;
  for (auto& k : opts.unsetEnv) merged.erase(k);
  std::vector<std::string> envStrings;
  for (auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  // $TESS_E2E_LAUNCHER runs the tess under test somewhere else (an empty root) and
  // execs it in the end, so the process is the one the test signals and waits for.
  std::vector<std::string> argStrings{binary};
  const char* launcher = std::getenv("TESS_E2E_LAUNCHER");
  // With a launcher, it becomes argv[0] and the program executed, and the tess path moves to its
  // first argument.
  if (launcher && *launcher && (binary == tessBinary() || opts.asTessUnderTest)) argStrings.insert(argStrings.begin(), launcher);
  std::string program = argStrings.front();
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  auto argv = cStrings(argStrings);
  auto envp = cStrings(envStrings);
  fs::path cwd = opts.cwd.empty() ? work : opts.cwd;

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the pipes' other ends out of the executed program; dup2 onto 0, 1 and 2 clears
  // the flag for those copies.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    if (opts.closeStdin)
      close(0);
    else
      dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The signal mask survives fork and exec, so it is emptied here; a signal blocked in the
    // test's thread would otherwise never reach the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  size_t written = 0;
  // Without input the write end closes at once and the child reads end-of-file; with input it is
  // non-blocking so a full pipe cannot stall the loop.
  if (opts.input.empty() && !opts.keepStdinOpen) {
    close(in[1]);
    in[1] = -1;
  } else {
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }

  Outcome o;
  auto start = std::chrono::steady_clock::now();
  // With no signal requested this starts true and the check below never fires.
  bool signalled = opts.signal == 0;
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > opts.timeout) {
      // After SIGKILL the loop stops reading, and waitpid below still reaps the child.
      kill(pid, SIGKILL);
      o.err += "\n[harness: killed after timeout]";
      break;
    }
    // Each empty condition is ignored and every set one must hold; with none set the signal goes
    // out on the first pass.
    if (!signalled &&
        (opts.signalWhenErr.empty() || o.err.find(opts.signalWhenErr) != std::string::npos) &&
        (opts.signalWhenOut.empty() || o.out.find(opts.signalWhenOut) != std::string::npos) &&
        (opts.signalWhenFile.empty() || fs::exists(opts.signalWhenFile))) {
      kill(pid, opts.signal);
      signalled = true;
    }
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    bool wantWrite = in[1] >= 0 && written < opts.input.size();
    if (wantWrite) fds[n++] = {in[1], POLLOUT, 0};
    // The 20 ms timeout lets the timeout and file checks run even while the child prints nothing.
    poll(fds, nfds_t(n), 20);
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        ssize_t w = ::write(in[1], opts.input.data() + written, opts.input.size() - written);
        if (w > 0) written += size_t(w);
        // Any write error other than EAGAIN counts the input as fully written, so the write end is
        // closed and polling stops.
        if (w < 0 && errno != EAGAIN) written = opts.input.size();
        if (written == opts.input.size() && !opts.keepStdinOpen) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      std::string& dst = fds[i].fd == outFd ? o.out : o.err;
      if (r > 0) {
        dst.append(buf, size_t(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  if (in[1] >= 0) close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // exitCode is set only on a normal exit and termSignal only on death by signal.
  if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.termSignal = WTERMSIG(status);
  return o;
}

LocalPlatform::LocalPlatform(std::vector<std::string> extraArgs, std::string token, std::string binary)
    : token_(std::move(token)) {
  if (binary.empty()) throw std::runtime_error("tessary-local was not built");
  logPath_ = makeTempDir("tess-local-") / "server.log";
  // Port 0 lets the kernel choose a free port; the server reports the address it got.
  std::vector<std::string> args{binary, "--listen", "127.0.0.1:0", "--token", token_};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  auto argv = cStrings(args);
  int out[2];
  if (pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    // Standard error goes to a file, so log() can read it at any time, including after the server
    // has exited.
    int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logFd >= 0) dup2(logFd, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  // The first line names the address: "tessary-local listening on URL".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 seconds for a full first line; a read of zero or an error means the server went
  // away, and the search below then throws with the log.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c[256];
    ssize_t r = ::read(out[0], c, sizeof c);
    if (r <= 0) break;
    line.append(c, size_t(r));
  }
  errFd_ = out[0];
  const std::string prefix = "tessary-local listening on ";
  auto at = line.find(prefix);
  if (at == std::string::npos) throw std::runtime_error("tessary-local did not start: " + line + log());
  // The URL is the text from the end of the prefix to the newline.
  url_ = line.substr(at + prefix.size(), line.find('\n', at) - at - prefix.size());
}

LocalPlatform::~LocalPlatform() {
  std::optional<int> stoppedWith;
  // SIGTERM is sent only to a server still running, and its status is kept so the check below can
  // demand exit 0.
  if (!endedOnItsOwn() && pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    stoppedWith = status;
  }
  if (errFd_ >= 0) close(errFd_);
  // A leak shows only at exit, so the log is read once more after the stop.
  std::string verdict;
  // A sanitizer report outranks an early end, which outranks a bad exit after SIGTERM; only one
  // verdict is reported.
  if (sanitizerReport(log()))
    verdict = "its standard error holds a sanitizer report";
  else if (endedBy_)
    verdict = "it ended before it was stopped, with " + describeStatus(*endedBy_);
  else if (stoppedWith && !(WIFEXITED(*stoppedWith) && WEXITSTATUS(*stoppedWith) == 0))
    verdict = "stopped with SIGTERM, it ended with " + describeStatus(*stoppedWith) + " instead of exit 0";
  if (!verdict.empty()) {
    fs::path kept = keepLog();
    ADD_FAILURE() << "tessary-local: " << verdict << "; its standard error is kept in " << kept.string() << "\n"
                  << tail(log());
    // When the copy failed, keepLog returns the original path, so the temporary directory is left
    // in place instead of removed.
    if (kept == logPath_) return;  // not copied: left where it is
  }
  std::error_code ec;
  fs::remove_all(logPath_.parent_path(), ec);
}

bool LocalPlatform::endedOnItsOwn() const {
  int status = 0;
  // The first status is cached in endedBy_, so the child is reaped once and later calls only read
  // the cache.
  if (pid_ > 0 && !endedBy_ && waitpid(pid_, &status, WNOHANG) == pid_) endedBy_ = status;
  return endedBy_.has_value();
}

// An empty string means nothing is wrong so far.
std::string LocalPlatform::trouble() const {
  endedOnItsOwn();
  if (sanitizerReport(log())) return "its standard error holds a sanitizer report";
  if (endedBy_) return "it ended before it was stopped, with " + describeStatus(*endedBy_);
  return "";
}

// Under the build tree, named for the test, so that a temporary directory's removal
// (bench/soak removes its TMPDIR) does not take the evidence with it.
fs::path LocalPlatform::keepLog() const {
  // For example "Forward.X" plus "-1234.log", with slashes from parameterised test names turned
  // into underscores and the server's pid keeping runs apart.
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside-a-test";
  std::replace(name.begin(), name.end(), '/', '_');
  fs::path dir = TESS_SERVER_LOGS;
  fs::path kept = dir / (name + "-" + std::to_string(pid_) + ".log");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) fs::copy_file(logPath_, kept, fs::copy_options::overwrite_existing, ec);
  // Any failure to create the directory or copy the file returns the log's own path.
  return ec ? logPath_ : kept;
}

// Read from disk on each call, so it includes everything the server has written so far.
std::string LocalPlatform::log() const {
  std::ifstream in(logPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tess::e2e
