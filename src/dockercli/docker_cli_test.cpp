/*
 * Tests the docker wrapper against a fake `docker` script placed first on PATH, whose image store
 * and call log live in a fresh temporary folder named by FAKE_DOCKER_DIR. The fixture sets these
 * up before each test and restores PATH afterwards. Tests seed images with addImage, then check
 * inspect, pull, platform and save, including their error texts, and read the fake's "calls" and
 * "env" files to see what reached docker.
 */
#include "dockercli/docker_cli.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tess::dockercli {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so gzip output and tar bytes compare exactly.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The fake `docker` of tests/fake_docker first on PATH, with its own image store.
class DockerCli : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tess-docker-cli-XXXXXX";
    dir_ = mkdtemp(tmpl);
    oldPath_ = getenv("PATH");
    // The fake's folder goes in front of the old PATH, so it wins over any real docker.
    setenv("PATH", (std::string(TESS_SOURCE_DIR) + "/tests/fake_docker:" + oldPath_).c_str(), 1);
    setenv("FAKE_DOCKER_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // PATH is restored even if a test replaced it, as NoDockerOnPath does.
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FAKE_DOCKER_DIR");
    fs::remove_all(dir_);
  }
  // In these tests "remote" seeds what pull can fetch and "images" what the engine already holds;
  // keys spell the reference with ":" and "/" as "_", as in "reg.local_5000_app_1".
  void addImage(const std::string& where, const std::string& key, const std::string& platform,
                const std::string& tar) {
    fs::create_directories(dir_ / where / key);
    std::ofstream(dir_ / where / key / "platform") << platform << "\n";
    std::ofstream(dir_ / where / key / "save.tar", std::ios::binary) << tar;
  }
  fs::path dir_;
  std::string oldPath_;
  base::Context ctx_ = base::Context::background();
};

TEST_F(DockerCli, InspectPullPlatform) {
  ASSERT_TRUE(available());
  addImage("remote", "reg.local_5000_app_1", "linux/arm64", "tar");
  auto absent = inspect(ctx_, "reg.local:5000/app:1");
  ASSERT_TRUE(absent) << absent.error().text();
  EXPECT_FALSE(*absent);  // status 1 means absent, not an error
  EXPECT_EQ(platform(ctx_, "reg.local:5000/app:1"), "");
  ASSERT_TRUE(pull(ctx_, "reg.local:5000/app:1"));
  EXPECT_TRUE(*inspect(ctx_, "reg.local:5000/app:1"));
  EXPECT_EQ(platform(ctx_, "reg.local:5000/app:1"), "linux/arm64");

  auto denied = pull(ctx_, "reg.local:5000/other");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(),
            "docker pull reg.local:5000/other: exit status 1 (Error response from daemon: pull access denied for "
            "reg.local:5000/other)");
}

TEST_F(DockerCli, SaveStreamsIntoGzipWithTheSumOfTheTar) {
  std::string tar(300000, '\0');
  // A pattern that repeats every 251 bytes fills the 300000 bytes with data that is not uniform.
  for (size_t i = 0; i < tar.size(); ++i) tar[i] = static_cast<char>(i * 7 % 251);
  addImage("images", "reg.local_app", "linux/amd64", tar);
  std::ofstream(dir_ / "plain.tar", std::ios::binary) << tar;
  auto path = (dir_ / "out.tar.gz").string();
  auto sum = save(ctx_, "reg.local/app", path);
  ASSERT_TRUE(sum) << sum.error().text();
  ASSERT_EQ(std::system(("gzip -dc " + path + " > " + (dir_ / "back.tar").string()).c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "back.tar"), tar);
  // The first 64 characters of sha256sum's output are the hex digest that save must return.
  ASSERT_EQ(std::system(("sha256sum " + (dir_ / "plain.tar").string() + " > " + (dir_ / "sum").string()).c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "sum").substr(0, 64), *sum);

  auto missing = save(ctx_, "reg.local/none", path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "docker save reg.local/none: exit status 1 (Error response from daemon: reference does not exist)");
}

TEST_F(DockerCli, ReferencesEndOptionsAndInvalidOnesNeverReachDocker) {
  addImage("images", "reg.local_app", "linux/amd64", "tar");
  // The token is set only to check afterwards that it did not show up in the environment docker
  // saw.
  setenv("TESS_TOKEN", "tess_secret", 1);
  EXPECT_TRUE(*inspect(ctx_, "reg.local/app"));
  unsetenv("TESS_TOKEN");
  EXPECT_EQ(slurp(dir_ / "calls"), "image inspect -- reg.local/app\n");
  EXPECT_EQ(slurp(dir_ / "env").find("tess_secret"), std::string::npos);

  // Leading hyphens, an empty string, a space and a newline are each refused before docker runs.
  for (std::string ref : {"-oops", "--output=/tmp/x", "", "reg.local/app tag", "reg.local/app\n"}) {
    auto r = inspect(ctx_, ref);
    ASSERT_FALSE(r) << ref;
    EXPECT_NE(r.error().text().find("image reference"), std::string::npos) << r.error().text();
    EXPECT_FALSE(pull(ctx_, ref));
    EXPECT_FALSE(save(ctx_, ref, (dir_ / "out.tar.gz").string()));
    EXPECT_EQ(platform(ctx_, ref), "");
  }
  // The log still holds only the one valid call, so none of the refused references reached docker.
  EXPECT_EQ(slurp(dir_ / "calls"), "image inspect -- reg.local/app\n");
}

TEST_F(DockerCli, NoDockerOnPath) {
  // A PATH holding only the empty temporary folder hides docker, so inspect fails instead of
  // returning false.
  setenv("PATH", dir_.c_str(), 1);
  EXPECT_FALSE(available());
  auto r = inspect(ctx_, "x/y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("docker image inspect x/y: ", 0), 0u) << r.error().text();
}

}  // namespace
}  // namespace tess::dockercli
