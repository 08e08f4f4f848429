// tess deploy --watch against tessary-local: the deploy runs, then the command keeps
// watching the build context while the test edits it, and Ctrl-C ends it.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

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
  // `wrapper` is a command line that runs tess as its last argument.
  Background(const Sandbox& box, const fs::path& cwd, std::vector<std::string> args, fs::path outFile,
             std::vector<std::string> wrapper = {})
      : out_(std::move(outFile)) {
    args.insert(args.begin(), TESS_BIN);
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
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

// Regular files below root, as path -> "mode content", without the paths `skip`
// names: a whole tree in a form two trees compare in.
std::map<std::string, std::string> filesBelow(const fs::path& root,
                                              const std::function<bool(const std::string&)>& skip = {}) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (skip && skip(rel)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->is_symlink()) continue;
    auto mode = static_cast<unsigned>(it->status().permissions() & fs::perms::all);
    out[rel] = fmt::format("{:o} {}", mode, slurp(it->path()));
  }
  return out;
}

std::string describeDifference(const std::map<std::string, std::string>& want,
                               const std::map<std::string, std::string>& got) {
  std::string out;
  for (auto& [p, v] : want)
    if (!got.contains(p))
      out += "  missing " + p + "\n";
    else if (got.at(p) != v)
      out += "  differs " + p + ": " + got.at(p) + " instead of " + v + "\n";
  for (auto& [p, v] : got)
    if (!want.contains(p)) out += "  extra   " + p + "\n";
  return out;
}

struct WatchBox {
  Sandbox box;
  fs::path data = box.work / "platform-data";
  LocalPlatform lp{{"--data", data.string()}};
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

  // tess deploy --watch, left running.
  std::unique_ptr<Background> watch(std::vector<std::string> wrapper = {}) const {
    return std::make_unique<Background>(
        box, dir, std::vector<std::string>{"deploy", "--endpoint", lp.url(), "--yes", "--deployment", "main", "--watch"},
        box.work / "watch.out", std::move(wrapper));
  }

  json syncs() const { return platformRequest(lp, "GET", "/_admin/syncs").json()["syncs"]; }

  // What the platform holds for web, and the local context as the sync should
  // mirror it (without what .dockerignore and the always-ignored names keep out).
  fs::path overlay() const { return data / "overlays/local/shop/main/web/srv/app"; }
  std::set<std::string> leftOut = {".git", "secret.txt", "build"};  // as .dockerignore says
  std::map<std::string, std::string> localFiles() const {
    return filesBelow(dir / "web", [this](const std::string& rel) { return leftOut.contains(rel); });
  }

  // Touches the files the image has from the deploy, so the overlay (which holds
  // synced files only) can mirror the whole tree; false when it never does.
  bool syncTheImageFiles() {
    auto r = box.run("/bin/sh", {"-c", "touch Dockerfile .dockerignore main.sh"}, RunOptions{.cwd = dir / "web"});
    return r.exitCode == 0 && overlayMirrorsLocal() == "";
  }

  // Waits until the overlay holds exactly the local tree; the difference when it
  // never does.
  std::string overlayMirrorsLocal(std::chrono::seconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto want = localFiles();
      auto got = filesBelow(overlay());
      if (want == got) return "";
      if (std::chrono::steady_clock::now() > until) return describeDifference(want, got);
      std::this_thread::sleep_for(50ms);
    }
  }
};

// Runs what follows with at most `limit` inotify watches, in a user namespace of
// its own so the rest of the machine keeps its limit.
std::vector<std::string> withWatchLimit(int limit) {
  return {"/usr/bin/unshare", "-Ur", "/bin/sh", "-c",
          fmt::format("echo {} > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"", limit)};
}

bool canLimitWatches() {
  return std::system("/usr/bin/unshare -Ur sh -c 'echo 9 > /proc/sys/user/max_inotify_watches' 2>/dev/null") == 0;
}

std::string watchLimitText(int limit) {
  return fmt::format(
      "the system's limit on watched folders (fs.inotify.max_user_watches = {}) is reached: raise it or exclude "
      "folders with .dockerignore",
      limit);
}

TEST(WatchE2E, SyncsCreatesEditsMovesAndDeletesUntilCtrlC) {
  REQUIRE_PLATFORM();
  WatchBox w;
  auto tess = w.watch();
  ASSERT_TRUE(tess->waitFor("Watching for changes.")) << tess->output() << w.lp.log();
  EXPECT_TRUE(has(tess->output(), "  web              " + (w.dir / "web").string() + " -> /srv/app\n"))
      << tess->output();

  w.box.write("shop/web/main.sh", "echo two\n");
  EXPECT_TRUE(w.overlayHas("main.sh", "echo two\n")) << tess->output();
  // Where the container has it: the sync root is a directory of its file system.
  auto abs = w.exec({"cat", "/srv/app/main.sh"});
  EXPECT_EQ(abs.exitCode, 0) << abs.all();
  EXPECT_EQ(abs.out, "echo two\n");
  EXPECT_EQ(w.exec({"ls", "/srv"}).out, "app/\n");
  EXPECT_NE(w.exec({"cat", "/main.sh"}).exitCode, 0);
  auto climbing = platformRequest(w.lp, "POST",
                                  "/cli/applications/shop/deployments/main/services/web/sync?root=%2Fsrv%2F..%2F..%2Ftmp");
  EXPECT_EQ(climbing.status, 400) << climbing.body;

  // A batch the platform refuses once is sent again; refused twice, it is reported.
  auto refuseSyncs = [&](int times) {
    return platformRequest(w.lp, "POST", "/_admin/faults",
                           fmt::format(R"({{"kind":"answer","method":"POST","path":"*/services/web/sync",)"
                                       R"("status":503,"body":"{{\"error\":\"busy\"}}","times":{}}})",
                                       times))
        .status;
  };
  ASSERT_EQ(refuseSyncs(1), 204);
  w.box.write("shop/web/retried.sh", "r\n");
  EXPECT_TRUE(w.overlayHas("retried.sh", "r\n")) << tess->output();
  EXPECT_FALSE(has(tess->output(), "sync failed")) << tess->output();
  ASSERT_EQ(refuseSyncs(2), 204);
  w.box.write("shop/web/refused.sh", "r\n");
  EXPECT_TRUE(tess->waitFor("web: sync failed: ")) << tess->output();

  // A new directory with files, then a file inside one of its subdirectories,
  // which must have been watched as it appeared.
  fs::create_directories(w.dir / "web/lib/deep");
  std::ofstream(w.dir / "web/lib/a.sh") << "a\n";
  std::ofstream(w.dir / "web/lib/deep/b.sh") << "b\n";
  EXPECT_TRUE(w.overlayHas("lib/deep/b.sh", "b\n")) << tess->output();
  std::ofstream(w.dir / "web/lib/deep/c.sh") << "c\n";
  EXPECT_TRUE(w.overlayHas("lib/deep/c.sh", "c\n")) << tess->output();
  EXPECT_TRUE(w.overlayHas("lib/a.sh", "a\n"));

  // Ignored paths are never sent, whatever else changes with them.
  w.box.write("shop/web/secret.txt", "hunter2\n");
  w.box.write("shop/web/build/out.o", "obj\n");
  w.box.write("shop/web/.git/HEAD", "ref: other\n");
  w.box.write("shop/web/marker", "m\n");
  EXPECT_TRUE(w.overlayHas("marker", "m\n"));

  // A rename is a deletion of the old name and a creation of the new one.
  fs::rename(w.dir / "web/main.sh", w.dir / "web/start.sh");
  EXPECT_TRUE(w.overlayHas("start.sh", "echo two\n")) << tess->output();
  EXPECT_TRUE(w.overlayHas("main.sh", std::nullopt)) << tess->output();
  fs::remove(w.dir / "web/lib/a.sh");
  EXPECT_TRUE(w.overlayHas("lib/a.sh", std::nullopt)) << tess->output();

  // Moved out of the context: gone from the overlay, and no longer watched.
  fs::rename(w.dir / "web/lib", w.box.work / "lib-moved");
  EXPECT_TRUE(w.overlayHas("lib/deep/b.sh", std::nullopt)) << tess->output();
  size_t syncsBefore = w.syncs().size();
  std::ofstream(w.box.work / "lib-moved/deep/late.sh") << "late\n";
  std::ofstream(w.box.work / "lib-moved/a2.sh") << "a2\n";
  w.box.write("shop/web/marker", "m2\n");
  EXPECT_TRUE(w.overlayHas("marker", "m2\n"));
  auto after = w.syncs();
  for (size_t i = syncsBefore; i < after.size(); i++) {
    for (const auto& key : {"written", "deletes"})
      for (const auto& p : after[i][key]) EXPECT_FALSE(p.get<std::string>().starts_with("lib/")) << after[i].dump();
  }

  for (const auto& s : w.syncs()) {
    EXPECT_TRUE(has(s["target"], "/cli/applications/shop/deployments/main/services/web/sync?root=%2Fsrv%2Fapp"))
        << s.dump();
    for (const auto& name : s["written"]) {
      std::string n = name;
      EXPECT_FALSE(n == "secret.txt" || n.starts_with("build/") || n.starts_with(".git/")) << n;
    }
  }
  EXPECT_TRUE(has(tess->output(), "web: 1 file(s) synced, 0 deleted, 1 container(s)\n")) << tess->output();

  EXPECT_EQ(tess->stop(SIGINT), 0) << tess->output();
  EXPECT_TRUE(has(tess->output(), "\nStopped watching. Files synced from here vanish at the next deploy.\n"))
      << tess->output();
}

// Whatever happens to the tree in one burst, the container ends up with exactly
// the local files. Each step ends by writing a marker, so the comparison cannot
// pass on the state before the step.
TEST(WatchE2E, TheOverlayMirrorsTheLocalTreeAfterEverySequence) {
  REQUIRE_PLATFORM();
  WatchBox w;
  auto tess = w.watch();
  ASSERT_TRUE(tess->waitFor("Watching for changes.")) << tess->output() << w.lp.log();

  std::string longName(90, 'n');
  struct Step {
    const char* name;
    std::string script;
  };
  const Step steps[] = {
      {"files the image had, and new ones",
       "touch Dockerfile .dockerignore main.sh && mkdir -p gen/sub d && echo 1 > gen/out1.js && "
       "echo 2 > gen/out2.js && echo 3 > gen/sub/out3.js && echo f > f && echo x > d/x && echo a > a.txt"},
      {"directory removed and made again", "rm -rf gen && mkdir gen && echo v2 > gen/out1.js"},
      {"file replaced by a directory", "rm f && mkdir f && echo in > f/inner"},
      {"directory replaced by a file", "rm -rf d && echo now-a-file > d"},
      {"directory moved away and made again", "mv gen ../gen-away && mkdir gen && echo v3 > gen/out2.js"},
      {"file removed and made again", "rm a.txt && echo again > a.txt"},
      {"mode change", "chmod 700 main.sh"},
      {"directory renamed", "mv gen gen2"},
      {"nested replacement", "rm -rf f && mkdir -p f/a/b && echo deep > f/a/b/c"},
      {"file, directory, file in one burst", "rm d && mkdir d && echo y > d/y && rm -rf d && echo z > d"},
      {"directory, file, directory in one burst",
       "rm -rf f && echo file > f && rm f && mkdir -p f/g && echo v > f/g/v"},
      {"many files with long names", "mkdir many && for i in $(seq 600); do echo $i > many/$i-" + longName + "; done"},
      {"all of them removed", "rm many/*"},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto r = w.box.run("/bin/sh", {"-c", step.script + " && echo " + std::to_string(++n) + " > .step"},
                       RunOptions{.cwd = w.dir / "web"});
    ASSERT_EQ(r.exitCode, 0) << r.all();
    std::string diff = w.overlayMirrorsLocal();
    EXPECT_EQ(diff, "") << tess->output();
  }

  // The 600 deletions went in groups that a proxy takes: at most 8 KiB of header.
  size_t deletedPaths = 0;
  for (const auto& s : w.syncs()) {
    EXPECT_LE(s["deletes"].dump().size(), 8192u);
    for (const auto& d : s["deletes"])
      if (d.get<std::string>().starts_with("many/")) deletedPaths++;
  }
  EXPECT_EQ(deletedPaths, 600u);
  EXPECT_FALSE(has(tess->output(), "sync failed")) << tess->output();
  EXPECT_EQ(tess->stop(SIGINT), 0) << tess->output();
}

TEST(WatchE2E, NothingToWatchIsRefusedBeforeTheUpload) {
  REQUIRE_PLATFORM();
  WatchBox w;
  // A file renamed on its way in says nothing about where the context lands.
  w.box.write("shop/web/Dockerfile", "FROM alpine\nCOPY main.sh /srv/run.sh\n");
  auto r = w.box.tess({"deploy", "--endpoint", w.lp.url(), "--yes", "--deployment", "main", "--watch"},
                      RunOptions{.cwd = w.dir});
  EXPECT_EQ(r.exitCode, 1) << r.all();
  EXPECT_TRUE(has(r.out, "Not watching web: the Dockerfile does not show where it copies the context to. Pass "
                         "--watch-root web=/path\n"))
      << r.all();
  EXPECT_TRUE(has(r.err, "nothing to watch: no service has a build context with a known container directory"))
      << r.all();
  EXPECT_TRUE(has(r.err, "Nothing was deployed. Pass --watch-root service=/path")) << r.all();
  for (auto& req : platformRequests(w.lp)) EXPECT_FALSE(has(req["target"].get<std::string>(), "/bundle")) << req;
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

// Running out of inotify watches is named as such, with the folder, when watching
// starts (the command fails) and while it goes on (a warning; the files found are
// still sent).
TEST(WatchE2E, TheWatchLimitIsNamedWithTheFolder) {
  REQUIRE_PLATFORM();
  if (!canLimitWatches()) GTEST_SKIP() << "no user namespaces to lower the watch limit in";
  {
    WatchBox w;
    for (auto d : {"a", "b", "c"}) fs::create_directories(w.dir / "web" / d);
    auto limited = withWatchLimit(2);
    std::vector<std::string> args = limited;
    for (auto a : {TESS_BIN, "deploy", "--endpoint", w.lp.url().c_str(), "--yes", "--deployment", "main", "--watch"})
      args.push_back(a);
    auto r = w.box.run(args.front(), {args.begin() + 1, args.end()}, RunOptions{.cwd = w.dir});
    EXPECT_EQ(r.exitCode, 1) << r.all();
    EXPECT_TRUE(has(r.err, "tess: watch web: cannot watch " + (w.dir / "web").string() + "/")) << r.all();
    EXPECT_TRUE(has(r.err, ": " + watchLimitText(2) + "\n")) << r.all();
  }
  WatchBox w;
  fs::create_directories(w.dir / "web/a");
  auto tess = w.watch(withWatchLimit(3));
  ASSERT_TRUE(tess->waitFor("Watching for changes.")) << tess->output() << w.lp.log();
  // Moved in whole, so one walk meets all three folders: the first takes the last
  // watch.
  fs::create_directories(w.box.work / "outside/new/sub/deeper");
  std::ofstream(w.box.work / "outside/new/sub/deeper/f.sh") << "f\n";
  fs::rename(w.box.work / "outside/new", w.dir / "web/new");
  EXPECT_TRUE(tess->waitFor("warning: web: cannot watch " + (w.dir / "web/new/sub").string() + " (and 1 more): " +
                           watchLimitText(3) + "\n"))
      << tess->output();
  EXPECT_TRUE(w.overlayHas("new/sub/deeper/f.sh", "f\n")) << tess->output();
  EXPECT_EQ(tess->stop(SIGINT), 0) << tess->output();
}

// Files saved while the revision was built and rolled out are not in what was
// packed: they are synced first, with a line saying how many.
TEST(WatchE2E, EditsMadeDuringTheDeployAreSyncedFirst) {
  REQUIRE_PLATFORM();
  WatchBox w;
  ASSERT_EQ(platformRequest(w.lp, "PUT", "/_admin/simulation",
                            R"({"queueMs":1500,"stepMs":0,"builtMs":0,"rolloutMs":0,"healthyAfterMs":0})")
                .status,
            200);
  w.box.write("shop/web/gone.sh", "g\n");
  w.box.write("shop/web/same.sh", "s\n");
  auto tess = w.watch();
  ASSERT_TRUE(tess->waitFor(" queued")) << tess->output() << w.lp.log();
  w.box.write("shop/web/main.sh", "echo during\n");
  w.box.write("shop/web/new/added.sh", "a\n");
  fs::remove(w.dir / "web/gone.sh");
  w.box.write("shop/web/secret.txt", "ignored\n");
  ASSERT_TRUE(tess->waitFor("Watching for changes.")) << tess->output() << w.lp.log();
  EXPECT_TRUE(tess->waitFor("web: 3 file(s) changed during the deploy: syncing them first\n")) << tess->output();
  EXPECT_TRUE(w.overlayHas("new/added.sh", "a\n")) << tess->output();
  EXPECT_TRUE(w.overlayHas("main.sh", "echo during\n")) << tess->output();
  bool goneDeleted = false;
  for (const auto& s : w.syncs()) {
    for (const auto& d : s["deletes"]) goneDeleted |= d == "gone.sh";
    for (const auto& f : s["written"]) EXPECT_NE(f, "same.sh") << "unchanged since packing";
  }
  EXPECT_TRUE(goneDeleted) << w.syncs().dump();
  w.box.write("shop/web/same.sh", "s\n");  // sent too, so the whole tree compares
  EXPECT_TRUE(w.syncTheImageFiles()) << tess->output();
  EXPECT_EQ(tess->stop(SIGINT), 0) << tess->output();
}

// Sync requests to web the platform has received so far.
size_t syncRequests(const LocalPlatform& lp) {
  size_t n = 0;
  for (const auto& q : platformRequests(lp)) n += has(q["target"].get<std::string>(), "/services/web/sync?");
  return n;
}

int addSyncFault(const LocalPlatform& lp, const std::string& fault) {
  return platformRequest(lp, "POST", "/_admin/faults",
                         R"({"method":"POST","path":"*/services/web/sync",)" + fault + "}")
      .status;
}

// A batch the platform refuses (503 with Retry-After, more often than the quick
// retry covers) is kept, said so, and sent again after the wait together with
// what changed meanwhile; nothing is lost and every synced line is true.
TEST(WatchE2E, AFailedBatchIsKeptAndSentAgainAfterRetryAfter) {
  REQUIRE_PLATFORM();
  WatchBox w;
  auto tess = w.watch();
  ASSERT_TRUE(tess->waitFor("Watching for changes.")) << tess->output() << w.lp.log();
  ASSERT_TRUE(w.syncTheImageFiles()) << tess->output();
  ASSERT_EQ(addSyncFault(w.lp, R"("kind":"answer","status":503,"headers":{"Retry-After":"1"},)"
                               R"("body":"{\"error\":\"busy\"}","times":3)"),
            204);
  w.box.write("shop/web/first.sh", "1\n");
  fs::remove(w.dir / "web/main.sh");
  ASSERT_TRUE(tess->waitFor("web: sync failed: busy — 2 change(s) kept; sending them again in 1s\n"))
      << tess->output();
  w.box.write("shop/web/second.sh", "2\n");
  EXPECT_EQ(w.overlayMirrorsLocal(), "") << tess->output();
  // The third refusal meets the resend, whose quick retry gets through.
  EXPECT_TRUE(has(tess->output(), "web: sync failed: busy — 2 change(s) kept; sending them again in 1s\n"))
      << tess->output();
  EXPECT_GE(syncRequests(w.lp), 4u);
  // The platform has applied the resend; tess says so once the answer is in.
  std::string failed = "sending them again in 1s\n";
  for (int i = 0; i < 200; i++) {
    std::string out = tess->output();
    if (has(out.substr(out.find(failed)), " file(s) synced, ")) break;
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(tess->stop(SIGINT), 0) << tess->output();
  std::string out = tess->output();
  EXPECT_TRUE(has(out.substr(out.find(failed)), " file(s) synced, ")) << out;
  EXPECT_FALSE(has(out, "not synced")) << out;
}

// Names USTAR cannot hold reach the container through pax records, and their
// deletion through the header.
TEST(WatchE2E, SyncsNonAsciiAndLongNames) {
  REQUIRE_PLATFORM();
  WatchBox w;
  auto tess = w.watch();
  ASSERT_TRUE(tess->waitFor("Watching for changes.")) << tess->output() << w.lp.log();
  ASSERT_TRUE(w.syncTheImageFiles()) << tess->output();
  std::string longName = "d/" + std::string(120, 'l') + ".txt";
  w.box.write("shop/web/sp ace/\u00fc \u00f1.txt", "umlaut\n");
  w.box.write("shop/web/" + longName, "long\n");
  w.box.write("shop/web/\u65e5\u672c/\u30d5\u30a1\u30a4\u30eb", "nihon\n");
  EXPECT_EQ(w.overlayMirrorsLocal(), "") << tess->output();
  EXPECT_TRUE(w.overlayHas("sp ace/\u00fc \u00f1.txt", "umlaut\n")) << tess->output();
  fs::remove(w.dir / "web/sp ace/\u00fc \u00f1.txt");
  w.box.write("shop/web/\u65e5\u672c/\u30d5\u30a1\u30a4\u30eb", "nihon 2\n");
  EXPECT_EQ(w.overlayMirrorsLocal(), "") << tess->output();
  EXPECT_FALSE(has(tess->output(), "skipped")) << tess->output();
  EXPECT_FALSE(has(tess->output(), "sync failed")) << tess->output();
  EXPECT_EQ(tess->stop(SIGINT), 0) << tess->output();
}

// .dockerignore edited while watching: one line, and the tree compared under the
// new rules: what they now exclude leaves the container and is no longer sent,
// what they bring back is sent.
TEST(WatchE2E, AnEditedIgnoreFileIsReloadedAndTheTreeComparedAgain) {
  REQUIRE_PLATFORM();
  WatchBox w;
  w.box.write("shop/web/build/out.o", "obj\n");
  auto tess = w.watch();
  ASSERT_TRUE(tess->waitFor("Watching for changes.")) << tess->output() << w.lp.log();
  ASSERT_TRUE(w.syncTheImageFiles()) << tess->output();
  w.box.write("shop/web/secret.env", "TOKEN=1\n");
  EXPECT_TRUE(w.overlayHas("secret.env", "TOKEN=1\n")) << tess->output();

  w.box.write("shop/web/.dockerignore", "secret.txt\nsecret.env\n");
  w.leftOut = {".git", "secret.txt", "secret.env"};
  EXPECT_TRUE(tess->waitFor("web: .dockerignore changed: syncing by its new rules and comparing the whole tree\n"))
      << tess->output();
  w.box.write("shop/web/secret.env", "TOKEN=2\n");
  w.box.write("shop/web/build/late.o", "late\n");
  EXPECT_EQ(w.overlayMirrorsLocal(), "") << tess->output();
  EXPECT_TRUE(w.overlayHas("build/out.o", "obj\n")) << tess->output();
  size_t lines = 0;
  for (size_t at = 0; (at = tess->output().find(".dockerignore changed", at)) != std::string::npos; at++) lines++;
  EXPECT_EQ(lines, 1u) << tess->output();
  EXPECT_EQ(tess->stop(SIGINT), 0) << tess->output();
}

// Ctrl-C while a sync is in flight: one line with what was not synced, none of
// the failures the cancellation causes.
TEST(WatchE2E, CtrlCDuringASyncSaysOnceWhatWasNotSynced) {
  REQUIRE_PLATFORM();
  WatchBox w;
  auto tess = w.watch();
  ASSERT_TRUE(tess->waitFor("Watching for changes.")) << tess->output() << w.lp.log();
  ASSERT_TRUE(w.syncTheImageFiles()) << tess->output();
  ASSERT_EQ(addSyncFault(w.lp, R"("kind":"delay","delayMs":20000,"times":1)"), 204);
  size_t before = syncRequests(w.lp);
  // Many files, held in flight by the platform.
  auto r = w.box.run("/bin/sh", {"-c", "mkdir many && for i in $(seq 1200); do echo $i > many/$i; done"},
                     RunOptions{.cwd = w.dir / "web"});
  ASSERT_EQ(r.exitCode, 0) << r.all();
  for (int i = 0; i < 400 && syncRequests(w.lp) == before; i++) std::this_thread::sleep_for(25ms);
  ASSERT_GT(syncRequests(w.lp), before) << tess->output();
  std::this_thread::sleep_for(300ms);  // later bursts queue behind the held one
  EXPECT_EQ(tess->stop(SIGINT), 0) << tess->output();
  std::string out = tess->output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\nStopped; (\d+) files not synced\n)"))) << out;
  EXPECT_GT(std::stoi(m[1]), 0);
  EXPECT_LE(std::stoi(m[1]), 1200);
  EXPECT_FALSE(has(out, "sync failed")) << out;
  EXPECT_FALSE(has(out, "canceled")) << out;
  EXPECT_TRUE(has(out, "\nStopped watching.")) << out;
}

// More events than the kernel queues while a sync is slow: the overflow is
// followed by a rescan, which sends what the lost events named.
TEST(WatchE2E, AfterAnEventOverflowARescanSendsWhatWasMissed) {
  REQUIRE_PLATFORM();
  WatchBox w;
  auto tess = w.watch();
  ASSERT_TRUE(tess->waitFor("Watching for changes.")) << tess->output() << w.lp.log();
  auto r = w.box.run("/bin/sh", {"-c", "touch Dockerfile .dockerignore main.sh"}, RunOptions{.cwd = w.dir / "web"});
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(w.overlayMirrorsLocal(), "") << tess->output();

  // The next sync hangs for a while; the watcher's queue fills behind it and the
  // kernel's (16,384 events) overflows.
  ASSERT_EQ(platformRequest(w.lp, "POST", "/_admin/faults",
                            R"({"kind":"delay","method":"POST","path":"*/services/web/sync","delayMs":5000,"times":1})")
                .status,
            204);
  size_t syncsSeen = 0;
  auto countSyncs = [&] {
    size_t n = 0;
    for (const auto& q : platformRequests(w.lp)) n += has(q["target"].get<std::string>(), "/sync?");
    return n;
  };
  syncsSeen = countSyncs();
  w.box.write("shop/web/trigger.sh", "t\n");
  for (int i = 0; i < 200 && countSyncs() == syncsSeen; i++) std::this_thread::sleep_for(50ms);
  ASSERT_GT(countSyncs(), syncsSeen) << tess->output();
  fs::create_directories(w.dir / "web/flood");
  for (int i = 0; i < 10000; i++) std::ofstream(w.dir / "web/flood" / fmt::format("f{:05}", i)) << i;

  EXPECT_EQ(w.overlayMirrorsLocal(90s), "") << tess->output();
  EXPECT_TRUE(has(tess->output(),
                  "warning: web: too many changes at once: some were missed; comparing the whole tree with what was "
                  "synced\n"))
      << tess->output();
  std::smatch m;
  std::string out = tess->output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(web: the rescan sent (\d+) file\(s\) and 0 deletion\(s\)\n)")))
      << out;
  EXPECT_GT(std::stoi(m[1]), 0);
  // The rescan's findings merge with the pending changes: each file counted and
  // sent once per request.
  EXPECT_LE(std::stoi(m[1]), 10001);
  for (const auto& s : w.syncs()) {
    std::set<std::string> names;
    for (const auto& f : s["written"]) EXPECT_TRUE(names.insert(f.get<std::string>()).second) << f;
  }
  EXPECT_EQ(tess->stop(SIGINT), 0) << tess->output();
}

}  // namespace
}  // namespace tess::e2e
