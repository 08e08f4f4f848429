/*
 * Tests how secret and config values are resolved and then collected from a loaded compose
 * project. Direct calls to resolveSecretValue and configContent use declarations built as
 * in-memory mappings. The project tests write a compose.yaml into a scratch folder, load it with a
 * chosen environment, and check what mountSecrets, mountedConfigNames and inlineConfigs produce.
 * One of them also edits the loaded project to reach an error.
 */
#include "bundle/secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bundle/configs.h"
#include "compose/scratch_dir_testing.h"

namespace tess::bundle {
namespace {

using compose::Node;

// Builds a mapping with string values only; an empty list gives a declaration with neither key.
Node decl(std::initializer_list<std::pair<std::string, std::string>> kv) {
  Node n = Node::mapping();
  for (const auto& [k, v] : kv) n.set(k, Node::string(v));
  return n;
}

TEST(SecretValues, SourcesInOrder) {
  compose::ScratchDir d;
  d.write("from-file", "file bytes\n");
  Environment env = {{"SET", "env bytes"}, {"EMPTY", ""}};
  // A secret prefers its variable; a config prefers its file.
  EXPECT_EQ(*resolveSecretValue("s", d.path(), decl({{"environment", "SET"}, {"file", "from-file"}}), env),
            "env bytes");
  EXPECT_EQ(*configContent("c", d.path(), decl({{"environment", "SET"}, {"file", "from-file"}}), env), "file bytes\n");
  // A path that already includes the scratch folder reads the same bytes as the relative one.
  EXPECT_EQ(*resolveSecretValue("s", d.path(), decl({{"file", d / "from-file"}}), env), "file bytes\n");
  EXPECT_EQ(*configContent("c", d.path(), decl({{"environment", "EMPTY"}}), env), "");  // set, though empty

  // Each result is computed as the array is built. The loop checks only the start of each message.
  struct Case {
    base::Result<std::string> got;
    std::string want;
  } cases[] = {
      {resolveSecretValue("s", d.path(), decl({{"environment", "UNSET"}}), env),
       "secret \"s\": environment variable \"UNSET\" is not set"},
      {resolveSecretValue("s", d.path(), decl({{"file", "nope"}}), env), "secret \"s\": "},
      {resolveSecretValue("s", d.path(), decl({}), env),
       "secret \"s\": declared with neither environment: nor file: — tess cannot resolve its value locally"},
      {configContent("c", d.path(), decl({{"environment", "UNSET"}}), env),
       "config \"c\": environment variable \"UNSET\" is not set"},
      {configContent("c", d.path(), decl({{"file", "nope"}}), env), "config \"c\": "},
      {configContent("c", d.path(), decl({}), env),
       "config \"c\": declared with neither content:, file: nor environment: — tess has no bytes to send"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    // Uses StartsWith because, for a missing file, the message continues after "secret \"s\": "
    // with the read error.
    EXPECT_THAT(c.got.error().text(), ::testing::StartsWith(c.want));
  }
}

TEST(MountSecrets, ExternalNeedsNothingAndMissingSourcesFail) {
  compose::ScratchDir d;
  d.write("compose.yaml",
          "services:\n"
          "  a: {image: x, secrets: [ext, shared]}\n"
          "  b: {image: x, secrets: [shared]}\n"
          "secrets:\n"
          "  ext: {external: true}\n"
          "  shared: {environment: SHARED}\n");
  auto p = d.load({{"SHARED", "v"}});
  ASSERT_TRUE(p) << p.error().text();
  auto got = mountSecrets(*p);
  ASSERT_TRUE(got) << got.error().text();
  // Two entries: service a's "ext" is external and skipped, which leaves "shared" once for a and
  // once for b.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].service, "a");
  EXPECT_EQ((*got)[1].service, "b");
  EXPECT_EQ((*got)[1].value, "v");

  // Replacing b's first entry with an empty mapping leaves it without a source, which sources
  // reports under b's name before any lookup is made.
  p->service("b")->find("secrets")->items[0] = Node::mapping();
  auto bad = mountSecrets(*p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "service \"b\": secrets entry has no source");
}

TEST(InlineConfigs, MountedConfigsOnly) {
  compose::ScratchDir d;
  d.write("compose.yaml",
          "services:\n"
          "  a: {image: x, configs: [fromfile, fromenv, ext, kept]}\n"
          "configs:\n"
          "  fromfile: {file: conf.txt}\n"
          "  fromenv: {environment: CONF}\n"
          "  ext: {external: true}\n"
          "  kept: {content: as written}\n"
          "  unmounted: {file: other.txt}\n");
  d.write("conf.txt", "from the file\n");
  auto p = d.load({{"CONF", ""}});
  ASSERT_TRUE(p) << p.error().text();
  // Names come back sorted and include external ones, but leave out "unmounted", which no service
  // lists.
  EXPECT_EQ(mountedConfigNames(*p), (std::vector<std::string>{"ext", "fromenv", "fromfile", "kept"}));
  ASSERT_TRUE(inlineConfigs(*p));
  // inlineConfigs turns file and environment sources into content:, with the empty CONF becoming
  // "". It keeps external and content entries as written, and it leaves an unmounted config with
  // its file path joined to the project folder.
  EXPECT_EQ(compose::toYAML(*p->block("configs")),
            "ext:\n"
            "  external: true\n"
            "fromenv:\n"
            "  content: \"\"\n"
            "fromfile:\n"
            "  content: |\n"
            "    from the file\n"
            "kept:\n"
            "  content: as written\n"
            "unmounted:\n"
            "  file: " + d.path() + "/other.txt\n");
}

}  // namespace
}  // namespace tess::bundle
