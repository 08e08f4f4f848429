/*
 * Tests the progress view with a fake clock and streams that capture the output. Most cases use a
 * plain display, where each status line shows its label and then its result on a new line. The
 * last test writes to a terminal-style sink and checks the animation: labels redrawn in place,
 * build lines printed above the status line, and the summary in its place. Build line prefixes are
 * checked for width and colour in both plain and coloured modes.
 */
#include "cli/follow/progress_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <streambuf>

#include "support/shared_sink.h"

using namespace tess;
using namespace tess::cli;
using namespace std::chrono_literals;
using client::ProgressFrame;

namespace {

// A frame that carries only a status word.
ProgressFrame statusFrame(std::string s) { return ProgressFrame{.status = std::move(s)}; }
// A frame that carries only one service's build line.
ProgressFrame lineFrame(std::string svc, std::string line) { return ProgressFrame{.service = svc, .line = line}; }

// A status word, then how long the clock moves before the next step.
struct Step {
  std::string status;
  base::Duration after = 0s;
};

using tess::testing::SharedSink;

// Plays each step as a status frame and then advances the clock. When the last status is not
// terminal, the view is closed with it so that the last phase's result is written too. The default
// display gives plain, unanimated output.
std::string render(const std::vector<Step>& steps) {
  std::ostringstream out;
  base::FakeClock clock;
  {
    ProgressView view(out, {}, true, clock);
    for (auto& s : steps) {
      view.frame(statusFrame(s.status));
      clock.advance(s.after);
    }
    if (!client::terminal(view.status())) view.close(view.status());
  }
  return out.str();
}

TEST(ProgressView, BuildPrefixesShareOneWidthAndEachServiceItsColour) {
  base::FakeClock clock;
  for (bool color : {false, true}) {
    std::ostringstream out;
    // The services are named up front, so prefixes start six wide for "worker". "late-comer"
    // widens them to ten, and later "web" lines pad to that. Colours follow the order services
    // became known: web gets the first colour, worker the second and late-comer the third.
    ProgressView view(out, {.terminal = color, .color = color}, true, clock);
    view.services({"web", "worker"});
    view.frame(lineFrame("worker", "one"));
    view.frame(lineFrame("web", "two"));
    view.frame(lineFrame("late-comer", "three"));  // widens the prefix from here on
    view.frame(lineFrame("web", "four"));
    if (!color) {
      EXPECT_EQ(out.str(), "  worker | one\n  web    | two\n  late-comer | three\n  web        | four\n");
    } else {
      EXPECT_EQ(out.str(), "  \x1b[35mworker\x1b[0m | one\n  \x1b[36mweb   \x1b[0m | two\n"
                           "  \x1b[34mlate-comer\x1b[0m | three\n  \x1b[36mweb       \x1b[0m | four\n");
    }
  }
}

}  // namespace

TEST(ProgressView, PhaseLinesEndInTheirStatusTerms) {
  struct Case {
    std::vector<Step> steps;
    std::string want;
  };
  // The marks a finished status line starts with on a plain display, done and failed.
  const std::string done = "[T⠿S] ✓ ", failed = "[T⠿S] ✗ ";
  // Worked durations: "built" for 5s and "deploying" for 15s are one rollout phase of 20s. 1500ms
  // rounds to 2s and 400ms to 0s, while 3723s shows as 1h2m3s. "running" alone prints nothing, and
  // two "pending" frames of 1s each give one 2s queue line.
  std::vector<Case> cases = {
      {{{"pending", 3s}, {"building", 72s}, {"built", 5s}, {"deploying", 15s}, {"running"}},
       "Waiting for a build worker…\n" + done + "Queued for 3s\nBuilding…\n" + done +
           "Built in 1m12s\nWaiting for the rollout…\n" + done + "Rolled out in 20s\n"},
      {{{"pending", 2s}, {"failed"}}, "Waiting for a build worker…\n" + failed + "Failed after 2s\n"},
      {{{"building", 1500ms}, {"failed"}}, "Building…\n" + failed + "Build failed after 2s\n"},
      {{{"deploying", 400ms}, {"failed"}}, "Rolling out…\n" + failed + "Rollout failed after 0s\n"},
      {{{"deploying", 9s}, {"cancelled"}}, "Rolling out…\n" + failed + "Cancelled after 9s\n"},
      {{{"building", 3723s}, {"rolled_back"}}, "Building…\n" + failed + "Superseded by a newer revision after 1h2m3s\n"},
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
  // Logs are off, so the build line below prints nothing and the output holds only the status line
  // and its abandon result.
  ProgressView view(out, {}, false, clock);
  // A status and a failure together: only the status counts.
  view.frame(ProgressFrame{.status = "building", .failure = client::Failure{"R1", "u1"}});
  EXPECT_FALSE(view.failureSeen());
  view.frame(ProgressFrame{.failure = client::Failure{"R2", "u2"}});
  view.frame(ProgressFrame{.superseded = client::Superseded{7}});
  view.frame(ProgressFrame{.endpoints = {client::Endpoint{.service = "a"}}});
  // The second endpoints frame replaces the first: two entries, starting with "b".
  view.frame(ProgressFrame{.endpoints = {client::Endpoint{.service = "b"}, client::Endpoint{.service = "c"}}});
  view.frame(lineFrame("web", "step 1"));
  ASSERT_TRUE(view.failureSeen());
  EXPECT_EQ(view.failureSeen()->reference, "R2");
  EXPECT_EQ(view.supersededBy(), 7);
  ASSERT_EQ(view.endpoints().size(), 2u);
  EXPECT_EQ(view.endpoints()[0].service, "b");
  view.abandon();
  EXPECT_EQ(out.str(), "Building…\n[T⠿S] ✓ Building — stopped watching after 0s\n");
}

TEST(ProgressView, BuildOutputOnlyWhenAskedFor) {
  std::ostringstream out;
  base::FakeClock clock;
  ProgressView view(out, {}, true, clock);
  // Before any status there is no spinner, so the line prints straight away, padded to the width
  // of "web"; "db" after it is padded to three.
  view.frame(lineFrame("web", "before"));
  view.frame(statusFrame("building"));
  view.frame(lineFrame("web", "during"));
  view.frame(statusFrame("running"));
  view.frame(lineFrame("db", "after"));
  view.note("Lost the connection. Joining the deploy again.");
  EXPECT_EQ(out.str(),
            "  web | before\nBuilding…\n  web | during\n[T⠿S] ✓ Built in 0s\n  db  | after\n"
            "Lost the connection. Joining the deploy again.\n");

  std::ostringstream quiet;
  ProgressView silent(quiet, {}, false, clock);
  silent.frame(lineFrame("web", "x"));
  EXPECT_EQ(quiet.str(), "");
}

TEST(ProgressView, AnimatesOnATerminal) {
  SharedSink sink;
  std::ostream out(&sink);
  base::FakeClock clock;
  {
    ProgressView view(out, {.terminal = true, .color = false}, true, clock);
    view.frame(statusFrame("built"));
    ASSERT_TRUE(sink.waitFor("Waiting for the rollout")) << sink.text();
    view.frame(statusFrame("deploying"));
    view.frame(lineFrame("web", "above the line"));
    // The next frame, a tick later, carries the new label.
    while (clock.sleepers() == 0) ::usleep(100);
    clock.advance(100ms);
    ASSERT_TRUE(sink.waitFor("Rolling out")) << sink.text();
    clock.advance(20s);
    view.frame(statusFrame("running"));
  }
  const std::string o = sink.text();
  // One line for the whole rollout: its label changes, the build output lands above it
  // after erasing it, and its summary replaces it.
  EXPECT_TRUE(o.starts_with("\r\x1b[K[T\u2819S] Waiting for the rollout")) << o;
  EXPECT_NE(o.find("\r\x1b[K  web | above the line\n"), std::string::npos) << o;
  EXPECT_NE(o.find("\r\x1b[K[T\u2838S] Rolling out"), std::string::npos) << o;
  EXPECT_TRUE(o.ends_with("\r\x1b[K[T\u283FS] \u2713 Rolled out in 20s\n")) << o;
  EXPECT_EQ(o.find("\u2026"), std::string::npos) << o;  // no plain lines
  EXPECT_EQ(o.find("\x1b[3"), std::string::npos) << o;  // and no colour
}
