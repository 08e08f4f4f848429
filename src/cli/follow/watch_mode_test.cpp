/*
 * Tests watchTargets against real Dockerfiles written to a temporary directory. The cases are a
 * root given by --watch-root flags, a root derived from a Dockerfile in a subdirectory, and
 * services whose Dockerfile gives no root, which end up as notes.
 */
#include "cli/follow/watch_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tess::cli {
namespace {

namespace fs = std::filesystem;

TEST(WatchTargets, RootsFromFlagsThenDockerfilesAndNotesForTheRest) {
  // The process ID in the directory name keeps concurrent test processes from sharing files.
  fs::path dir = fs::temp_directory_path() / ("tess-watchtargets-" + std::to_string(::getpid()));
  fs::create_directories(dir / "web");
  fs::create_directories(dir / "api/docker");
  fs::create_directories(dir / "worker");
  std::ofstream(dir / "web/Dockerfile") << "FROM alpine\nCOPY main.sh /srv/\n";
  std::ofstream(dir / "api/docker/api.Dockerfile") << "FROM alpine\nWORKDIR /api\nCOPY . .\n";
  std::ofstream(dir / "worker/Dockerfile") << "FROM alpine\nCOPY . /w\n";

  std::vector<bundle::Context> contexts(4);
  contexts[0].service = "web", contexts[0].contextDir = (dir / "web").string();
  contexts[1].service = "api", contexts[1].contextDir = (dir / "api").string();
  contexts[1].dockerfile = "docker/api.Dockerfile";
  contexts[2].service = "worker", contexts[2].contextDir = (dir / "worker").string();
  // plain reuses web's context, and so web's Dockerfile, which copies a single file rather than
  // the context; the test expects no root for either.
  contexts[3].service = "plain", contexts[3].contextDir = (dir / "web").string();

  // db=/data names no context, so it produces nothing; worker is given twice to show the later
  // value wins, and the targets follow the order of the contexts rather than of the flags.
  auto got = watchTargets(contexts, {"worker=/first", "worker=/second/", "db=/data"});
  ASSERT_EQ(got.targets.size(), 2u);
  EXPECT_EQ(got.targets[0].service, "api");
  // api's root comes from docker/api.Dockerfile, resolved against its context: WORKDIR /api
  // followed by COPY . . is expected to give /api.
  EXPECT_EQ(got.targets[0].root, "/api");
  EXPECT_EQ(got.targets[1].service, "worker");
  EXPECT_EQ(got.targets[1].root, "/second/");  // as written, the later value winning
  EXPECT_EQ(got.notes, (std::vector<std::string>{
                           "web: the Dockerfile does not show where it copies the context to. Pass --watch-root web=/path",
                           "plain: the Dockerfile does not show where it copies the context to. Pass --watch-root "
                           "plain=/path"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tess::cli
