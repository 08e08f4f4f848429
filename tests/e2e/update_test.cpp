// Self-update as a user meets it: a copy of the built binary in its own directory,
// replaced by builds that the local platform publishes from a releases directory and
// signs with the test key this build trusts (tests/keys/).
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "admin_api.h"
#include "durability_trace.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

std::string hostPlatform() {
  struct utsname u;
  uname(&u);
  std::string m = u.machine;
  return "linux-" + (m == "x86_64" ? std::string("amd64") : m == "aarch64" ? std::string("arm64") : m);
}

// The platform an executable was built for, from its ELF header's machine field.
std::string platformOf(const fs::path& exe) {
  std::ifstream f(exe, std::ios::binary);
  unsigned char head[20] = {};
  f.read(reinterpret_cast<char*>(head), sizeof head);
  int machine = head[18] | head[19] << 8;
  return machine == 62 ? "linux-amd64" : machine == 183 ? "linux-arm64" : "linux-machine-" + std::to_string(machine);
}

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// What changes when a file is written or replaced; compared instead of the content,
// which for the sanitized binary is over a hundred megabytes.
std::tuple<ino_t, off_t, long, long> identity(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return {st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// A published build: a script that says which build it is, so that running the
// installed file proves what was installed, and that writes completions and a manual
// page that say so too.
std::string build(const std::string& name) {
  return "#!/bin/sh\ncase \"$1\" in\n"
         "  completion) echo \"# $2 completion of " + name + "\" ;;\n"
         "  manpages) echo " + name + " >\"$2/tess.1\" ;;\n"
         "  *) echo " + name + " ;;\n"
         "esac\n";
}

class Update : public ::testing::Test {
protected:
  void SetUp() override {
    if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built";
    releases = box.work / "releases";
    fs::create_directories(releases);
  }

  void publish(const std::string& channel, const std::string& version, std::string platform = "") {
    if (platform.empty()) platform = hostPlatform();
    writeFile(releases / channel / "version", version + "\n");
    writeFile(releases / channel / ("tess-" + platform), build(channel + "-" + version), fs::perms(0755));
  }

  // A copy of a tess binary in a directory of its own.
  fs::path install(const std::string& dir, const std::string& from = TESS_BIN) {
    fs::path p = box.work / dir / "tess";
    fs::create_directories(p.parent_path());
    fs::copy_file(from, p, fs::copy_options::overwrite_existing);
    fs::permissions(p, fs::perms(0755));
    return p;
  }

  std::vector<std::string> filesBeside(const fs::path& exe) const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(exe.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The releases, signed with `key` (a file under tests/keys/; empty: unsigned).
  LocalPlatform& platform(const std::string& key = "release_test_private.pem") {
    if (!lp) {
      std::vector<std::string> args{"--releases", releases.string()};
      if (!key.empty()) args.insert(args.end(), {"--release-key", std::string(TESS_SOURCE_DIR) + "/tests/keys/" + key});
      lp = std::make_unique<LocalPlatform>(args);
    }
    return *lp;
  }

  Sandbox box;
  fs::path releases;
  std::unique_ptr<LocalPlatform> lp;
};

// The install script the not-writable message points to: the channel's archive for
// this machine, checked against the manifest, under --prefix, with its completions
// and manual pages, and a word on what the shell still needs.
TEST_F(Update, TheInstallScriptInstallsTheChannelsCheckedBuild) {
  publish("stable", "0.1.81");
  publish("dev", "0.1.82-snapshot-abc");
  auto install = [&](const std::string& args, std::map<std::string, std::string> env = {}) {
    return box.run("/bin/sh", {"-c", "curl -fsSL " + platform().url() + "/install.sh | sh -s -- " + args},
                   {.env = env});
  };
  fs::path stable = box.work / "stable";
  auto installed = install("--prefix " + stable.string());
  ASSERT_EQ(installed.exitCode, 0) << installed.all();
  EXPECT_EQ(box.run((stable / "bin/tess").string(), {}).out, "stable-0.1.81\n");
  EXPECT_TRUE(has(installed.out, "Installed stable-0.1.81 at " + (stable / "bin/tess").string())) << installed.out;
  for (auto [file, text] : std::vector<std::pair<std::string, std::string>>{
           {"share/bash-completion/completions/tess", "# bash completion of stable-0.1.81\n"},
           {"share/zsh/site-functions/_tess", "# zsh completion of stable-0.1.81\n"},
           {"share/fish/vendor_completions.d/tess.fish", "# fish completion of stable-0.1.81\n"},
           {"share/man/man1/tess.1", "stable-0.1.81\n"}})
    EXPECT_EQ(readFile(stable / file), text) << file;
  // A folder off the PATH, and one zsh does not search, are named with the line to add.
  EXPECT_TRUE(has(installed.out, stable.string() + "/bin is not on your PATH")) << installed.out;
  EXPECT_TRUE(has(installed.out, "  export PATH=\"" + stable.string() + "/bin:$PATH\"\n")) << installed.out;
  if (box.run("/bin/sh", {"-c", "command -v zsh"}).exitCode == 0) {
    EXPECT_TRUE(has(installed.out, "  fpath=(" + stable.string() + "/share/zsh/site-functions $fpath)\n"))
        << installed.out;
  }

  writeFile(releases / "dev" / "bad-checksum", "");
  auto lied = install("--channel dev --prefix " + (box.work / "dev").string());
  EXPECT_NE(lied.exitCode, 0);
  EXPECT_TRUE(lied.err.contains("nothing installed")) << lied.all();
  EXPECT_FALSE(fs::exists(box.work / "dev/bin/tess"));

  // Options it cannot use end it before anything is fetched.
  struct Refused {
    std::string args, message;
  };
  for (const Refused& r : std::vector<Refused>{
           {"--channel nightly", "install.sh: unknown channel \"nightly\": tess is published on stable and dev\n"},
           {"--prefix", "install.sh: --prefix needs a value (use --prefix DIR, --channel stable|dev)\n"},
           {"--prefix --channel dev", "install.sh: --prefix needs a value (use --prefix DIR, --channel stable|dev)\n"},
           {"--prefix=", "install.sh: --prefix needs a value (use --prefix DIR, --channel stable|dev)\n"},
           {"--channel", "install.sh: --channel needs a value (use --prefix DIR, --channel stable|dev)\n"},
       }) {
    auto o = install(r.args);
    EXPECT_EQ(o.exitCode, 2) << r.args;
    EXPECT_EQ(o.err, r.message) << r.args;
  }
  EXPECT_FALSE(fs::exists(box.home / ".local")) << "installed after a refused option";

  // ~ after "=" is the home folder; on the PATH, and in the folders zsh is told of:
  // nothing to add.
  box.write("zdot/.zshrc", "fpath=(" + (box.home / ".local/share/zsh/site-functions").string() + " $fpath)\n");
  auto quiet = install("--prefix=~/.local", {{"PATH", (box.home / ".local/bin").string() + ":/usr/bin:/bin"},
                                             {"ZDOTDIR", (box.work / "zdot").string()}});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.all();
  EXPECT_EQ(readFile(box.home / ".local/share/zsh/site-functions/_tess"), "# zsh completion of stable-0.1.81\n");
  EXPECT_FALSE(has(quiet.out, "PATH")) << quiet.out;
  EXPECT_FALSE(has(quiet.out, "fpath")) << quiet.out;
}

// install.sh takes the archive for the machine `uname -m` names, in the spellings
// Linux and the BSDs use, and says so when there is none.
TEST_F(Update, TheInstallScriptPicksTheArchiveForTheMachine) {
  fs::path bin = box.home / "fake-uname";
  writeFile(bin / "uname", "#!/bin/sh\ncase \"$1\" in -s) echo Linux ;; -m) echo \"$FAKE_MACHINE\" ;; *) exit 2 ;; esac\n",
            fs::perms(0755));
  struct Case {
    std::string machine;
    bool arm64Published;
    std::string installed;  // the build installed, or the error when empty
    std::string err;
  } cases[] = {
      {"x86_64", true, "amd64", ""},
      {"amd64", true, "amd64", ""},
      {"aarch64", true, "arm64", ""},
      {"arm64", true, "arm64", ""},
      {"aarch64", false, "", "install.sh: the stable channel has no tess for linux/arm64\n"},
      {"riscv64", true, "", "install.sh: no tess for riscv64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine + (c.arm64Published ? "" : " without an arm64 build"));
    fs::remove_all(releases);
    writeFile(releases / "stable" / "version", "0.1.81\n");
    writeFile(releases / "stable" / "tess-linux-amd64", build("amd64"), fs::perms(0755));
    if (c.arm64Published) writeFile(releases / "stable" / "tess-linux-arm64", build("arm64"), fs::perms(0755));
    fs::path prefix = box.work / ("on-" + c.machine);
    fs::remove_all(prefix);
    auto o = box.run("/bin/sh", {"-c", "curl -fsSL " + platform().url() + "/install.sh | sh -s -- --prefix " +
                                           prefix.string()},
                     {.env = {{"PATH", bin.string() + ":" + box.env["PATH"]}, {"FAKE_MACHINE", c.machine}}});
    if (c.installed.empty()) {
      EXPECT_NE(o.exitCode, 0);
      EXPECT_EQ(o.err, c.err);
      EXPECT_FALSE(fs::exists(prefix / "bin/tess"));
      continue;
    }
    ASSERT_EQ(o.exitCode, 0) << o.all();
    EXPECT_EQ(readFile(prefix / "bin/tess"), build(c.installed));
  }
}

// With builds for both machines published, the tess under test (under qemu-user for
// the arm64 one) installs the build for the machine it was built for.
TEST_F(Update, TakesTheBuildForTheMachineItWasBuiltFor) {
  writeFile(releases / "stable" / "version", "0.1.81\n");
  for (const char* platform : {"linux-amd64", "linux-arm64"})
    writeFile(releases / "stable" / ("tess-" + std::string(platform)), build(platform), fs::perms(0755));
  fs::path exe = install("bin");
  auto o = box.run(exe.string(), {"update", "--channel", "stable", "--endpoint", platform().url()},
                   {.asTessUnderTest = true});
  ASSERT_EQ(o.exitCode, 0) << o.all();
  std::string own = platformOf(tessBinary());
  EXPECT_EQ(readFile(exe), build(own));
  auto downloads = platformRequests(platform());
  std::string archive = "/install/stable/tess_0.1.81_" + own.replace(own.find('-'), 1, "_") + ".tar.gz";
  EXPECT_TRUE(has(downloads.dump(), "\"" + archive + "\"")) << downloads.dump();
}

TEST_F(Update, ReplacesTheBinaryWithThePublishedBuild) {
  publish("stable", "0.1.81");
  publish("dev", "0.1.82-snapshot-abc");
  // An unreleased build names its channel, in any case and with -U too; the copy is
  // run through a link, and the file it points to is the one replaced.
  const std::vector<std::vector<std::string>> invocations = {
      {"update", "--channel", "stable"},
      {"-U", "--channel", "STABLE"},
      {"update", "--channel", " Stable "},
  };
  for (size_t i = 0; i < invocations.size(); ++i) {
    SCOPED_TRACE(i);
    fs::path exe = install("bin" + std::to_string(i));
    fs::path link = box.work / ("link" + std::to_string(i));
    fs::create_symlink(exe, link);
    std::vector<std::string> args = invocations[i];
    args.insert(args.end(), {"--endpoint", platform().url()});
    auto o = box.run(link.string(), args);
    ASSERT_EQ(o.exitCode, 0) << o.all();
    EXPECT_EQ(o.out, "Updating tess dev → 0.1.81 from " + platform().url() + " (stable channel)\nInstalled tess 0.1.81 to " +
                         exe.string() + "\n");
    EXPECT_EQ(readFile(exe), build("stable-0.1.81"));
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
    EXPECT_EQ(filesBeside(exe), std::vector<std::string>{"tess"});  // the old one is gone
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(box.run(link.string(), {}).out, "stable-0.1.81\n");
  }
}

TEST_F(Update, TheNewBinaryIsSyncedBeforeItsRenameAndItsFolderAfter) {
  publish("stable", "0.1.81");
  fs::path exe = install("durable");
  auto t = traceDurability(box, exe.string(), {"update", "--channel", "stable", "--endpoint", platform().url()});
  ASSERT_EQ(t.outcome.exitCode, 0) << t.outcome.all();
  EXPECT_EQ(readFile(exe), build("stable-0.1.81"));
  EXPECT_EQ(durablyReplaced(t.calls, exe), "") << testing::PrintToString(t.calls);
}

TEST_F(Update, ASnapshotFollowsDevUntilAReleaseOvertakesIt) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> published;
    std::string want;
    std::string installed;
  };
  const Case cases[] = {
      {"newer snapshot", {{"stable", "0.1.79"}, {"dev", "0.1.81-snapshot-abc"}},
       "Updating tess 0.1.80-snapshot-6503187 → 0.1.81-snapshot-abc from @ (dev channel)\n", "dev-0.1.81-snapshot-abc"},
      {"release overtakes it", {{"stable", "0.1.80"}, {"dev", "0.1.80-snapshot-6503187"}},
       "Leaving the dev channel: tess follows stable from here.\n"
       "Updating tess 0.1.80-snapshot-6503187 → 0.1.80 from @ (stable channel)\n",
       "stable-0.1.80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(releases);
    for (auto& [channel, version] : c.published) publish(channel, version);
    fs::path exe = install("snapshot", TESS_SNAPSHOT_BIN);
    auto o = box.run(exe.string(), {"update", "--endpoint", platform().url()});
    ASSERT_EQ(o.exitCode, 0) << o.all();
    std::string want = c.want;
    want.replace(want.find('@'), 1, platform().url());
    EXPECT_EQ(o.out, want + "Installed tess " + c.installed.substr(c.installed.find('-') + 1) + " to " +
                         exe.string() + "\n");
    EXPECT_EQ(readFile(exe), build(c.installed));
  }
}

TEST_F(Update, ASnapshotKeepsItsChannelAndBuildWhenTheDevManifestCannotBeRead) {
  // Stable is older than the snapshot: leaving for it would also roll back.
  for (bool devPublished : {true, false}) {
    SCOPED_TRACE(devPublished ? "dev manifest answered 503 once" : "no dev manifest");
    fs::remove_all(releases);
    publish("stable", "0.1.79");
    if (devPublished) {
      publish("dev", "0.1.81-snapshot-abc");
      ASSERT_EQ(platformRequest(platform(), "POST", "/_admin/faults",
                                R"({"kind": "answer", "method": "GET", "path": "/install/dev.json", "status": 503,
                                    "body": "{\"error\": \"releases are being published\"}"})")
                    .status,
                204);
    }
    fs::path exe = install("snapshot", TESS_SNAPSHOT_BIN);
    auto original = identity(exe);
    auto o = box.run(exe.string(), {"update", "--endpoint", platform().url()});
    EXPECT_EQ(o.exitCode, 1) << o.all();
    EXPECT_EQ(o.out, "");
    EXPECT_THAT(o.err, ::testing::EndsWith("\ntess 0.1.80-snapshot-6503187 is left as it is; pass --channel stable "
                                           "to follow the stable channel instead\n"));
    EXPECT_EQ(identity(exe), original);
  }
}

TEST_F(Update, RefusalsLeaveTheBinaryUntouched) {
  publish("stable", "0.1.81", "windows-amd64");
  publish("dev", "0.1.82-snapshot-abc");
  writeFile(releases / "dev" / "bad-checksum", "");
  std::string url = platform().url();
  std::string plat = hostPlatform();
  plat[plat.find('-')] = '/';
  struct Case {
    std::vector<std::string> args;
    std::string err;  // whole, or its start when it ends in "..."
  };
  const Case cases[] = {
      {{"update", "--endpoint", url},
       "tess: this is an unreleased local build (version \"dev\"), so it follows no channel\n"
       "name the one to replace it from:\n    tess update --channel stable\n"},
      // Refused before any request: nothing listens at this endpoint.
      {{"update", "--channel", "beta", "--endpoint", "http://127.0.0.1:1"},
       "tess: \"beta\" is not a channel; tess publishes stable and dev\n"},
      {{"update", "--channel", "stable", "--endpoint", url},
       "tess: the stable channel publishes no tess 0.1.81 build for " + plat + "\n"},
      {{"-U", "--channel", "dev", "--endpoint", url},
       "tess: checksum mismatch on tess_0.1.82-snapshot-abc_" + hostPlatform().replace(5, 1, "_") +
           ".tar.gz: the manifest says ..."},
  };
  fs::path exe = install("bin");
  auto original = identity(exe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    auto o = box.run(exe.string(), c.args);
    EXPECT_EQ(o.exitCode, 1);
    if (c.err.ends_with("...")) {
      EXPECT_THAT(o.err, ::testing::StartsWith(c.err.substr(0, c.err.size() - 3)));
      EXPECT_THAT(o.err, ::testing::EndsWith(" — nothing was replaced\n"));
    } else {
      EXPECT_EQ(o.err, c.err);
    }
    EXPECT_EQ(o.out.find("Installed"), std::string::npos);
    EXPECT_EQ(filesBeside(exe), std::vector<std::string>{"tess"});
  }
  EXPECT_EQ(identity(exe), original);
}

// Putting the staged binary in place fails, as a failing disk makes it fail (EIO), or
// by an exception that nothing in tess expects: the old binary stays, nothing is left
// beside it, and the exception ends the command as an internal error, after the
// unwinding removed the staged file, rather than as SIGABRT.
TEST_F(Update, AFailedInstallLeavesTheOldBinaryAndNothingBesideIt) {
  if (tessIsStatic()) GTEST_SKIP() << "the fault is preloaded (LD_PRELOAD), which a static executable never loads";
  publish("stable", "0.1.81");
  fs::path exe = install("bin");
  auto original = identity(exe);
  struct Case {
    std::string mode;
    std::string errStart, errEnd;
  } cases[] = {
      {"", "tess: installing the new binary: rename " + exe.parent_path().string() + "/.tess-update-",
       ": input/output error\n"},
      {"throw", "tess: internal error: planted by the rename fault \u2014 this is a fault in tess; please report it\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    RunOptions opts;
    // The preloaded library comes before the sanitizer runtime; that is intended here.
    std::string asan = box.env.count("ASAN_OPTIONS") ? box.env["ASAN_OPTIONS"] + ":" : "";
    opts.env = {{"LD_PRELOAD", RENAME_FAULT_LIB},
                {"RENAME_FAULT", c.mode},
                {"ASAN_OPTIONS", asan + "verify_asan_link_order=0"}};
    auto o = box.run(exe.string(), {"update", "--channel", "stable", "--endpoint", platform().url()}, opts);
    EXPECT_EQ(o.exitCode, 1) << o.all();
    EXPECT_THAT(o.err, ::testing::StartsWith(c.errStart));
    EXPECT_THAT(o.err, ::testing::EndsWith(c.errEnd));
    EXPECT_EQ(identity(exe), original);
    EXPECT_EQ(filesBeside(exe), std::vector<std::string>{"tess"});
    EXPECT_EQ(box.run(exe.string(), {"version"}).exitCode, 0);
  }
}

// A repository's .tess.yml points tess at a server of its own: updates still come
// from the built-in origin (here unreachable through a proxy that refuses), and the
// repository's server is never asked.
TEST_F(Update, AProjectFileCannotChooseWhereUpdatesComeFrom) {
  publish("stable", "9.9.9");
  box.write("repo/.tess.yml", "endpoint: " + platform().url() + "\n");
  fs::path exe = install("bin");
  auto original = identity(exe);
  RunOptions opts{.cwd = box.work / "repo",
                  .env = {{"https_proxy", "http://127.0.0.1:1"}, {"HTTPS_PROXY", "http://127.0.0.1:1"}},
                  .unsetEnv = {"no_proxy", "NO_PROXY", "TESS_ENDPOINT"}};
  auto o = box.run(exe.string(), {"update", "--channel", "stable"}, opts);
  EXPECT_EQ(o.exitCode, 1) << o.all();
  EXPECT_THAT(o.err, ::testing::StartsWith("tess: asking https://api.tessary.com what is on the stable channel: "));
  EXPECT_EQ(platformRequests(platform()).size(), 0u) << platformRequests(platform()).dump();
  EXPECT_EQ(identity(exe), original);
}

// A server that publishes builds without the release key's signature, or with
// another key's, ships nothing, whatever its checksums say.
TEST_F(Update, UnsignedAndWronglySignedManifestsAreRefusedNamingTheOrigin) {
  publish("stable", "0.1.81");
  struct Case {
    std::string key;
    std::string err;  // @ for the origin
  } cases[] = {
      {"", "tess: @ publishes the stable manifest without a signature (@/install/stable.json.sig answers 404 Not "
           "Found) \u2014 tess installs only builds whose manifest is signed with its release key\n"},
      {"stranger_private.pem", "tess: the stable manifest from @ is not signed with tess's release key (the "
                               "signature does not match) \u2014 it is refused, whoever sent it\n"},
  };
  fs::path exe = install("bin");
  auto original = identity(exe);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.empty() ? "unsigned" : c.key);
    lp.reset();
    std::string url = platform(c.key).url();
    auto o = box.run(exe.string(), {"update", "--channel", "stable", "--endpoint", url});
    EXPECT_EQ(o.exitCode, 1);
    std::string want = c.err;
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, url);
    EXPECT_EQ(o.err, want);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(identity(exe), original);
    EXPECT_EQ(filesBeside(exe), std::vector<std::string>{"tess"});
  }
}

TEST_F(Update, AnUnwritableInstallDirectoryIsReportedWithTheManualCommand) {
  publish("stable", "0.1.81");
  fs::path exe = install("readonly/bin");
  auto original = identity(exe);
  std::string binary = exe.string();
  std::vector<std::string> args = {"update", "--channel", "stable", "--endpoint", platform().url()};
  if (geteuid() == 0) {
    // Root writes anywhere, so the update runs as nobody, which may read and run
    // everything here but write none of it.
    struct passwd* nobody = getpwnam("nobody");
    if (access("/usr/bin/setpriv", X_OK) != 0 || !nobody)
      GTEST_SKIP() << "no setpriv or no user nobody to run as an unprivileged user";
    for (fs::path p = exe.parent_path(); p != box.work.parent_path().parent_path(); p = p.parent_path())
      fs::permissions(p, fs::perms(0755));
    args.insert(args.begin(), {"--reuid=" + std::to_string(nobody->pw_uid),
                               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", binary});
    binary = "/usr/bin/setpriv";
  } else {
    fs::permissions(exe.parent_path(), fs::perms(0555));
  }
  auto o = box.run(binary, args);
  fs::permissions(exe.parent_path(), fs::perms(0755));
  EXPECT_EQ(o.exitCode, 1) << o.all();
  EXPECT_EQ(o.err, "tess: " + exe.string() +
                       " is not writable by this user, so tess cannot replace itself\n"
                       "install the new version by hand instead:\n"
                       "    curl -fsSL " + platform().url() + "/install.sh | sh\n");
  EXPECT_EQ(identity(exe), original);
  EXPECT_EQ(filesBeside(exe), std::vector<std::string>{"tess"});
}

}  // namespace
}  // namespace tess::e2e
