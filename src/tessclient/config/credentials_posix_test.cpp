// Where the store lives by default and the permission bits that keep it private, as
// Linux has them (Windows keeps it in the application-data folder behind an owner-only
// access list).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tessclient/config/credentials.h"
#include "tessclient/config/credentials_store_test.h"

namespace tess::client::config {
namespace {

namespace fs = std::filesystem;

TEST_F(CredentialsTest, PathFollowsTheEnvironmentInOrder) {
  EXPECT_EQ(*credentialsPath(), (root_ / "store" / "credentials.json").string());

  env_.set("TESS_CONFIG_HOME", std::nullopt);
  env_.set("XDG_CONFIG_HOME", "/xdg");
  EXPECT_EQ(*credentialsPath(), "/xdg/tess/credentials.json");

  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("HOME", "/home/someone");
  EXPECT_EQ(*credentialsPath(), "/home/someone/.config/tess/credentials.json");

  // Without $HOME the password database still names a home folder.
  env_.set("HOME", std::nullopt);
  auto p = credentialsPath();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(p->ends_with("/.config/tess/credentials.json")) << *p;
}

TEST_F(CredentialsTest, TheStoreIsOwnerOnly) {
  // The file, even in a folder that others may read.
  writeStore(R"({"tokens": {"https://z.example": "zz"}})");
  auto existing = load();
  ASSERT_TRUE(existing) << existing.error().text();
  ASSERT_TRUE(existing->setToken("https://a.example/", "aa"));
  struct stat file{};
  ASSERT_EQ(::stat((root_ / "store" / "credentials.json").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  // And the folders it creates.
  env_.set("TESS_CONFIG_HOME", (root_ / "a" / "b").string());
  Config cfg;
  ASSERT_TRUE(cfg.setToken("https://x", "t"));
  for (auto dir : {root_ / "a", root_ / "a" / "b"}) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  struct stat st{};
  ASSERT_EQ(::stat((root_ / "a" / "b" / "credentials.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CredentialsTest, UnwritableFolderReportsCreate) {
  fs::create_directories(root_ / "ro");
  ::chmod((root_ / "ro").c_str(), 0500);
  env_.set("TESS_CONFIG_HOME", (root_ / "ro" / "sub").string());
  Config cfg;
  auto r = cfg.setToken("https://a", "t");
  ::chmod((root_ / "ro").c_str(), 0700);
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "create " + (root_ / "ro" / "sub").string() + ": permission denied");
}

}  // namespace
}  // namespace tess::client::config
