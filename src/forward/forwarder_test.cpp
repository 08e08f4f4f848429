/*
 * Tests Forwarder with a fake registry (the pull lambda), a fake user (confirm), a fake held
 * lookup, and a fake docker command placed first on PATH. SetUp points PATH, FAKE_DOCKER_DIR and
 * TMPDIR into a per-test directory, so tests can see every archive left behind. TearDown restores
 * those settings and removes the directory. The cases cover one question per shared image, held
 * images that skip the question, declined answers, the registry-to-engine fallback and its
 * warnings, failed saves, refused references, and base images attached to bundle contexts.
 */
#include "forward/forwarder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tess::forward {
namespace {

namespace fs = std::filesystem;

// A forwarder whose engine answers, whose registry serves the images named in
// `registry` (each pull writes the name into the archive and returns a sum made
// from it) and whose user answers `yes`; the local engine is the fake `docker`.
class ForwarderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/tess-forwarder-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // Kept so TearDown can restore PATH after the fake docker directory has been put in front.
    oldPath_ = getenv("PATH");
    // Prepending the fake docker directory makes it found before any real docker on the machine.
    setenv("PATH", (std::string(TESS_SOURCE_DIR) + "/tests/fake_docker:" + oldPath_).c_str(), 1);
    setenv("FAKE_DOCKER_DIR", dir_.c_str(), 1);
    // Archives are made in a temporary directory of this test's own, to count them.
    fs::create_directories(dir_ / "tmp");
    // std::filesystem::temp_directory_path reads TMPDIR on POSIX, so every archive the forwarder
    // makes lands in dir_/tmp.
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    // engine_ alone drives whether the engine answers, since available always returns true. A test
    // turns the engine off with one flag.
    f_.preflight = [this](const base::Context&) { return engine_; };
    f_.available = [] { return true; };
    // Fake registry: only references in registry_ succeed. Each pull writes the reference into the
    // archive and reports its length as progress. For example, "ghcr.io/o/app:1" reports 15 bytes
    // and the sum "sum-of-ghcr.io/o/app:1".
    f_.pull = [this](const base::Context&, const std::string& ref, const std::string& path,
                     const ocipull::PullOptions& opts) -> base::Result<std::string> {
      if (!registry_.contains(ref)) return base::failf("pull {}: unauthorized", ref);
      std::ofstream(path) << ref;
      if (opts.progress) opts.progress(static_cast<int64_t>(ref.size()));
      return "sum-of-" + ref;
    };
    // Every status event is recorded, so tests can check the exact Pulling and done sequence.
    f_.status = [this](std::string_view verb, const std::string& ref, int64_t bytes) {
      statusLines_.push_back(fmt::format("{} {} {}", verb, ref, bytes));
    };
    f_.statusDone = [this] { statusLines_.push_back("done"); };
    f_.confirm = [this](const std::string& q) {
      questions_.push_back(q);
      return yes_;
    };
    f_.err = &err_;
    // Fake held lookup: it counts calls and treats a hash as held when it is in heldSums_, for
    // images and contexts alike.
    held_ = [this](const std::vector<std::string>& images, const std::vector<std::string>& contexts)
        -> base::Result<HeldAnswer> {
      ++lookups_;
      HeldAnswer a;
      for (const auto& h : images)
        if (heldSums_.contains(h)) a.images.insert(h);
      for (const auto& h : contexts)
        if (heldSums_.contains(h)) a.contexts.insert(h);
      return a;
    };
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FAKE_DOCKER_DIR");
    unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  // Gives the fake docker a local copy: a directory under images/ holding the platform it reports
  // and the bytes that save writes. The test below uses key "ghcr.io_o_arm_1" for
  // "ghcr.io/o/arm:1".
  void localImage(const std::string& key, const std::string& platform, const std::string& tar) {
    fs::create_directories(dir_ / "images" / key);
    std::ofstream(dir_ / "images" / key / "platform") << platform << "\n";
    std::ofstream(dir_ / "images" / key / "save.tar") << tar;
  }

  fs::path dir_;
  std::string oldPath_;
  Forwarder f_;
  HeldLookup held_;
  bool engine_ = true, yes_ = true;
  std::set<std::string> registry_, heldSums_;
  std::vector<std::string> questions_, statusLines_;
  std::ostringstream err_;
  int lookups_ = 0;
  base::Context ctx_ = base::Context::background();
};

TEST_F(ForwarderTest, SharedImageIsAskedOnceAndForwardedForEachService) {
  registry_ = {"ghcr.io/o/app:1"};
  // postgres:16 is not a candidate, so only app:1 is staged and asked about, naming api and worker
  // in input order.
  auto got = f_.forwardImages(ctx_, {{"api", "ghcr.io/o/app:1"}, {"db", "postgres:16"}, {"worker", "ghcr.io/o/app:1"}},
                              held_);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].substr(0, 27), "Services \"api\", \"worker\" us");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].service, "api");
  EXPECT_EQ(got[1].service, "worker");
  EXPECT_EQ(got[0].contextSHA256, "sum-of-ghcr.io/o/app:1");
  // Both entries point at the same single archive.
  EXPECT_EQ(got[0].tarGzPath, got[1].tarGzPath);
  EXPECT_TRUE(fs::exists(got[0].tarGzPath));

  std::ostringstream out;
  auto paths = reportForwardedImages(out, got);
  EXPECT_EQ(out.str(),
            "Forwarding:   ghcr.io/o/app:1 for \"api\", \"worker\" \u2014 uploaded once, as-is, not yet scanned for "
            "malware\n");
  // The report folds both entries into one line and returns a single path to upload.
  EXPECT_EQ(paths, std::vector<std::string>{got[0].tarGzPath});
  fs::remove(got[0].tarGzPath);
}

TEST_F(ForwarderTest, HeldImageFromTheRegistryIsNotAskedAbout) {
  registry_ = {"localhost:5000/app"};
  // This is exactly the sum the fake registry will return, so the staged archive is discarded
  // before any question is asked.
  heldSums_ = {"sum-of-localhost:5000/app"};
  auto got = f_.forwardImages(ctx_, {{"web", "localhost:5000/app"}}, held_);
  EXPECT_TRUE(questions_.empty());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].held);
  EXPECT_EQ(got[0].tarGzPath, "");
  std::ostringstream out;
  EXPECT_TRUE(reportForwardedImages(out, got).empty());
  EXPECT_EQ(out.str(),
            "Held:         localhost:5000/app for \"web\" \u2014 the platform already has this image, not uploading it "
            "again\n");
}

TEST_F(ForwarderTest, NoAnswerForwardsNothingAndLeavesNoFiles) {
  registry_ = {"ghcr.io/o/app:1"};
  yes_ = false;
  EXPECT_TRUE(f_.forwardImages(ctx_, {{"web", "ghcr.io/o/app:1"}}, held_).empty());
  EXPECT_EQ(questions_.size(), 1u);
  // One held lookup for the registry-staged image, then the "no". The empty tmp directory shows
  // the staged archive was removed.
  EXPECT_EQ(lookups_, 1);
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// A registry pull needs no engine; only what the registry cannot serve does, and
// that image is then named with the reason, on one line.
TEST_F(ForwarderTest, WithoutAnEngineTheRegistryStillServes) {
  registry_ = {"ghcr.io/o/app:1"};
  engine_ = false;
  auto got = f_.forwardImages(ctx_, {{"web", "ghcr.io/o/app:1"}, {"db", "ghcr.io/o/private:2"}}, held_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].service, "web");
  EXPECT_TRUE(fs::exists(got[0].tarGzPath));
  // app:1 shows 0, then 15 (its length), then done. private:2 fails in the registry, so it shows
  // only 0 and done.
  EXPECT_EQ(statusLines_, (std::vector<std::string>{"Pulling ghcr.io/o/app:1 0", "Pulling ghcr.io/o/app:1 15", "done",
                                                     "Pulling ghcr.io/o/private:2 0", "done"}));
  // private:2 is refused by the registry and the engine is off, so it is named once with both
  // reasons.
  EXPECT_EQ(err_.str(),
            "warning: ghcr.io/o/private:2 is not forwarded: the registry pull failed (pull ghcr.io/o/private:2: "
            "unauthorized), and no container engine answers here — the platform will try to pull it itself\n");
  fs::remove(got[0].tarGzPath);
}

TEST_F(ForwarderTest, RegistryFailureFallsBackToTheLocalCopyWithAPlatformWarning) {
  // Not in registry_, so the pull fails and the fake engine's arm64 copy is used instead, with the
  // platform warning.
  localImage("ghcr.io_o_arm_1", "linux/arm64", "saved image");
  auto got = f_.forwardImages(ctx_, {{"web", "ghcr.io/o/arm:1"}}, held_);
  EXPECT_EQ(err_.str(),
            "warning: tess could not pull every platform of ghcr.io/o/arm:1 from its registry.\n"
            "The copy on this machine is for linux/arm64, but the build worker runs linux/amd64.\n"
            "A copy for the wrong platform fails the build on its first RUN step.\n");
  ASSERT_EQ(questions_.size(), 1u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].held);
  // Here the sum comes from docker save, and only its 64-character length is checked.
  EXPECT_EQ(got[0].contextSHA256.size(), 64u);
  EXPECT_TRUE(fs::exists(got[0].tarGzPath));
  fs::remove(got[0].tarGzPath);

  // Neither registry nor engine has it: left to the platform, saying why.
  err_.str("");
  // This reference has no local copy under images/, so the docker pull also fails.
  EXPECT_TRUE(f_.forwardImages(ctx_, {{"web", "ghcr.io/o/gone:1"}}, held_).empty());
  EXPECT_EQ(err_.str().rfind("warning: ghcr.io/o/gone:1 is not forwarded: the registry pull failed (pull "
                             "ghcr.io/o/gone:1: unauthorized), and so did docker pull ghcr.io/o/gone:1",
                             0),
            0u)
      << err_.str();
  auto said = err_.str();
  // Exactly one newline: the whole reason, engine text included, is one line.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
}

TEST_F(ForwarderTest, FailedSaveWarnsAndSkips) {
  // A platform file but no save.tar, so inspection finds the image and the save then fails.
  fs::create_directories(dir_ / "images" / "ghcr.io_o_nosave");
  std::ofstream(dir_ / "images" / "ghcr.io_o_nosave" / "platform") << "linux/amd64\n";
  // Both services share one group, so the failure is reported once, naming both.
  EXPECT_TRUE(f_.forwardImages(ctx_, {{"a", "ghcr.io/o/nosave"}, {"b", "ghcr.io/o/nosave"}}, held_).empty());
  EXPECT_EQ(err_.str(),
            "warning: could not forward ghcr.io/o/nosave for \"a\", \"b\": docker save ghcr.io/o/nosave: exit status 1 "
            "(Error response from daemon: reference does not exist)\n");
}

TEST_F(ForwarderTest, ReferenceDockerWouldReadAsAnOptionIsRefusedNamingTheService) {
  // The registry would serve this reference, so the refusal can only come from the reference
  // check.
  registry_.insert("-o.example/x");
  EXPECT_TRUE(f_.forwardImages(ctx_, {{"web", "-o.example/x"}}, held_).empty());
  EXPECT_EQ(err_.str(),
            "warning: could not forward -o.example/x for \"web\": image reference \"-o.example/x\" is not valid: a "
            "reference never starts with \"-\"\n");
  EXPECT_TRUE(questions_.empty());
  // No calls file in the fake docker's directory shows that docker was not run for this reference.
  EXPECT_FALSE(fs::exists(dir_ / "calls"));
}

TEST_F(ForwarderTest, BaseImageSharedByTwoContextsIsAttachedToBoth) {
  registry_ = {"ghcr.io/o/base:1"};
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  std::ofstream(dir_ / "a" / "Dockerfile") << "FROM ghcr.io/o/base:1\nRUN true\n";
  // Context b's "FROM base" resolves through its additional context named "base" to the same
  // registry image, so both contexts join one group.
  std::ofstream(dir_ / "b" / "Dockerfile") << "FROM base\n";
  bundle::Bundle b;
  b.contexts.resize(2);
  b.contexts[0].service = "api";
  b.contexts[0].contextDir = (dir_ / "a").string();
  b.contexts[0].dockerfile = "Dockerfile";
  b.contexts[1].service = "worker";
  b.contexts[1].contextDir = (dir_ / "b").string();
  b.contexts[1].dockerfile = "Dockerfile";
  bundle::AdditionalContext ref;
  ref.name = "base";
  ref.reference = "docker-image://ghcr.io/o/base:1";
  b.contexts[1].additionalContexts = {ref};

  auto paths = f_.forwardBaseImages(ctx_, b, held_);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].substr(0, 41), "Services \"api\", \"worker\" build FROM \"ghcr");
  ASSERT_EQ(paths.size(), 1u);
  // Context a had no additional contexts, so one is added under the reference itself as its name.
  ASSERT_EQ(b.contexts[0].additionalContexts.size(), 1u);
  const auto& a0 = b.contexts[0].additionalContexts[0];
  EXPECT_EQ(a0.name, "ghcr.io/o/base:1");
  EXPECT_EQ(a0.kind, "image");
  EXPECT_EQ(a0.imagePath, paths[0]);
  ASSERT_EQ(b.contexts[1].additionalContexts.size(), 1u);
  const auto& a1 = b.contexts[1].additionalContexts[0];
  EXPECT_EQ(a1.name, "base");
  EXPECT_EQ(a1.kind, "image");
  EXPECT_EQ(a1.sha256, "sum-of-ghcr.io/o/base:1");
  // Updating the existing "base" entry keeps its reference, while kind, sha256 and the path are
  // set.
  EXPECT_EQ(a1.reference, "docker-image://ghcr.io/o/base:1");  // other fields stay

  std::ostringstream out;
  reportForwardedBases(out, b);
  // One line per attached entry, named as it is in that context.
  EXPECT_EQ(out.str(),
            "Forwarding:   ghcr.io/o/base:1 for \"api\"'s build \u2014 uploaded once, as-is\n"
            "Forwarding:   base for \"worker\"'s build \u2014 uploaded once, as-is\n");
  fs::remove(paths[0]);
}

TEST(AttachBaseImage, NewContextsKeepNameOrder) {
  bundle::Context c;
  bundle::AdditionalContext m;
  m.name = "m";
  c.additionalContexts = {m};
  // Two new names on either side of "m": each insert re-sorts the list, giving a.io/x, m, z.io/x.
  attachBaseImage(c, "z.io/x", "h1", "", true);
  attachBaseImage(c, "a.io/x", "h2", "/p", false);
  ASSERT_EQ(c.additionalContexts.size(), 3u);
  EXPECT_EQ(c.additionalContexts[0].name, "a.io/x");
  EXPECT_EQ(c.additionalContexts[1].name, "m");
  EXPECT_EQ(c.additionalContexts[2].name, "z.io/x");
  EXPECT_TRUE(c.additionalContexts[2].held);
  EXPECT_EQ(c.additionalContexts[0].imagePath, "/p");
}

}  // namespace
}  // namespace tess::forward
