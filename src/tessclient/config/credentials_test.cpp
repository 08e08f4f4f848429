/*
 * Exercises the credential store through load and Config::setToken against a real file in a fresh
 * folder named by $TESS_CONFIG_HOME. It covers normalised lookup, the exact text a save writes,
 * folder creation, how each kind of file content loads, and what a failed or concurrent save
 * leaves behind. Most tests read the store back with a second load, so they check what reached the
 * file and not only what the Config holds in memory.
 */
#include "tessclient/config/credentials.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "os/file_io.h"
#include "tessclient/config/credentials_store_test.h"

namespace tess::client::config {
namespace {

namespace fs = std::filesystem;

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

TEST_F(CredentialsTest, SaveKeepsOtherEndpointsAndWritesASortedIndentedFile) {
  writeStore(R"({"extra": 1, "tokens": {"https://z.example": "zz"}})");
  auto cfg = load();
  ASSERT_TRUE(cfg) << cfg.error().text();
  ASSERT_TRUE(cfg->setToken("https://a.example/", "aa"));

  // The unknown "extra" key does not survive: the file holds only tokens, sorted by key, with a
  // two-space indent and a final newline.
  EXPECT_EQ(*os::readFile((root_ / "store" / "credentials.json").string()),
            "{\n  \"tokens\": {\n    \"https://a.example\": \"aa\",\n"
            "    \"https://z.example\": \"zz\"\n  }\n}\n");
  // Only the store and its lock file remain, so no temporary file is left behind after the rename.
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(root_ / "store")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"credentials.json", "credentials.json.lock"}));
}

TEST_F(CredentialsTest, SaveCreatesMissingFolders) {
  env_.set("TESS_CONFIG_HOME", (root_ / "a" / "b").string());
  Config cfg;
  // The Config is default-built rather than loaded, and the save itself must create both a and
  // a/b.
  ASSERT_TRUE(cfg.setToken("https://x", "t"));
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
  EXPECT_EQ(load()->token("https://x"), "t");
}

TEST_F(CredentialsTest, LoadCases) {
  struct Case {
    std::string content;
    bool ok;
    size_t tokens;
  };
  // A null tokens member loads as empty, while a non-string token and an empty file fail like
  // malformed JSON.
  for (const Case& c : {Case{"{}", true, 0}, Case{R"({"tokens": null})", true, 0},
                        Case{R"({"tokens": {"https://a": "b"}})", true, 1},
                        Case{"{not json", false, 0}, Case{R"({"tokens": {"https://a": 3}})", false, 0},
                        Case{"", false, 0}}) {
    writeStore(c.content);
    auto cfg = load();
    EXPECT_EQ(bool(cfg), c.ok) << c.content;
    // Each failure here must be a parse error that names the file, not an error about reaching it.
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
  // The in-memory entry is set before the lock is tried, so the Config keeps "new" while the file
  // still holds "old".
  auto r = cfg->setToken("https://a", "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("lock " + (root_ / "store" / "credentials.json.lock").string() + ": "))
      << r.error().text();
  EXPECT_EQ(cfg->token("https://a"), "new");
  EXPECT_EQ(load()->token("https://a"), "old");
}

// The store is re-read under the lock: what another process saved after this one
// loaded survives this save.
TEST_F(CredentialsTest, SaveKeepsWhatAnotherProcessSavedMeanwhile) {
  auto mine = load();
  ASSERT_TRUE(mine);
  // other acts as a second process that saves after mine loaded; mine's save must re-read the file
  // under the lock, or "o" would be lost.
  Config other;
  ASSERT_TRUE(other.setToken("https://other", "o"));
  ASSERT_TRUE(mine->setToken("https://mine", "m"));
  auto now = load();
  EXPECT_EQ(now->token("https://other"), "o");
  EXPECT_EQ(now->token("https://mine"), "m");
}

TEST_F(CredentialsTest, EmptyOrUnsendableTokensAreNeverStored) {
  writeStore(R"({"tokens": {"https://a": "working"}})");
  // The four bad tokens are empty, a line break, a space and a NUL. Each is refused with a message
  // naming the store path, and the working entry survives them all.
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

}  // namespace
}  // namespace tess::client::config
