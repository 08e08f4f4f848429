/*
 * Tests for `tess apps`. buildTree is checked against a small fixture of organizations and
 * applications, wrap for its greedy fill, and printTree for its exact glyph layout. One end-to-end
 * run of the command against a test platform uses standard output as a pipe, as a terminal, and as
 * a terminal under NO_COLOR. flatten turns a tree into "org/app/deployment" strings so the kept
 * set and its order compare in one assertion.
 */
#include "cli/commands/apps_cmd.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "base/clock.h"
#include "cli/commands/commands.h"
#include "cli/follow/follow_fixture_test.h"
#include "cli/framework/environment.h"
#include "tessclient/client/applications.h"
#include "ui/link.h"

namespace tess::cli {
namespace {

// A deployment with the given name, status and sequence; the defaults give a running deployment at
// sequence 1.
client::Deployment dep(std::string name, std::string status = "running", int64_t seq = 1) {
  client::Deployment d;
  d.name = std::move(name);
  d.status = std::move(status);
  d.sequence = seq;
  return d;
}

client::Application app(std::string org, std::string slug, std::vector<client::Deployment> deps,
                        std::string name = "") {
  client::Application a;
  a.organization = std::move(org);
  a.slug = slug;
  // With no name given, the name equals the slug, so slug and name matching agree.
  a.name = name.empty() ? slug : name;
  a.deployments = std::move(deps);
  return a;
}

struct Fixture {
  // acme's name "Acme Corp" is what the "corp" filter case matches on.
  std::vector<client::Organization> orgs{{"acme", "Acme Corp", "owner", true}, {"blue", "Blue", "member", false}};
  std::vector<client::Application> apps{
      app("acme", "web", {dep("main"), dep("pr-1")}),
      app("acme", "api", {dep("web-preview"), dep("main")}),
      app("blue", "shop", {dep("main")}),
      app("ghost", "hidden", {dep("web")}),  // organization not read: never shown
  };
};

// Names in the tree: org, then "org/app", then "org/app/deployment".
std::vector<std::string> flatten(const std::vector<OrgNode>& tree) {
  std::vector<std::string> out;
  for (auto& o : tree) {
    out.push_back(o.org.slug);
    for (auto& a : o.apps) {
      out.push_back(o.org.slug + "/" + a.app.slug);
      for (auto& d : a.deployments) out.push_back(o.org.slug + "/" + a.app.slug + "/" + d.name);
    }
  }
  return out;
}

TEST(BuildTree, Filters) {
  Fixture f;
  using V = std::vector<std::string>;
  // With no filter everything under known organizations appears, with applications ordered by slug
  // (api before web) and deployments by name (main before web-preview), unlike the fixture's
  // order.
  EXPECT_EQ(flatten(buildTree(f.orgs, f.apps, "")),
            (V{"acme", "acme/api", "acme/api/main", "acme/api/web-preview", "acme/web", "acme/web/main", "acme/web/pr-1",
               "blue", "blue/shop", "blue/shop/main"}));
  // An application named web keeps all its deployments; another keeps only the match.
  EXPECT_EQ(flatten(buildTree(f.orgs, f.apps, " WEB ")),
            (V{"acme", "acme/api", "acme/api/web-preview", "acme/web", "acme/web/main", "acme/web/pr-1"}));
  // The organization's name matches: everything under it stays.
  EXPECT_EQ(flatten(buildTree(f.orgs, f.apps, "corp")),
            (V{"acme", "acme/api", "acme/api/main", "acme/api/web-preview", "acme/web", "acme/web/main", "acme/web/pr-1"}));
  // A filter that matches nothing at any level leaves the tree empty.
  EXPECT_TRUE(buildTree(f.orgs, f.apps, "nothing").empty());
  // "hidden" belongs only to the organization "ghost", which is not in the organization list, so
  // nothing is kept.
  EXPECT_TRUE(buildTree(f.orgs, f.apps, "hidden").empty());
}

TEST(Wrap, GreedyFill) {
  std::string hundred;
  // Ten nine-letter words joined by single spaces: 99 characters.
  for (int i = 0; i < 10; ++i) hundred += (i ? " " : "") + std::string(9, 'a' + i);
  auto lines = wrap(hundred, 72);
  ASSERT_EQ(lines.size(), 2u);
  // Seven words make 63 characters plus six spaces, 69 in all; an eighth word would reach 79, past
  // 72, so the remaining three words form the second line.
  EXPECT_EQ(lines[0].size(), 69u);  // seven words of nine and six spaces
  // White space alone yields no lines at all, not one empty line.
  EXPECT_EQ(wrap("  ", 72), std::vector<std::string>{});
  // At width 5, "tiny enormousword" does not fit, and the long word gets its own line unsplit.
  EXPECT_EQ(wrap("tiny  enormousword x", 5), (std::vector<std::string>{"tiny", "enormousword", "x"}));
}

TEST(PrintTree, GlyphsIndentsAndDetails) {
  client::Organization acme{"acme", "Acme", "owner", true}, empty{"empty", "Empty", "member", false};
  auto web = app("acme", "web", {dep("main", "failed", 4), dep("pr-1", "")});
  web.currentSeq = 4;
  web.deployments[0].statusReason = "the build of web failed";
  web.deployments[0].failure = client::Failure{"BF-1", "http://x/failures/BF-1"};
  web.deployments[0].databases = {{"db", "shared"}, {"cache", "pending"}, {"pg", "copy", "2026-12-01T10:00:00Z", 2048}};
  auto api = app("acme", "zeta", {dep("main", "running", 2)});
  // The application named "api" here has slug "zeta", so it sorts after web and is the last
  // application, indented with blanks.
  auto tree = buildTree({acme, empty}, {web, api}, "");
  std::ostringstream out;
  // A default Display prints the failure link as the bare URL.
  printTree(out, {}, tree);
  EXPECT_EQ(out.str(),
            "acme  (owner)\n"
            "├── web  (seq 4)\n"
            "│   ├── main  failed (#4)\n"
            "│   │   the build of web failed\n"
            "│   │   BF-1 — http://x/failures/BF-1\n"
            "│   │   db db: main (shared)\n"
            "│   │   db cache: copy comes with the next deploy\n"
            "│   │   db pg: copy of main, made 2026-12-01T10:00:00Z, 2.0 KiB\n"
            "│   └── pr-1\n"
            "└── zeta\n"
            "    └── main  running (#2)\n"
            "empty  (member)\n"
            "└── (no applications)\n");
}

// One command's whole output through the environment, with standard output a terminal
// or not: the status line animates and colours only on a terminal, and the failure
// link is a hyperlink only where colour is allowed. No pseudo-terminal is involved.
TEST(AppsCmd, OutputWithTheTerminalOnAndOff) {
  testing::Platform p;
  // Creates the application "shop" in organization "local"; the test aborts if that fails.
  ASSERT_TRUE(client::createApplicationWithIsolation(base::Context::background(), p.cl, "shop", "shop", "local", ""));
  // A Dockerfile whose RUN false step exits non-zero makes the build fail, which gives the
  // deployment a failure reference and link to look for.
  p.revision({.app = "shop",
              .org = "local",
              .deployment = "main",
              .services = {{"web", "FROM alpine\nRUN false\n", {80}}}});

  struct Case {
    std::string name;
    bool terminal, noColor;
    std::string spinner;      // how the output starts
    std::string beforeTree;   // what ends the status line
    bool hyperlink;
  };
  const std::string frame = "\u2819";
  // On a pipe the status line is printed once, plain, ending in an ellipsis and newline. On a
  // terminal it is redrawn in place and cleared before the tree. Only the terminal case with
  // colour allowed expects a hyperlink.
  const std::vector<Case> cases = {
      {"a pipe", false, false, "Fetching your organizations\u2026\n", "\u2026\n", false},
      {"a terminal", true, false, "\r\x1b[K[\x1b[32mT\x1b[0m" + frame + "S] Fetching ", "\r\x1b[K",
       true},
      {"a terminal under NO_COLOR", true, true, "\r\x1b[K[T" + frame + "S] Fetching ", "\r\x1b[K", false},
  };
  for (const auto& c : cases) {
    base::CapturedIO io;
    base::FakeClock clock;  // one frame, and no more: the animation waits on this clock
    Environment env(io.streams(), clock);
    env.io.outTerminal = c.terminal;
    env.io.errTerminal = c.terminal;
    env.io.noColor = c.noColor;
    env.options.endpoint = p.server->baseURL();
    env.options.tokenFlag = p.server->token();
    auto cmd = newAppsCmd(env);
    // No arguments, so no filter: the whole tree of the test platform is printed.
    ASSERT_TRUE(cmd->execute(base::Context::background(), env.io, {})) << c.name;
    const std::string out = io.outText();
    EXPECT_TRUE(out.starts_with(c.spinner)) << c.name << "\n" << out;

    std::smatch ref;
    // The failure reference is assigned by the platform, so it is read back from the output rather
    // than fixed in the expectation.
    ASSERT_TRUE(std::regex_search(out, ref, std::regex("BF-[0-9A-F]+"))) << c.name << "\n" << out;
    const std::string url = p.server->baseURL() + "/failures/" + ref.str();
    const std::string link =
        c.hyperlink ? "\x1b]8;;" + url + "\x1b\\\x1b[1m\x1b[36m\x1b[4m" + url + "\x1b[0m\x1b]8;;\x1b\\" : url;
    const std::string tree = "local  (owner)\n"
                             "\u2514\u2500\u2500 shop  (seq 1)\n"
                             "    \u2514\u2500\u2500 main  failed (#1)\n"
                             "        the build of web failed\n"
                             "        " + ref.str() + " \u2014 " + link + "\n";
    // The tree must follow directly after whatever ends the status line, with nothing else printed
    // after it.
    EXPECT_TRUE(out.ends_with(c.beforeTree + tree)) << c.name << "\n" << out;
    // Without --json the status line goes to standard output, so standard error stays empty in
    // every case.
    EXPECT_EQ(io.errText(), "") << c.name;
  }
}

}  // namespace
}  // namespace tess::cli
