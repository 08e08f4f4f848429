#include "bundle/load_selected.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "archive/packed_files.h"
#include "bundle/additional_contexts.h"
#include "bundle/narrow.h"
#include "compose/scratch_dir_testing.h"

namespace tess::bundle {
namespace {

using compose::ScratchDir;
using ::testing::HasSubstr;

struct Run {
  std::vector<std::tuple<std::string, int, int>> progress;
  base::Result<Bundle> bundle = base::fail(base::Error("not run"));
};

Run loadIn(const ScratchDir& d, Selection sel = {}, std::map<std::string, std::string> env = {{"HOME", "/home/dev"}},
           std::vector<std::string> files = {}, std::string workingDir = "") {
  Run run;
  compose::Options o;
  o.workingDir = workingDir.empty() ? d.path() : workingDir;
  o.environment = std::move(env);
  run.bundle = loadSelected(
      base::Context::background(), files,
      [&](const std::string& s, int k, int n) { run.progress.emplace_back(s, k, n); }, sel, {}, o);
  return run;
}

bool isDigest(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

const char* kProject =
    "services:\n"
    "  web:\n"
    "    build:\n"
    "      context: web\n"
    "      dockerfile: web.Dockerfile\n"
    "      additional_contexts:\n"
    "        shared: ./shared\n"
    "        base: docker-image://alpine:3.20\n"
    "        sibling: service:worker\n"
    "      secrets: [npm]\n"
    "    image: example/web\n"
    "    depends_on: [db]\n"
    "    secrets: [npm, pw]\n"
    "    volumes: [\"./data:/data\", \"cache:/cache\"]\n"
    "  worker:\n"
    "    build: ./worker\n"
    "    secrets: [pw]\n"
    "  db:\n"
    "    image: postgres:16\n"
    "  tool:\n"
    "    image: example/tool\n"
    "    profiles: [ops]\n"
    "volumes:\n"
    "  cache:\n"
    "    name: my-cache\n"
    "secrets:\n"
    "  npm:\n"
    "    environment: NPM_TOKEN\n"
    "  pw:\n"
    "    file: pw.txt\n";

void writeProject(const ScratchDir& d) {
  d.write("compose.yaml", kProject);
  d.write("web/web.Dockerfile", "FROM node:20\n");
  d.write("web/index.js", "console.log('hi')\n");
  d.write("worker/Dockerfile", "FROM python:3.12\n");
  d.write("shared/lib.txt", "shared\n");
  d.write("pw.txt", "hunter2\n");
}

TEST(LoadSelected, FillsTheBundle) {
  ScratchDir d;
  writeProject(d);
  auto run = loadIn(d, {}, {{"NPM_TOKEN", "npm-123"}});
  ASSERT_TRUE(run.bundle) << run.bundle.error().text();
  const Bundle& b = *run.bundle;
  EXPECT_EQ(b.projectDir, d.path());
  EXPECT_EQ(b.serviceNames, (std::vector<std::string>{"db", "web", "worker"}));  // tool sits behind a profile
  EXPECT_FALSE(b.partial);
  ASSERT_EQ(b.pullImages.size(), 1u);  // web has an image too, but it is built
  EXPECT_EQ(b.pullImages[0].service, "db");
  EXPECT_EQ(b.pullImages[0].image, "postgres:16");
  EXPECT_EQ(run.progress, (std::vector<std::tuple<std::string, int, int>>{{"web", 0, 2}, {"worker", 1, 2}}));

  ASSERT_EQ(b.contexts.size(), 2u);
  const Context& web = b.contexts[0];
  EXPECT_EQ(web.service, "web");
  EXPECT_EQ(web.contextDir, d / "web");
  EXPECT_EQ(web.relContext, "web");
  EXPECT_EQ(web.dockerfile, "web.Dockerfile");
  EXPECT_TRUE(isDigest(web.sha256)) << web.sha256;
  EXPECT_GT(web.tarGz.size(), 0u);
  ASSERT_EQ(web.additionalContexts.size(), 3u);
  EXPECT_EQ(web.additionalContexts[0].name, "base");
  EXPECT_EQ(web.additionalContexts[0].reference, "docker-image://alpine:3.20");
  EXPECT_FALSE(web.additionalContexts[0].uploaded());
  EXPECT_EQ(web.additionalContexts[1].name, "shared");
  EXPECT_TRUE(web.additionalContexts[1].local);
  EXPECT_TRUE(web.additionalContexts[1].uploaded());
  EXPECT_EQ(web.additionalContexts[1].dir, d / "shared");
  EXPECT_TRUE(isDigest(web.additionalContexts[1].sha256));
  EXPECT_EQ(web.additionalContexts[2].reference, "service:worker");
  ASSERT_EQ(web.secrets.size(), 1u);
  EXPECT_EQ(web.secrets[0].id, "npm");
  EXPECT_EQ(web.secrets[0].value, "npm-123");
  EXPECT_EQ(b.contexts[1].dockerfile, "Dockerfile");
  EXPECT_NE(b.contexts[1].sha256, web.sha256);

  // Run-time secrets, per service, values read here and never put in the document.
  ASSERT_EQ(b.mountSecrets.size(), 3u);
  EXPECT_EQ(b.mountSecrets[0].service, "web");
  EXPECT_EQ(b.mountSecrets[0].id, "npm");
  EXPECT_EQ(b.mountSecrets[1].id, "pw");
  EXPECT_EQ(b.mountSecrets[1].value, "hunter2\n");
  EXPECT_EQ(b.mountSecrets[2].service, "worker");
  EXPECT_EQ(b.mountSecrets[2].value, "hunter2\n");
  EXPECT_THAT(b.composeYAML, ::testing::Not(HasSubstr("hunter2")));
  EXPECT_THAT(b.composeYAML, ::testing::Not(HasSubstr("npm-123")));

  // The bind mount left the document; the named volume lost its name.
  ASSERT_EQ(b.droppedMounts.size(), 1u);
  EXPECT_EQ(b.droppedMounts[0].string(),
            "service \"web\": key \"volumes[/data]\": a bind mount reaches the host's disk, and the platform keeps "
            "only named volumes");
  EXPECT_THAT(b.composeYAML, ::testing::Not(HasSubstr("/data")));
  EXPECT_THAT(b.composeYAML, ::testing::Not(HasSubstr("my-cache")));
  EXPECT_THAT(b.composeYAML, HasSubstr("volumes:\n  cache: {}\n"));

  int64_t size = static_cast<int64_t>(b.composeYAML.size() + web.tarGz.size() + b.contexts[1].tarGz.size() +
                                      web.additionalContexts[1].tarGz.size()) +
                 7 /* npm-123 build secret */ + 7 + 8 + 8 /* mount secrets */;
  EXPECT_EQ(b.size(), size);

  // The same trees give the same archives.
  auto again = loadIn(d, {}, {{"NPM_TOKEN", "npm-123"}});
  ASSERT_TRUE(again.bundle);
  EXPECT_EQ(again.bundle->contexts[0].sha256, web.sha256);
  EXPECT_EQ(again.bundle->composeYAML, b.composeYAML);
}

TEST(LoadSelected, RelativeContextsFollowTheProjectNotTheWorkingDirectory) {
  ScratchDir d;
  writeProject(d);
  d.write("elsewhere/.keep", "");
  auto run = loadIn(d, {}, {{"NPM_TOKEN", "x"}}, {d / "compose.yaml"}, d / "elsewhere");
  ASSERT_TRUE(run.bundle) << run.bundle.error().text();
  EXPECT_EQ(run.bundle->contexts[0].contextDir, d / "web");
}

TEST(LoadSelected, Selections) {
  ScratchDir d;
  writeProject(d);
  std::map<std::string, std::string> env = {{"NPM_TOKEN", "x"}};

  // A named service behind a profile works; a repeated name is packed once; its
  // dependency on db is gone.
  auto run = loadIn(d, {"", {"web", "tool", "web"}}, env);
  ASSERT_TRUE(run.bundle) << run.bundle.error().text();
  EXPECT_TRUE(run.bundle->partial);
  EXPECT_EQ(run.bundle->serviceNames, (std::vector<std::string>{"tool", "web"}));
  EXPECT_EQ(run.progress.size(), 1u);
  EXPECT_THAT(run.bundle->composeYAML, ::testing::Not(HasSubstr("depends_on")));
  // The service, not the letters: the project's random folder name may hold them.
  EXPECT_THAT(run.bundle->composeYAML, ::testing::Not(HasSubstr("\n  db:")));

  auto profile = loadIn(d, {"ops", {}}, env);
  ASSERT_TRUE(profile.bundle) << profile.bundle.error().text();
  EXPECT_TRUE(profile.bundle->partial);  // even though the profile covers every service
  EXPECT_EQ(profile.bundle->serviceNames, (std::vector<std::string>{"db", "tool", "web", "worker"}));

  struct Case {
    Selection sel;
    const char* want;
  } cases[] = {
      {{"ops", {"web"}},
       "--profile and --service cannot be used together: use --profile to pick a group the compose file defines, or "
       "--service to name services one by one"},
      {{"nope", {}}, "no service has the profile \"nope\"; the compose file defines ops"},
      {{"", {"web", "ghost"}}, "no service named \"ghost\"; the compose file defines db, tool, web, worker"},
  };
  for (const auto& c : cases) {
    auto r = loadIn(d, c.sel, env);
    ASSERT_FALSE(r.bundle);
    EXPECT_EQ(r.bundle.error().text(), c.want);
  }

  // A profile and services together fail before any file is read.
  ScratchDir empty;
  auto early = loadIn(empty, {"ops", {"web"}}, env);
  EXPECT_THAT(early.bundle.error().text(), HasSubstr("cannot be used together"));
  auto none = loadIn(empty, {}, env);
  ASSERT_FALSE(none.bundle);
  EXPECT_THAT(none.bundle.error().text(), ::testing::StartsWith("compose options: no compose file found in "));
}

TEST(LoadSelected, ProfileListIsNoneWhenNoServiceDeclaresOne) {
  compose::Project p;
  p.model = compose::Node::mapping();
  p.services().set("web", compose::Node::mapping());
  p.disabled = compose::Node::mapping();
  auto r = narrow(p, "dev", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no service has the profile \"dev\"; the compose file defines none");
  EXPECT_EQ(listOf({"b", "a", "B"}), "B, a, b");
}

TEST(LoadSelected, Failures) {
  struct Case {
    const char* name;
    const char* compose;
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {"remote context", "services:\n  web:\n    build: https://github.com/example/web.git#main\n", {},
       "service \"web\" build context: \"https://github.com/example/web.git#main\" is not a local directory"},
      {"missing context", "services:\n  web:\n    build: ./gone\n", {}, "service \"web\" build context: "},
      {"missing additional context",
       "services:\n  web:\n    build:\n      context: .\n      additional_contexts: {lib: ../nowhere}\n", {},
       "service \"web\" additional build context: additional context \"lib\": "},
      {"build secret without a value",
       "services:\n  web:\n    build: {context: ., secrets: [tok]}\nsecrets:\n  tok:\n    external: true\n", {},
       "service \"web\" build secret: secret \"tok\": declared with neither environment: nor file: — tess cannot "
       "resolve its value locally"},
      {"unset secret variable",
       "services:\n  web:\n    image: x\n    secrets: [tok]\nsecrets:\n  tok:\n    environment: TOK\n", {},
       "secret \"tok\": environment variable \"TOK\" is not set"},
      {"required env file", "services:\n  web:\n    image: x\n    env_file: missing.env\n", {},
       "service \"web\": env_file \"<dir>/missing.env\" not found"},
      {"malformed env file", "services:\n  web:\n    image: x\n    env_file: bad.env\n", {},
       "service \"web\": env_file \"<dir>/bad.env\" line 1: the value of SECRET has no closing double quote"},
      {"env file line that could be a secret", "services:\n  web:\n    image: x\n    env_file: token.env\n", {},
       "service \"web\": env_file \"<dir>/token.env\" line 2: the line does not start with a variable name: write "
       "KEY=VALUE"},
      {"unreadable env file", "services:\n  web:\n    image: x\n    env_file: locked.env\n", {},
       "service \"web\": env_file \"<dir>/locked.env\" could not be read: "},
      {"config variable",
       "services:\n  web:\n    image: x\n    configs: [c]\nconfigs:\n  c:\n    environment: CFG\n", {},
       "config \"c\": environment variable \"CFG\" is not set"},
      {"dockerfile above the context", "services:\n  web:\n    build: {context: ./web, dockerfile: ../Dockerfile}\n",
       {},
       "service \"web\" build context: dockerfile \"../Dockerfile\" (<dir>/Dockerfile) lies outside the build "
       "context <dir>/web: tess uploads only the context, so move the Dockerfile into it or set build.context to a "
       "directory that holds both"},
      {"absolute dockerfile elsewhere", "services:\n  web:\n    build: {context: ./web, dockerfile: /etc/Dockerfile}\n",
       {}, "dockerfile \"/etc/Dockerfile\" (/etc/Dockerfile) lies outside the build context <dir>/web"},
      {"compose error", "services:\n  web:\n    image: x\n    bogus: 1\n", {},
       "load compose project: compose.yaml:4: service \"web\": unknown key \"bogus\""},
      // tess's own settings (the token among them) never reach a service, listed or referred to.
      {"TESS_ variable listed without a value", "services:\n  web:\n    image: x\n    environment: [TESS_TOKEN]\n",
       {{"TESS_TOKEN", "never shown"}},
       "compose.yaml:4: service \"web\": environment TESS_TOKEN: variable \"TESS_TOKEN\" is one of tess's own "
       "settings (TESS_*), which a project never reads: use another name"},
      {"TESS_ build arg without a value", "services:\n  web:\n    build: {context: ., args: [TESS_TOKEN]}\n",
       {{"TESS_TOKEN", "never shown"}}, "service \"web\": build arg TESS_TOKEN: variable \"TESS_TOKEN\" is one of"},
      {"env file referring to a TESS_ variable", "services:\n  web:\n    image: x\n    env_file: tess.env\n",
       {{"TESS_TOKEN", "never shown"}},
       "service \"web\": env_file \"<dir>/tess.env\" line 2: variable \"TESS_TOKEN\" is one of tess's own settings"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    d.write("compose.yaml", c.compose);
    d.write("Dockerfile", "FROM scratch\n");
    d.write("web/index.js", "x\n");
    d.write("bad.env", "SECRET=\"never shown\nNO CLOSE\n");
    d.write("token.env", "A=1\nnever@shown:token\n");
    d.write("tess.env", "A=1\nGREETING=\"hello ${TESS_TOKEN}\"\n");
    // A directory reads as an error for everyone, root included.
    std::filesystem::create_directories(d.path() + "/locked.env");
    auto env = c.env;
    env["HOME"] = "/home/dev";
    auto r = loadIn(d, {}, env);
    ASSERT_FALSE(r.bundle) << c.name;
    std::string want = c.want;
    for (size_t p; (p = want.find("<dir>")) != std::string::npos;) want.replace(p, 5, d.path());
    EXPECT_THAT(r.bundle.error().text(), HasSubstr(want)) << c.name;
    EXPECT_THAT(r.bundle.error().text(), ::testing::Not(HasSubstr("never shown"))) << c.name;
    EXPECT_THAT(r.bundle.error().text(), ::testing::Not(HasSubstr("never@shown"))) << c.name;
  }
}

TEST(LoadSelected, NoBuildNoPacking) {
  ScratchDir d;
  d.write("compose.yaml", "services:\n  db:\n    image: postgres\n  side:\n    image: \"\"\n    provider: {type: x}\n");
  auto run = loadIn(d);
  ASSERT_TRUE(run.bundle) << run.bundle.error().text();
  EXPECT_TRUE(run.bundle->contexts.empty());
  EXPECT_TRUE(run.progress.empty());
  ASSERT_EQ(run.bundle->pullImages.size(), 1u);  // a service with neither build nor image is skipped
}

TEST(AdditionalContexts, ReferenceOrDirectory) {
  struct Case {
    const char* value;
    bool reference;
  } cases[] = {
      {"docker-image://node:20", true}, {"https://github.com/o/r.git", true}, {"oci-layout:///tmp/layout", true},
      {"service:base", true},           {"../shared", false},                {"/abs/dir", false},
      {"servicex", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isReferenceContext(c.value), c.reference) << c.value;
}

}  // namespace
}  // namespace tess::bundle

namespace tess::bundle {
namespace {

TEST(LoadSelected, ExampleProject) {
  compose::Options o;
  o.workingDir = std::string(TESS_SOURCE_DIR) + "/examples";
  o.environment = {{"HOME", "/home/dev"}};
  auto b = loadSelected(base::Context::background(), {}, {}, {}, {}, o);
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->projectName, "examples");
  EXPECT_EQ(b->serviceNames, (std::vector<std::string>{"db", "web", "worker"}));
  ASSERT_EQ(b->contexts.size(), 2u);
  EXPECT_EQ(b->contexts[0].relContext, "web");
  EXPECT_EQ(b->contexts[1].relContext, "worker");
  ASSERT_EQ(b->pullImages.size(), 1u);
  EXPECT_EQ(b->pullImages[0].image, "postgres:16");
  ASSERT_EQ(b->mountSecrets.size(), 1u);
  EXPECT_EQ(b->mountSecrets[0].id, "api_key");
  EXPECT_EQ(b->mountSecrets[0].value, "demo-api-key-replace-me\n");
  EXPECT_TRUE(b->droppedMounts.empty());
}

}  // namespace
}  // namespace tess::bundle

namespace tess::bundle {
namespace {

// The files of a packed context, read back from its archive.
std::set<std::string> members(const Context& c) {
  auto files = archive::packedFiles(c.tarGz);
  EXPECT_TRUE(files) << files.error().text();
  std::set<std::string> out;
  if (files)
    for (const auto& f : *files) out.insert(f.path);
  return out;
}

// An override that picks a build stage, a service extending a base in another
// directory and an included service without a context: each packs the directory its
// build section names (or the directory of the file that declares it), never the
// project root.
TEST(LoadSelected, BuildDefaultsComeAfterEveryMerge) {
  compose::Options o;
  o.workingDir = std::string(TESS_SOURCE_DIR) + "/tests/compose/build_after_merge";
  o.environment = {{"HOME", "/home/dev"}};
  auto b = loadSelected(base::Context::background(), {}, {}, {}, {}, o);
  ASSERT_TRUE(b) << b.error().text();
  ASSERT_EQ(b->serviceNames, (std::vector<std::string>{"api", "app", "worker"}));
  ASSERT_EQ(b->contexts.size(), 3u);
  struct Want {
    const char* relContext;
    const char* dockerfile;
    std::set<std::string> members;
  } want[] = {
      {"services/api", "api.Dockerfile", {"api.Dockerfile", "api.py", "compose.yaml"}},
      {"app", "Dockerfile.prod", {"Dockerfile.prod", "main.py"}},
      {"worker", "worker.Dockerfile", {"run.sh", "worker.Dockerfile"}},
  };
  for (size_t k = 0; k < 3; ++k) {
    const Context& c = b->contexts[k];
    SCOPED_TRACE(c.service);
    EXPECT_EQ(c.relContext, want[k].relContext);
    EXPECT_EQ(c.dockerfile, want[k].dockerfile);
    EXPECT_EQ(members(c), want[k].members);
  }
}

}  // namespace
}  // namespace tess::bundle
