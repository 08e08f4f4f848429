#include "tessclient/config/credentials.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "os/file_io.h"

namespace tess::client::config {
namespace {

namespace fs = std::filesystem;

// Points the store at a fresh folder and restores the environment afterwards.
class CredentialsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tess-cred-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* name : {"TESS_CONFIG_HOME", "XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("TESS_CONFIG_HOME", (root_ / "store").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(root_);
  }
  void writeStore(const std::string& text) {
    fs::create_directories(root_ / "store");
    std::ofstream(root_ / "store" / "credentials.json") << text;
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CredentialsTest, PathFollowsTheEnvironmentInOrder) {
  EXPECT_EQ(*credentialsPath(), (root_ / "store" / "credentials.json").string());

  ::unsetenv("TESS_CONFIG_HOME");
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(*credentialsPath(), "/xdg/tess/credentials.json");

  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*credentialsPath(), "/home/someone/.config/tess/credentials.json");

  // Without $HOME the password database still names a home folder.
  ::unsetenv("HOME");
  auto p = credentialsPath();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(p->ends_with("/.config/tess/credentials.json")) << *p;
}

TEST_F(CredentialsTest, SavedTokenIsFoundUnderTheNormalisedEndpoint) {
  auto cfg = load();
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_TRUE(cfg->tokens.empty());

  ASSERT_TRUE(cfg->setToken("  https://API.Example.com/// ", "tok-1"));
  auto again = load();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token("https://api.example.com"), "tok-1");
  EXPECT_EQ(again->token("HTTPS://api.example.COM/"), "tok-1");
  EXPECT_EQ(again->token("https://staging.example.com"), "");
}

TEST_F(CredentialsTest, SaveKeepsOtherEndpointsAndWritesSortedIndentedPrivateFile) {
  writeStore(R"({"extra": 1, "tokens": {"https://z.example": "zz"}})");
  auto cfg = load();
  ASSERT_TRUE(cfg) << cfg.error().text();
  ASSERT_TRUE(cfg->setToken("https://a.example/", "aa"));

  auto path = root_ / "store" / "credentials.json";
  EXPECT_EQ(*os::readFile(path),
            "{\n  \"tokens\": {\n    \"https://a.example\": \"aa\",\n"
            "    \"https://z.example\": \"zz\"\n  }\n}\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(root_ / "store")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"credentials.json", "credentials.json.lock"}));
}

TEST_F(CredentialsTest, SaveCreatesMissingOwnerOnlyFolders) {
  ::setenv("TESS_CONFIG_HOME", (root_ / "a" / "b").c_str(), 1);
  Config cfg;
  ASSERT_TRUE(cfg.setToken("https://x", "t"));
  for (auto dir : {root_ / "a", root_ / "a" / "b"}) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(load()->token("https://x"), "t");
}

TEST_F(CredentialsTest, LoadCases) {
  struct Case {
    std::string content;
    bool ok;
    size_t tokens;
  };
  for (const Case& c : {Case{"{}", true, 0}, Case{R"({"tokens": null})", true, 0},
                        Case{R"({"tokens": {"https://a": "b"}})", true, 1},
                        Case{"{not json", false, 0}, Case{R"({"tokens": {"https://a": 3}})", false, 0},
                        Case{"", false, 0}}) {
    writeStore(c.content);
    auto cfg = load();
    EXPECT_EQ(bool(cfg), c.ok) << c.content;
    if (cfg) EXPECT_EQ(cfg->tokens.size(), c.tokens) << c.content;
    else
      EXPECT_TRUE(cfg.error().text().starts_with(
          "parse " + (root_ / "store" / "credentials.json").string() + ": "))
          << cfg.error().text();
  }
}

TEST_F(CredentialsTest, FailedSaveKeepsTheNewEntryInMemoryAndTheOldFileIntact) {
  writeStore(R"({"tokens": {"https://a": "old"}})");
  auto cfg = load();
  ASSERT_TRUE(cfg);
  // A folder in the lock file's place makes the save fail before it writes.
  fs::create_directories(root_ / "store" / "credentials.json.lock");
  auto r = cfg->setToken("https://a", "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("lock " + (root_ / "store").string() + "/credentials.json.lock: "))
      << r.error().text();
  EXPECT_EQ(cfg->token("https://a"), "new");
  EXPECT_EQ(load()->token("https://a"), "old");
}

// The store is re-read under the lock: what another process saved after this one
// loaded survives this save.
TEST_F(CredentialsTest, SaveKeepsWhatAnotherProcessSavedMeanwhile) {
  auto mine = load();
  ASSERT_TRUE(mine);
  Config other;
  ASSERT_TRUE(other.setToken("https://other", "o"));
  ASSERT_TRUE(mine->setToken("https://mine", "m"));
  auto now = load();
  EXPECT_EQ(now->token("https://other"), "o");
  EXPECT_EQ(now->token("https://mine"), "m");
}

TEST_F(CredentialsTest, EmptyOrUnsendableTokensAreNeverStored) {
  writeStore(R"({"tokens": {"https://a": "working"}})");
  for (const std::string& bad : std::vector<std::string>{"", "a\nb", "a b", std::string("a\0b", 3)}) {
    Config cfg;
    auto r = cfg.setToken("https://a", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text().starts_with("save " + (root_ / "store" / "credentials.json").string() +
                                             ": refusing a token that "))
        << r.error().text();
  }
  EXPECT_EQ(load()->token("https://a"), "working");
}

TEST_F(CredentialsTest, UnwritableFolderReportsCreate) {
  fs::create_directories(root_ / "ro");
  ::chmod((root_ / "ro").c_str(), 0500);
  ::setenv("TESS_CONFIG_HOME", (root_ / "ro" / "sub").c_str(), 1);
  Config cfg;
  auto r = cfg.setToken("https://a", "t");
  ::chmod((root_ / "ro").c_str(), 0700);
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "create " + (root_ / "ro" / "sub").string() + ": permission denied");
}

}  // namespace
}  // namespace tess::client::config
