// tess deploy --watch against tessary-local: the deploy runs, then the command keeps
// watching the build context while the test edits it, and Ctrl-C ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A command left running in the background, its output going to a file, so the
// test can act on the file system while it watches.
class Background {
public:
  Background(const Sandbox& box, const fs::path& cwd, std::vector<std::string> args, fs::path outFile)
      : out_(std::move(outFile)) {
    args.insert(args.begin(), TESS_BIN);
    std::vector<std::string> envs;
    for (auto& [k, v] : box.env) envs.push_back(k + "=" + v);
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : envs) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string output() const { return slurp(out_); }
  // Waits until the output shows `text`; false when the command ended or time ran out.
  bool waitFor(const std::string& text, std::chrono::seconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (has(output(), text)) return true;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return has(output(), text);
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Sends sig and returns the exit code (-1 after a signal death).
  int stop(int sig) {
    ::kill(pid_, sig);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

private:
  fs::path out_;
  pid_t pid_ = -1;
  int status_ = 0;
};

struct WatchBox {
  Sandbox box;
  LocalPlatform lp;
  fs::path dir;

  WatchBox() {
    box.env["TESS_TOKEN"] = lp.token();
    EXPECT_EQ(platformRequest(lp, "PUT", "/_admin/simulation",
                              R"({"queueMs":0,"stepMs":0,"builtMs":0,"rolloutMs":0,"healthyAfterMs":0})")
                  .status,
              200);
    dir = box.work / "shop";
    box.write("shop/compose.yaml", "services:\n  web:\n    build: ./web\n    ports: [\"8080\"]\n");
    box.write("shop/web/Dockerfile", "FROM alpine\nWORKDIR /srv\nCOPY . app\n");
    box.write("shop/web/.dockerignore", "secret.txt\nbuild\n");
    box.write("shop/web/main.sh", "echo one\n");
    box.write("shop/web/.git/HEAD", "ref: main\n");
  }

  Outcome exec(std::vector<std::string> words) {
    std::vector<std::string> a{"exec", "--endpoint", lp.url(), "--deployment", "main", "shop", "web", "--"};
    a.insert(a.end(), words.begin(), words.end());
    return box.tess(a);
  }

  // Polls the overlay through exec until `cat path` gives want (nullopt: absent).
  bool overlayHas(const std::string& path, const std::optional<std::string>& want) {
    for (int i = 0; i < 100; i++) {
      auto r = exec({"cat", path});
      if (want ? (r.exitCode == 0 && r.out == *want) : r.exitCode != 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  json syncs() const { return platformRequest(lp, "GET", "/_admin/syncs").json()["syncs"]; }
};

#define REQUIRE_PLATFORM() \
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built"

TEST(WatchE2E, SyncsCreatesEditsMovesAndDeletesUntilCtrlC) {
  REQUIRE_PLATFORM();
  WatchBox w;
  Background tess(w.box, w.dir,
                  {"deploy", "--endpoint", w.lp.url(), "--yes", "--deployment", "main", "--watch"},
                  w.box.work / "watch.out");
  ASSERT_TRUE(tess.waitFor("Watching for changes.")) << tess.output() << w.lp.log();
  EXPECT_TRUE(has(tess.output(), "  web              " + (w.dir / "web").string() + " -> /srv/app\n"))
      << tess.output();

  w.box.write("shop/web/main.sh", "echo two\n");
  EXPECT_TRUE(w.overlayHas("main.sh", "echo two\n")) << tess.output();

  // A new directory with files, then a file inside one of its subdirectories,
  // which must have been watched as it appeared.
  fs::create_directories(w.dir / "web/lib/deep");
  std::ofstream(w.dir / "web/lib/a.sh") << "a\n";
  std::ofstream(w.dir / "web/lib/deep/b.sh") << "b\n";
  EXPECT_TRUE(w.overlayHas("lib/deep/b.sh", "b\n")) << tess.output();
  std::ofstream(w.dir / "web/lib/deep/c.sh") << "c\n";
  EXPECT_TRUE(w.overlayHas("lib/deep/c.sh", "c\n")) << tess.output();
  EXPECT_TRUE(w.overlayHas("lib/a.sh", "a\n"));

  // Ignored paths are never sent, whatever else changes with them.
  w.box.write("shop/web/secret.txt", "hunter2\n");
  w.box.write("shop/web/build/out.o", "obj\n");
  w.box.write("shop/web/.git/HEAD", "ref: other\n");
  w.box.write("shop/web/marker", "m\n");
  EXPECT_TRUE(w.overlayHas("marker", "m\n"));

  // A rename is a deletion of the old name and a creation of the new one.
  fs::rename(w.dir / "web/main.sh", w.dir / "web/start.sh");
  EXPECT_TRUE(w.overlayHas("start.sh", "echo two\n")) << tess.output();
  EXPECT_TRUE(w.overlayHas("main.sh", std::nullopt)) << tess.output();
  fs::remove(w.dir / "web/lib/a.sh");
  EXPECT_TRUE(w.overlayHas("lib/a.sh", std::nullopt)) << tess.output();

  // Moved out of the context: gone from the overlay, and no longer watched.
  fs::rename(w.dir / "web/lib", w.box.work / "lib-moved");
  EXPECT_TRUE(w.overlayHas("lib/deep/b.sh", std::nullopt)) << tess.output();

  for (const auto& s : w.syncs()) {
    EXPECT_TRUE(has(s["target"], "/cli/applications/shop/deployments/main/services/web/sync?root=%2Fsrv%2Fapp"))
        << s.dump();
    for (const auto& name : s["written"]) {
      std::string n = name;
      EXPECT_FALSE(n == "secret.txt" || n.starts_with("build/") || n.starts_with(".git/")) << n;
    }
  }
  EXPECT_TRUE(has(tess.output(), "web: 1 file(s) synced, 0 deleted, 1 container(s)\n")) << tess.output();

  EXPECT_EQ(tess.stop(SIGINT), 0) << tess.output();
  EXPECT_TRUE(has(tess.output(), "\nStopped watching. Files synced from here vanish at the next deploy.\n"))
      << tess.output();
}

TEST(WatchE2E, ServicesWithoutAKnownRootAreNotWatched) {
  REQUIRE_PLATFORM();
  WatchBox w;
  w.box.write("shop/web/Dockerfile", "FROM alpine\nCOPY main.sh /srv/\n");
  auto r = w.box.tess({"deploy", "--endpoint", w.lp.url(), "--yes", "--deployment", "main", "--watch"},
                      RunOptions{.cwd = w.dir});
  EXPECT_EQ(r.exitCode, 1) << r.all();
  EXPECT_TRUE(has(r.out, "Not watching web: the Dockerfile does not show where it copies the context to. Pass "
                         "--watch-root web=/path\n"))
      << r.all();
  EXPECT_TRUE(has(r.err, "nothing to watch: no service has a build context with a known container directory"))
      << r.all();
}

// Live sync sends what the upload packs: the Dockerfile's own ignore file over the
// root's, and an allow-list that brings a directory back from under "**".
TEST(WatchE2E, SendsWhatTheContextRulesBringBack) {
  REQUIRE_PLATFORM();
  WatchBox w;
  w.box.write("shop/compose.yaml",
              "services:\n  web:\n    build: {context: ./web, dockerfile: Dockerfile.prod}\n    ports: [\"8080\"]\n");
  w.box.write("shop/web/Dockerfile.prod", "FROM alpine\nWORKDIR /srv\nCOPY . app\n");
  w.box.write("shop/web/Dockerfile.prod.dockerignore", "**\n!src/**\n");
  w.box.write("shop/web/.dockerignore", "src\n");
  w.box.write("shop/web/src/app.js", "one\n");
  Background tess(w.box, w.dir,
                  {"deploy", "--endpoint", w.lp.url(), "--yes", "--deployment", "main", "--watch"},
                  w.box.work / "watch.out");
  ASSERT_TRUE(tess.waitFor("Watching for changes.")) << tess.output() << w.lp.log();

  w.box.write("shop/web/src/app.js", "two\n");
  EXPECT_TRUE(w.overlayHas("src/app.js", "two\n")) << tess.output();
  fs::create_directories(w.dir / "web/src/new/deep");
  std::ofstream(w.dir / "web/src/new/deep/x.js") << "x\n";
  EXPECT_TRUE(w.overlayHas("src/new/deep/x.js", "x\n")) << tess.output();

  // Outside the allow-list: never sent, though the root .dockerignore would allow it.
  w.box.write("shop/web/notes.txt", "n\n");
  w.box.write("shop/web/main.sh", "echo changed\n");
  w.box.write("shop/web/src/marker", "m\n");
  EXPECT_TRUE(w.overlayHas("src/marker", "m\n")) << tess.output();
  for (const auto& s : w.syncs())
    for (const auto& name : s["written"]) {
      std::string n = name;
      EXPECT_TRUE(n.starts_with("src/")) << n;
    }
  EXPECT_EQ(tess.stop(SIGINT), 0) << tess.output();
}

}  // namespace
}  // namespace tess::e2e
