// What the files of a cloned repository can make tess read and send: links and
// paths that lead out of the project, and special files where a file is expected.
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "running_app.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int revisionCount(const LocalPlatform& lp) {
  return int(platformRequest(lp, "GET", "/_admin/revisions").json()["revisions"].size());
}

// A repository that commits links out of itself and names files of the user's home,
// as an attacker's would: nothing of it leaves until the user allows each place.
TEST(OutsideProject, LinksAndPathsOutOfTheProjectAreRefusedUntilAllowed) {
  REQUIRE_PLATFORM();
  RunningApp t;
  t.box.write(t.box.home / ".ssh/id_rsa", "PRIVATE KEY\n");
  t.box.write(t.box.home / ".aws/credentials", "aws\n");
  t.box.write(t.box.home / "code/other/.env", "OTHER=1\n");
  fs::path repo = t.box.work / "repo";
  t.box.write("repo/compose.yaml",
              "services:\n"
              "  web:\n"
              "    build:\n"
              "      context: ./ctx\n"
              "      dockerfile_inline: FROM alpine\n"
              "      additional_contexts: {shared: ./shared}\n"
              "    env_file: ${HOME}/code/other/.env\n"
              "    secrets: [k, inner]\n"
              "    configs: [c]\n"
              "secrets:\n"
              "  k: {file: ~/.ssh/id_rsa}\n"
              "  inner: {file: ./linked}\n"
              "configs:\n"
              "  c: {file: \"${HOME}/.aws/credentials\"}\n");
  t.box.write("repo/app/token", "t\n");
  fs::create_symlink("../../home", repo / "ctx");
  fs::create_symlink("../../home/.ssh", repo / "shared");
  fs::create_symlink("app/token", repo / "linked");  // stays inside: always fine
  std::string home = fs::canonical(t.box.home).string();
  std::vector<std::string> deploy = {"deploy", "--endpoint", t.lp.url(), "--app", "shop", "--deployment", "main",
                                     "--yes", "--detach"};
  int before = revisionCount(t.lp);

  auto refused = t.box.tess(deploy, {.cwd = repo});
  EXPECT_EQ(refused.exitCode, 1) << refused.all();
  EXPECT_TRUE(has(refused.err,
                  "tess: refusing to upload from outside the project directory " + fs::canonical(repo).string() +
                      ":\n"
                      "  services.web.build.context \"ctx\" (compose.yaml:4) is " + home + "\n"
                      "  services.web.build.additional_contexts.shared \"shared\" (compose.yaml:6) is " + home +
                      "/.ssh\n"
                      "  services.web.env_file \"" + home + "/code/other/.env\" (compose.yaml:7)\n"
                      "  secrets.k.file \"" + home + "/.ssh/id_rsa\" (compose.yaml:11)\n"
                      "  configs.c.file \"" + home + "/.aws/credentials\" (compose.yaml:14)\n"
                      "Check each one; to send it in this run, pass --allow-outside with its path (repeatable), or "
                      "list the paths in $TESS_ALLOW_OUTSIDE, separated by \":\"\n"))
      << refused.err;
  EXPECT_FALSE(has(refused.out, "Compose:")) << refused.out;

  // Allowing one place leaves the others refused; a repository's own .tess.yml
  // cannot allow anything.
  t.box.write("repo/.tess.yml", "app: shop\n");
  auto partly = t.box.tess({"deploy", "--endpoint", t.lp.url(), "--dry-run", "--allow-outside", "~/.ssh/"},
                           {.cwd = repo, .env = {{"TESS_ALLOW_OUTSIDE", home + "/.aws"}}});
  EXPECT_EQ(partly.exitCode, 1) << partly.all();
  EXPECT_TRUE(has(partly.err, "  services.web.build.context \"ctx\"")) << partly.err;
  EXPECT_TRUE(has(partly.err, "  services.web.env_file ")) << partly.err;
  EXPECT_FALSE(has(partly.err, ".ssh") || has(partly.err, ".aws")) << partly.err;
  EXPECT_EQ(revisionCount(t.lp), before);

  // Allowed, each file that leaves the machine is in the plan by path, and the
  // places outside are said once more.
  deploy.insert(deploy.end(), {"--allow-outside", home});
  auto allowed = t.box.tess(deploy, {.cwd = repo});
  EXPECT_EQ(allowed.exitCode, 0) << allowed.all();
  for (const char* line : {"  env_file web           ../../home/code/other/.env\n",
                           "  secret inner           linked\n",
                           "  secret k               ../../home/.ssh/id_rsa\n",
                           "  config c               ../../home/.aws/credentials\n"})
    EXPECT_TRUE(has(allowed.out, line)) << line << allowed.out;
  EXPECT_FALSE(has(allowed.all(), "PRIVATE KEY")) << allowed.all();
  EXPECT_TRUE(has(allowed.err, "warning: services.web.build.context lies outside the project directory and is "
                               "uploaded: " + home + "\n"))
      << allowed.err;
  EXPECT_TRUE(has(allowed.err, "warning: secrets.k.file lies outside the project directory and is uploaded: " + home +
                                   "/.ssh/id_rsa\n"))
      << allowed.err;
  EXPECT_EQ(revisionCount(t.lp), before + 1);
}

// A FIFO where a file is expected used to hang tess past SIGINT and SIGTERM, and
// /dev/zero grew until memory ran out: each is refused at once, naming the key and
// the kind of file. Every run is bounded, so a hang fails the test instead of
// stalling it.
TEST(SpecialFiles, AreRefusedAtOnceNamingTheKeyAndTheKind) {
  Sandbox box;
  const std::string fifo = "it is a FIFO, not a regular file";
  struct Case {
    std::string name;
    std::string compose;
    std::string special;  // the path made a FIFO, relative to the project
    std::vector<std::string> extraArgs;
    std::string want;  // with @ for the project directory
  } cases[] = {
      {"secret", "services:\n  web:\n    image: alpine\n    secrets: [k]\nsecrets:\n  k: {file: ./k}\n", "k", {},
       "secret \"k\": read @/k: " + fifo},
      {"device secret", "services:\n  web:\n    image: alpine\n    secrets: [z]\nsecrets:\n  z: {file: /dev/zero}\n",
       "", {"--allow-outside", "/dev/zero"},
       "secret \"z\": read /dev/zero: it is a character device, not a regular file"},
      {"large secret", "services:\n  web:\n    image: alpine\n    secrets: [big]\nsecrets:\n  big: {file: ./big}\n",
       "", {}, "secret \"big\": read @/big: it is over the 1.0 MiB limit"},
      {"config", "services:\n  web:\n    image: alpine\n    configs: [c]\nconfigs:\n  c: {file: ./c}\n", "c", {},
       "config \"c\": read @/c: " + fifo},
      {"env file", "services:\n  web:\n    image: alpine\n    env_file: web.env\n", "web.env", {},
       "service \"web\": env_file \"@/web.env\" could not be read: " + fifo},
      {"include", "include: [inc.yaml]\nservices:\n  web:\n    image: alpine\n", "inc.yaml", {},
       "compose.yaml:1: include: read inc.yaml: read @/inc.yaml: " + fifo},
      {"ignore file", "services:\n  web:\n    build: ./app\n", "app/.dockerignore", {},
       "service \"web\" build context: read @/app/.dockerignore: " + fifo},
      {"compose file", "", "other.yaml", {"-f", "other.yaml"}, "read other.yaml: read @/other.yaml: " + fifo},
      {"project file", "services:\n  web:\n    image: alpine\n", ".tess.yml", {}, "read @/.tess.yml: " + fifo},
  };
  for (const auto& c : cases) {
    fs::path dir = box.work / c.name;
    fs::create_directories(dir);
    if (!c.compose.empty()) box.write(c.name + "/compose.yaml", c.compose);
    box.write(c.name + "/big", std::string((1 << 20) + 1, 'x'));
    box.write(c.name + "/app/Dockerfile", "FROM alpine\n");
    if (!c.special.empty()) {
      ASSERT_EQ(::mkfifo((dir / c.special).c_str(), 0600), 0) << c.name;
    }
    std::vector<std::string> args = {"deploy", "--dry-run", "--app", "shop", "--deployment", "main"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    auto r = box.tess(args, {.cwd = dir, .timeout = 20s});
    std::string want = std::regex_replace(c.want, std::regex("@"), dir.string());
    EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.all();
    EXPECT_TRUE(has(r.err, want)) << c.name << ": " << r.err;
  }
}

}  // namespace
}  // namespace tess::e2e
