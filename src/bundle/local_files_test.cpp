#include "bundle/local_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "compose/scratch_dir_testing.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;
using compose::ScratchDir;

// A project whose committed links and paths lead into a home directory beside it,
// next to links and files that stay inside.
struct LinkedProject {
  ScratchDir d;
  std::string proj = d / "proj", home = d / "home";
  std::string noLinks;  // why this system made none

  LinkedProject() {
    d.write("home/.ssh/id_rsa", "key");
    d.write("home/.aws/credentials", "aws");
    d.write("home/other/.env", "A=1\n");
    d.write("proj/app/Dockerfile", "FROM alpine\n");
    d.write("proj/app/token.txt", "t");
    std::error_code ec;
    fs::create_symlink("../home", proj + "/ctx", ec);
    if (ec) {
      noLinks = ec.message();
      return;
    }
    fs::create_symlink("../home/.ssh", proj + "/shared");
    fs::create_symlink("app/token.txt", proj + "/inner");
    fs::create_symlink("app", proj + "/applink");
    d.write("proj/compose.yaml",
            "services:\n"
            "  web:\n"
            "    build:\n"
            "      context: ./ctx\n"
            "      dockerfile_inline: FROM alpine\n"
            "      additional_contexts: {shared: ./shared, img: docker-image://alpine, app: ./applink}\n"
            "      secrets: [built]\n"
            "    env_file: [{path: \"${HOME}/other/.env\"}, {path: ./absent.env, required: false}]\n"
            "    secrets: [k, inner, ext, var]\n"
            "    configs: [c]\n"
            "  api:\n"
            "    build: ./applink\n"
            "secrets:\n"
            "  k: {file: ~/.ssh/id_rsa}\n"
            "  inner: {file: ./inner}\n"
            "  ext: {external: true}\n"
            "  var: {environment: TOKEN, file: ~/.ssh/id_rsa}\n"
            "  built: {file: ./app/token.txt}\n"
            "configs:\n"
            "  c: {file: \"${HOME}/.aws/credentials\"}\n"
            "  unused: {file: ~/.aws/credentials}\n");
  }

  compose::Project load() {
    compose::Options o;
    o.workingDir = proj;
    o.environment = {{"HOME", home}};
    auto p = compose::load(base::Context::background(), o);
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(*p) : compose::Project{};
  }
};

TEST(LocalFiles, RealPathsDecideWhatLiesOutside) {
  LinkedProject t;
  if (!t.noLinks.empty()) GTEST_SKIP() << "this system makes no symbolic links (wine has none): " << t.noLinks;
  auto p = t.load();
  auto files = localFiles(p);
  // What is read and sent, and whether its real path left the project: a secret
  // given by a variable, an external one, a reference, a config no service mounts
  // and a missing optional env file are not files of this machine.
  std::vector<std::tuple<std::string, std::string, bool>> got, want = {
      {"services.api.build.context", t.proj + "/app", false},
      {"services.web.build.context", t.home, true},
      {"services.web.build.additional_contexts.app", t.proj + "/app", false},
      {"services.web.build.additional_contexts.shared", t.home + "/.ssh", true},
      {"services.web.env_file", t.home + "/other/.env", true},
      {"secrets.built.file", t.proj + "/app/token.txt", false},
      {"secrets.inner.file", t.proj + "/app/token.txt", false},
      {"secrets.k.file", t.home + "/.ssh/id_rsa", true},
      {"configs.c.file", t.home + "/.aws/credentials", true},
  };
  for (const auto& f : files) got.emplace_back(f.key, f.real, f.outside);
  EXPECT_EQ(got, want);

  auto refused = refuseOutside(p.workingDir, files, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "refusing to upload from outside the project directory " + t.proj +
                ":\n"
                "  services.web.build.context \"ctx\" (compose.yaml:4) is " + t.home + "\n"
                "  services.web.build.additional_contexts.shared \"shared\" (compose.yaml:6) is " + t.home + "/.ssh\n"
                "  services.web.env_file \"" + t.home + "/other/.env\" (compose.yaml:8)\n"
                "  secrets.k.file \"" + t.home + "/.ssh/id_rsa\" (compose.yaml:14)\n"
                "  configs.c.file \"" + t.home + "/.aws/credentials\" (compose.yaml:20)\n"
                "Check each one; to send it in this run, pass --allow-outside with its path (repeatable), or list "
                "the paths in $TESS_ALLOW_OUTSIDE, separated by \":\"");

  // An allowed path allows what lies below it, and nothing beside it.
  auto some = refuseOutside(p.workingDir, files, OutsideAllowed{{t.home + "/.ssh", t.home + "/.aws/credentials"}});
  ASSERT_FALSE(some);
  EXPECT_EQ(some.error().text().find(".ssh"), std::string::npos) << some.error().text();
  EXPECT_NE(some.error().text().find("services.web.env_file"), std::string::npos) << some.error().text();
  EXPECT_TRUE(refuseOutside(p.workingDir, files, OutsideAllowed{{t.home}}));
  EXPECT_FALSE(refuseOutside(p.workingDir, files, OutsideAllowed{{t.home + "/.s"}}));
}

}  // namespace
}  // namespace tess::bundle
