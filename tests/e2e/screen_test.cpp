// An interactive deploy on a real terminal (tmux), read back as a user sees the
// screen rather than as bytes: at a narrow and a wide width no status line wraps and
// leaves stale rows behind, the addresses are on the screen, and what the shell
// prints next starts at column 1.
#include <gtest/gtest.h>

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

constexpr std::string_view kPrompt = "PROMPT>";

// A tmux server of the test's own, with one window of a fixed size running a script.
class Screen {
public:
  Screen(Sandbox& box, int columns, int rows, const fs::path& script) : box_(box), socket_(box.home / "tmux.sock") {
    auto r = tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "sh " +
                   script.string()});
    started_ = r.exitCode == 0;
    startError_ = r.all();
  }
  ~Screen() { tmux({"kill-server"}); }

  bool started() const { return started_; }
  const std::string& startError() const { return startError_; }

  // Every row, the scrollback included, as the terminal shows it (wrapped rows apart).
  std::string rows() { return tmux({"capture-pane", "-p", "-S", "-"}).out; }

  // The rows once `want` is on the screen, or what was there at the timeout.
  std::string waitFor(std::string_view want, std::chrono::seconds timeout = 90s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string s;
    while (std::chrono::steady_clock::now() < deadline) {
      s = rows();
      if (has(s, want)) break;
      std::this_thread::sleep_for(100ms);
    }
    return s;
  }

private:
  Outcome tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", "-f", "/dev/null", "-S", socket_.string()});
    return box_.run("/usr/bin/tmux", args, {.env = {{"LC_ALL", "C.UTF-8"}}, .timeout = 30s});
  }

  Sandbox& box_;
  fs::path socket_;
  bool started_ = false;
  std::string startError_;
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

TEST(Screen, AnInteractiveDeployFitsEveryWidthAndGivesTheShellColumnOne) {
  REQUIRE_PLATFORM();
  if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  for (int columns : {40, 120}) {
    SCOPED_TRACE(columns);
    Sandbox box;
    LocalPlatform lp;
    fs::path dir = box.work / "shop";
    fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", dir, fs::copy_options::recursive);
    // A health wait long enough for several redraws of the longest status line.
    ASSERT_EQ(platformRequest(lp, "PUT", "/_admin/simulation",
                              R"({"queueMs":300,"stepMs":40,"builtMs":200,"rolloutMs":300,"healthyAfterMs":2500})")
                  .status,
              200);
    std::ostringstream script;
    script << "cd '" << dir.string() << "'\nunset CI\nexport TESS_TOKEN='" << lp.token() << "' HOME='"
           << box.home.string() << "' LC_ALL=C.UTF-8 TERM=screen\n"
           << "'" << TESS_BIN << "' deploy --endpoint " << lp.url() << " --yes --deployment main\n"
           << "echo \"exit $?\" > '" << (box.work / "status").string() << "'\n"
           << "printf '" << kPrompt << "'\nsleep 600\n";
    box.write("run.sh", script.str());

    Screen screen(box, columns, 50, box.work / "run.sh");
    ASSERT_TRUE(screen.started()) << screen.startError();
    std::string shown = screen.waitFor(kPrompt);
    ASSERT_EQ(box.read("status"), "exit 0\n") << shown;

    auto rows = split(shown);
    bool promptAtColumnOne = false;
    for (const auto& row : rows) {
      if (row.starts_with(kPrompt)) promptAtColumnOne = true;
      // A status line is erased once its step ends; a piece of one left on the screen
      // is a redraw that wrapped.
      for (auto stale : {"Waiting for", "press any key", "to skip)"})
        EXPECT_FALSE(has(row, stale)) << "row: " << row << "\n" << shown;
    }
    EXPECT_TRUE(promptAtColumnOne) << shown;
    EXPECT_TRUE(has(shown, "healthchecks passed")) << shown;
    if (columns == 120) {
      // The address itself is the link's text, not a word that hides it.
      EXPECT_TRUE(has(shown, "Created shop \u2014 " + lp.url() + "/apps/shop")) << shown;
      EXPECT_TRUE(has(shown, "Watch it:     " + lp.url() + "/apps/shop/deployments/")) << shown;
    }
  }
}

}  // namespace
}  // namespace tess::e2e
