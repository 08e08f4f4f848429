// The bits a context's archive records where the file system has none (Windows),
// taken from git's index as a Linux checkout of the same commit would show them.
// The statuses here are those a Windows listing gives; git builds the real index.
#include "bundle/permission_rule.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "detect/git_index.h"
#include "os/random_hex.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;

os::FileStatus windowsStatus(os::FileKind kind) {
  os::FileStatus st;
  st.kind = kind;
  st.mode = kind == os::FileKind::regular ? 0644 : 0755;
  st.permissionsKnown = false;
  return st;
}

class PermissionRuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tess-perms-" + os::randomHex(6));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Runs git in the work tree; false when it failed (or there is no git at all).
  bool git(const std::string& args) {
    std::string cmd = "git -C \"" + root_.string() + "\" -c user.name=t -c user.email=t@example.com " + args +
                      " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  fs::path root_;
};

TEST_F(PermissionRuleTest, ExecutableBitComesFromGitsIndexInEveryIndexFormat) {
  struct Case {
    const char* init;
    const char* indexVersion;
  };
  for (auto c : {Case{"init -q", "2"}, Case{"init -q", "4"}, Case{"init -q --object-format=sha256", "3"},
                 Case{"init -q --object-format=sha256", "4"}}) {
    SCOPED_TRACE(std::string(c.init) + ", index version " + c.indexVersion);
    fs::remove_all(root_);
    fs::create_directories(root_);
    if (!git(c.init)) GTEST_SKIP() << "git is not installed here (or has no " << c.init << ")";
    write(root_ / "build.sh", "#!/bin/sh\n");
    write(root_ / "app" / "bin" / "start", "#!/bin/sh\n");
    write(root_ / "app" / "bin" / "start.txt", "not executable\n");
    write(root_ / "app" / "README", "readme\n");
    // Long enough that version 4's shared-prefix count takes two bytes.
    std::string deep = "bin/" + std::string(150, 'd') + "/tool";
    write(root_ / "app" / deep, "#!/bin/sh\n");
    ASSERT_TRUE(git("add ."));
    ASSERT_TRUE(git("update-index --chmod=+x build.sh app/bin/start app/" + deep));
    ASSERT_TRUE(git(std::string("update-index --index-version ") + c.indexVersion));

    PermissionRule rule((root_ / "app").string());
    auto file = windowsStatus(os::FileKind::regular);
    EXPECT_EQ(rule.modeOf("bin/start", file), 0755u);
    EXPECT_EQ(rule.modeOf(deep, file), 0755u);
    EXPECT_EQ(rule.modeOf("bin/start.txt", file), 0644u);
    EXPECT_EQ(rule.modeOf("README", file), 0644u);
    // Executable at the work tree's top, but not below the context.
    EXPECT_EQ(rule.modeOf("build.sh", file), 0644u);
    EXPECT_EQ(rule.modeOf("bin", windowsStatus(os::FileKind::directory)), 0755u);
    EXPECT_EQ(rule.modeOf("bin/link", windowsStatus(os::FileKind::symlink)), 0777u);

    PermissionRule top(root_.string());
    EXPECT_EQ(top.modeOf("build.sh", file), 0755u);
  }
}

TEST_F(PermissionRuleTest, OutsideAWorkTreeFilesAre0644AndKnownBitsAreKept) {
  PermissionRule rule(root_.string());
  EXPECT_EQ(rule.modeOf("run.sh", windowsStatus(os::FileKind::regular)), 0644u);
  EXPECT_EQ(rule.modeOf("sub", windowsStatus(os::FileKind::directory)), 0755u);

  // Linux: the file's own bits, whatever the index says.
  os::FileStatus own;
  own.kind = os::FileKind::regular;
  own.mode = 0600;
  EXPECT_EQ(rule.modeOf("secret", own), 0600u);
}

TEST(GitIndexTest, DataThatIsNotAnIndexGivesNothing) {
  EXPECT_FALSE(detect::executablesInIndexData(""));
  EXPECT_FALSE(detect::executablesInIndexData("DIRC"));
  EXPECT_FALSE(detect::executablesInIndexData(std::string("DIRC\0\0\0\x09\0\0\0\0", 12)));
  // One entry claimed, none there.
  EXPECT_FALSE(detect::executablesInIndexData(std::string("DIRC\0\0\0\x02\0\0\0\x01", 12)));
  auto empty = detect::executablesInIndexData(std::string("DIRC\0\0\0\x02\0\0\0\0", 12));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tess::bundle
