// A mistake in what was typed, or a name the platform does not know, is answered with
// the next step: how the command is typed, the names tess can find itself (the compose
// project's services, the application's deployments, the managed services, the engine
// catalogue), and an endpoint whose path is what is wrong.
#include <gtest/gtest.h>

#include "running_app.h"

namespace tess::e2e {
namespace {

struct NamesBox : RunningApp {
  NamesBox() {
    box.write("compose.yaml", "services:\n  web:\n    image: alpine\n  worker:\n    image: alpine\n");
    box.write(".tess.yml", "app: shop\n");
  }
  Outcome tess(std::vector<std::string> args) {
    args.insert(args.begin(), {"--endpoint", lp.url()});
    return box.tess(std::move(args));
  }
};

TEST(NextStep, ArgumentErrorsAndUnknownNames) {
  NamesBox b;
  ASSERT_EQ(b.tess({"service", "create", "postgres:17", "shop-db"}).exitCode, 0);
  auto usage = [](const std::string& path, const std::string& use) {
    return "\n\nUsage: " + use + "\nRun '" + path + " --help' for more.\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // What the parser refuses: the command's usage follows.
      {{"logs"}, "tess: tess logs takes exactly 1 argument, received 0" +
                     usage("tess logs", "tess logs <service> [flags]")},
      {{"stop", "a", "b"}, "tess: tess stop takes at most 1 argument, received 2" +
                               usage("tess stop", "tess stop [deployment] [flags]")},
      {{"service", "create"}, "tess: tess service create takes 1 or 2 arguments, received 0" +
                                  usage("tess service create", "tess service create [engine] <name> [flags]")},
      {{"logs", "web", "--tail", "many"},
       "tess: invalid argument \"many\" for \"--tail\" flag: expected a whole number" +
           usage("tess logs", "tess logs <service> [flags]")},
      {{"logs", "web", "--tial", "5"}, "tess: unknown flag: --tial\n\nDid you mean this?\n\t--tail" +
                                           usage("tess logs", "tess logs <service> [flags]")},
      {{"service", "crate"}, "tess: unknown command \"crate\" for \"tess service\"\n\nDid you mean this?\n\tcreate" +
                                 usage("tess service", "tess service [command]")},
      // An engine where the name goes, seen without asking the platform...
      {{"service", "create", "cache", "redis:7"},
       "tess: \"redis:7\" is an engine and \"cache\" the name: the engine comes first \u2014 `tess service create "
       "redis:7 cache`\nUsage: tess service create [engine] <name> [flags]\n"},
      // ... or known from its catalogue.
      {{"service", "create", "cache", "redis"},
       "tess: engine \"cache\" is not in the catalogue: see `tess service engines`\n\"redis\" names an engine: the "
       "engine comes first \u2014 `tess service create redis:7 cache`\nUsage: tess service create [engine] <name> "
       "[flags]\n"},
      {{"service", "create", "redis", "cache"},
       "tess: engine \"redis\" is not in the catalogue: see `tess service engines`\nDid you mean \"redis:7\"? "
       "engines: postgres:17, postgres:16, postgres:12, mysql:8.0, redis:7, bucket:s3\n"},
      // Names the platform does not know, with the ones tess can find.
      {{"exec", "--deployment", "main", "nosuch"},
       "tess: deployment \"main\" has no service \"nosuch\"\nservices in the compose project: web, worker\n"},
      {{"logs", "wbe"}, "tess: application \"shop\" has no service \"wbe\"\nDid you mean \"web\"? services in the "
                        "compose project: web, worker\n"},
      {{"exec", "--deployment", "mian", "web"},
       "tess: application \"shop\" has no deployment \"mian\"\nDid you mean \"main\"? deployments of shop: main\n"},
      {{"resize", "wbe", "--deployment", "main", "--cpus", "1"},
       "tess: service \"wbe\" not found in deployment \"main\"\nDid you mean \"web\"? services in the compose project: "
       "web, worker\n"},
      {{"stop", "mian"},
       "tess: deployment \"mian\" of \"shop\" not found\nDid you mean \"main\"? deployments of shop: main\n"},
      {{"service", "show", "shop-bd"},
       "tess: service \"shop-bd\" not found\nDid you mean \"shop-db\"? managed services: shop-db\n"},
  };
  for (auto& c : cases) {
    auto o = b.tess(c.args);
    EXPECT_EQ(o.exitCode, 1) << c.args[0];
    // After the line logs and exec open with.
    EXPECT_EQ(o.err.substr(o.err.find("tess: ")), c.err);
    EXPECT_EQ(o.out, "");
  }
  // A name that is there was refused for another reason: no list.
  ASSERT_EQ(b.tess({"stop", "main"}).exitCode, 0);
  auto stopped = b.tess({"exec", "--deployment", "main", "web"});
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_FALSE(has(stopped.err, "deployments of")) << stopped.err;
}

// Asked at the wrong place, every platform looks too old: a 404 without the
// platform's words from an endpoint with a path says the path is the likelier fault.
TEST(NextStep, AnEndpointWithAPath) {
  NamesBox b;
  auto flag = b.box.tess({"--endpoint", b.lp.url() + "/api/", "whoami"});
  EXPECT_EQ(flag.exitCode, 1);
  EXPECT_EQ(flag.err, "tess: " + b.lp.url() + "/api/ answered 404 Not Found: the endpoint probably should not have "
                          "a path (/api) \u2014 pass --endpoint " + b.lp.url() + "\n");
  auto env = b.box.tess({"logs", "web"}, {.env = {{"TESS_ENDPOINT", b.lp.url() + "/api"}}});
  EXPECT_EQ(env.err, "Following shop/web on " + b.lp.url() + "/api  (from .tess.yml)\ntess: " + b.lp.url() +
                         "/api answered 404 Not Found: the endpoint probably should not have a path (/api) \u2014 "
                         "set $TESS_ENDPOINT to " + b.lp.url() + "\n");
  // A deploy stops before it uploads anything there.
  auto deploy = b.box.tess({"--endpoint", b.lp.url() + "/api", "deploy", "--deployment", "main"});
  EXPECT_EQ(deploy.exitCode, 1);
  EXPECT_TRUE(deploy.err.ends_with("(/api) \u2014 pass --endpoint " + b.lp.url() + "\n")) << deploy.err;
  EXPECT_FALSE(has(deploy.all(), "Uploading")) << deploy.all();
  // Login stores nothing it could not check there.
  auto login = b.box.tess({"--endpoint", b.lp.url() + "/api", "login"}, {.input = b.lp.token() + "\n"});
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_TRUE(login.err.ends_with("(/api) \u2014 pass --endpoint " + b.lp.url() + "\nnothing was saved\n"))
      << login.err;
  // Without a path, a bare 404 still means an older platform.
  b.fault({{"kind", "answer"}, {"path", "/cli/me"}, {"status", 404}});
  auto old = b.tess({"whoami"});
  EXPECT_EQ(old.err, "tess: " + b.lp.url() + " has no /cli API \u2014 `tess apps` needs a newer platform\n");
}

}  // namespace
}  // namespace tess::e2e
