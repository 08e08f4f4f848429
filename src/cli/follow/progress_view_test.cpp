#include "cli/follow/progress_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "base/pseudo_terminal.h"

using namespace tess;
using namespace tess::cli;
using namespace std::chrono_literals;
using client::ProgressFrame;

namespace {

ProgressFrame statusFrame(std::string s) { return ProgressFrame{.status = std::move(s)}; }
ProgressFrame lineFrame(std::string svc, std::string line) { return ProgressFrame{.service = svc, .line = line}; }

// A status word, then how long the clock moves before the next step.
struct Step {
  std::string status;
  base::Duration after = 0s;
};

std::string render(const std::vector<Step>& steps) {
  std::ostringstream out;
  base::FakeClock clock;
  {
    ProgressView view(out, -1, true, clock);
    for (auto& s : steps) {
      view.frame(statusFrame(s.status));
      clock.advance(s.after);
    }
    if (!client::terminal(view.status())) view.close(view.status());
  }
  return out.str();
}

}  // namespace

TEST(ProgressView, PhaseLinesEndInTheirStatusTerms) {
  struct Case {
    std::vector<Step> steps;
    std::string want;
  };
  const std::string done = "[T⠿S] ";
  std::vector<Case> cases = {
      {{{"pending", 3s}, {"building", 72s}, {"built", 5s}, {"deploying", 15s}, {"running"}},
       "Waiting for a build worker…\n" + done + "Queued for 3s\nBuilding…\n" + done +
           "Built in 1m12s\nWaiting for the rollout…\n" + done + "Rolled out in 20s\n"},
      {{{"pending", 2s}, {"failed"}}, "Waiting for a build worker…\n" + done + "Failed after 2s\n"},
      {{{"building", 1500ms}, {"failed"}}, "Building…\n" + done + "Build failed after 2s\n"},
      {{{"deploying", 400ms}, {"failed"}}, "Rolling out…\n" + done + "Rollout failed after 0s\n"},
      {{{"deploying", 9s}, {"cancelled"}}, "Rolling out…\n" + done + "Cancelled after 9s\n"},
      {{{"building", 3723s}, {"rolled_back"}}, "Building…\n" + done + "Superseded by a newer revision after 1h2m3s\n"},
      {{{"pending", 1s}, {"deploying", 2s}, {"running"}},
       "Waiting for a build worker…\n" + done + "Queued for 1s\nRolling out…\n" + done + "Rolled out in 2s\n"},
      {{{"building", 4s}, {"exploded"}}, "Building…\n" + done + "Built in 4s\n"},
      {{{"running"}}, ""},
      {{{"pending", 1s}, {"pending", 1s}, {"building"}}, "Waiting for a build worker…\n" + done + "Queued for 2s\nBuilding…\n" + done + "Built in 0s\n"},
  };
  for (auto& c : cases) EXPECT_EQ(render(c.steps), c.want);
}

TEST(ProgressView, RemembersOutcomeNewsOneKindPerFrame) {
  std::ostringstream out;
  base::FakeClock clock;
  ProgressView view(out, -1, false, clock);
  // A status and a failure together: only the status counts.
  view.frame(ProgressFrame{.status = "building", .failure = client::Failure{"R1", "u1"}});
  EXPECT_FALSE(view.failureSeen());
  view.frame(ProgressFrame{.failure = client::Failure{"R2", "u2"}});
  view.frame(ProgressFrame{.superseded = client::Superseded{7}});
  view.frame(ProgressFrame{.endpoints = {client::Endpoint{.service = "a"}}});
  view.frame(ProgressFrame{.endpoints = {client::Endpoint{.service = "b"}, client::Endpoint{.service = "c"}}});
  view.frame(lineFrame("web", "step 1"));
  ASSERT_TRUE(view.failureSeen());
  EXPECT_EQ(view.failureSeen()->reference, "R2");
  EXPECT_EQ(view.supersededBy(), 7);
  ASSERT_EQ(view.endpoints().size(), 2u);
  EXPECT_EQ(view.endpoints()[0].service, "b");
  view.abandon();
  EXPECT_EQ(out.str(), "Building…\n[T⠿S] Building — stopped watching after 0s\n");
}

TEST(ProgressView, BuildOutputOnlyWhenAskedFor) {
  std::ostringstream out;
  base::FakeClock clock;
  ProgressView view(out, -1, true, clock);
  view.frame(lineFrame("web", "before"));
  view.frame(statusFrame("building"));
  view.frame(lineFrame("web", "during"));
  view.frame(statusFrame("running"));
  view.frame(lineFrame("db", "after"));
  view.note("Lost the connection. Joining the deploy again.");
  EXPECT_EQ(out.str(),
            "  web | before\nBuilding…\n  web | during\n[T⠿S] Built in 0s\n  db | after\n"
            "Lost the connection. Joining the deploy again.\n");

  std::ostringstream quiet;
  ProgressView silent(quiet, -1, false, clock);
  silent.frame(lineFrame("web", "x"));
  EXPECT_EQ(quiet.str(), "");
}

TEST(ProgressView, AnimatesOnATerminal) {
  auto child = base::PtyProcess::spawn([] {
    base::FakeClock clock;
    {
      ProgressView view(std::cout, STDOUT_FILENO, true, clock);
      view.frame(statusFrame("built"));
      std::this_thread::sleep_for(250ms);
      view.frame(statusFrame("deploying"));
      view.frame(lineFrame("web", "above the line"));
      std::this_thread::sleep_for(250ms);
      clock.advance(20s);
      view.frame(statusFrame("running"));
    }
    std::cout << "END" << std::endl;
    return 0;
  });
  ASSERT_TRUE(child) << child.error().text();
  ASSERT_TRUE(child->readUntil("END", 10s)) << child->output();
  auto code = child->wait(10s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  const std::string& o = child->output();
  // One line for the whole rollout: its label changes, the build output lands above it
  // after erasing it, and its summary replaces it.
  EXPECT_NE(o.find("Waiting for the rollout"), std::string::npos) << o;
  EXPECT_NE(o.find("Rolling out"), std::string::npos) << o;
  EXPECT_NE(o.find("\r\x1b[K  web | above the line"), std::string::npos) << o;
  EXPECT_NE(o.find("Rolled out in 20s"), std::string::npos) << o;
  EXPECT_EQ(o.find("…"), std::string::npos) << o;
}
