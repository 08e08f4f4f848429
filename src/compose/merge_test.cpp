/*
 * Checks the merge rules end to end. Each service snippet is read, schema-checked and normalised
 * as a file would be. It is then laid over another with mergeFiles or mergeService, and the result
 * is compared as YAML text. The cases take one rule each, including !reset and !override on single
 * keys and on whole services.
 */
#include "compose/merge.h"

#include <gtest/gtest.h>

#include "compose/normalize.h"
#include "compose/project.h"
#include "compose/schema.h"
#include "compose/yaml_reader.h"

namespace tess::compose {
namespace {

// Wraps the service body under services.s so it parses as a whole file, and expects reading, the
// schema check and normalisation each to succeed, so merges see long forms.
Node prepared(const std::string& service) {
  auto n = readYAML("services:\n  s:\n" + service, "f.yaml");
  EXPECT_TRUE(n) << n.error().text();
  std::vector<std::string> warnings;
  EXPECT_TRUE(checkSchema(*n, warnings));
  EXPECT_TRUE(normalizeFile(*n));
  return *n;
}

// Each case lays `over` on `base` (both the body of service s) and compares one key.
TEST(Merge, OverrideRules) {
  // want is the YAML of key after the merge, with keys listed alphabetically. In the ports case
  // the later "80:80" merges into the first base item. The later "53:53" differs from "53:53/udp"
  // only in protocol, so it is appended as a third item.
  struct Case {
    const char* name;
    const char* base;
    const char* over;
    const char* key;
    const char* want;
  } cases[] = {
      {"scalars are replaced", "    image: a\n", "    image: b\n", "image", "b\n"},
      {"command is replaced", "    command: [a, b]\n", "    command: c\n", "command", "- c\n"},
      {"environment merges by name", "    environment: [A=1, B=2]\n", "    environment: {B: 3, C: 4}\n",
       "environment", "A: \"1\"\nB: \"3\"\nC: \"4\"\n"},
      {"build merges recursively", "    build: {context: ., args: {A: 1}}\n", "    build: {args: [B=2]}\n", "build",
       "args:\n  A: \"1\"\n  B: \"2\"\ncontext: .\n"},
      {"build keeps the context and Dockerfile an earlier file set",
       "    build: {context: ./app, dockerfile: Dockerfile.prod}\n", "    build: {target: dev}\n", "build",
       "context: ./app\ndockerfile: Dockerfile.prod\ntarget: dev\n"},
      {"a host given again in a later file takes the later addresses", "    extra_hosts: [\"h:10.0.0.1\", \"h=::1\"]\n",
       "    extra_hosts: {h: 10.0.0.2}\n", "extra_hosts", "h: \"10.0.0.2\"\n"},
      {"healthcheck test is replaced, the rest merges", "    healthcheck: {test: [CMD, a, b], interval: 5s}\n",
       "    healthcheck: {test: c}\n", "healthcheck", "interval: 5s\ntest:\n  - CMD-SHELL\n  - c\n"},
      {"volumes are unique by target", "    volumes: [\"a:/data\", \"b:/b\"]\n", "    volumes: [\"c:/data:ro\"]\n",
       "volumes",
       "- read_only: true\n  source: c\n  target: /data\n  type: volume\n- source: b\n  target: /b\n  type: volume\n"},
      {"secrets are unique by target", "    secrets: [a, {source: b, target: /run/secrets/x}]\n",
       "    secrets: [{source: a, mode: 0400}, {source: c, target: x}]\n", "secrets",
       "- mode: 0400\n  source: a\n- source: c\n  target: x\n"},
      {"configs are unique by target", "    configs: [a]\n", "    configs: [{source: b, target: /a}]\n", "configs",
       "- source: b\n  target: /a\n"},
      {"ports are unique by host, target, published and protocol", "    ports: [\"80:80\", \"53:53/udp\"]\n",
       "    ports: [\"80:80\", \"53:53\"]\n", "ports",
       "- mode: ingress\n  protocol: tcp\n  published: \"80\"\n  target: 80\n"
       "- mode: ingress\n  protocol: udp\n  published: \"53\"\n  target: 53\n"
       "- mode: ingress\n  protocol: tcp\n  published: \"53\"\n  target: 53\n"},
      {"other lists are appended", "    dns: 1.1.1.1\n    cap_add: [A]\n", "    dns: [8.8.8.8]\n", "dns",
       "- \"1.1.1.1\"\n- \"8.8.8.8\"\n"},
      {"env files are appended", "    env_file: a.env\n", "    env_file: [b.env]\n", "env_file",
       "- path: a.env\n  required: true\n- path: b.env\n  required: true\n"},
      {"depends_on merges by service", "    depends_on: [db]\n", "    depends_on: {db: {condition: service_healthy}}\n",
       "depends_on", "db:\n  condition: service_healthy\n  required: true\n"},
      {"!reset removes a key below", "    environment: {A: 1, B: 2}\n", "    environment: {A: !reset null}\n",
       "environment", "B: \"2\"\n"},
      {"!override replaces a mapping whole", "    labels: {a: 1}\n", "    labels: !override {b: 2}\n", "labels",
       "b: \"2\"\n"},
  };
  // consumeTags runs after the merge so that leftover !reset values are gone before the
  // comparison.
  for (const auto& c : cases) {
    Node base = prepared(c.base);
    Node over = prepared(c.over);
    mergeFiles(base, over);
    consumeTags(base);
    // Only the compared key is asserted; services and s are taken to survive the merge.
    const Node* v = base.find("services")->find("s")->find(c.key);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(toYAML(*v), c.want) << c.name;
  }
}

// Under extends, cap_add drops the repeated B, while dns is not in the deduplicated set and keeps
// both copies of 1.1.1.1.
TEST(Merge, ExtendsDeduplicatesSomeLists) {
  Node base = *prepared("    cap_add: [A, B]\n    dns: [1.1.1.1]\n").find("services")->find("s");
  Node local = *prepared("    cap_add: [B, C]\n    dns: [1.1.1.1]\n").find("services")->find("s");
  mergeService(base, local, MergeMode::Extends);
  EXPECT_EQ(toYAML(*base.find("cap_add")), "- A\n- B\n- C\n");
  EXPECT_EQ(toYAML(*base.find("dns")), "- \"1.1.1.1\"\n- \"1.1.1.1\"\n");
}

// Works on raw trees with no normalisation. Service a is removed, and b is replaced by {build: .},
// losing its image. Volume v merges recursively, keeping driver and gaining labels.
TEST(Merge, ResetAndOverrideWholeServices) {
  auto base = readYAML("services:\n  a: {image: a}\n  b: {image: b}\nvolumes: {v: {driver: x}}\n", "a.yaml");
  auto over = readYAML("services:\n  a: !reset\n  b: !override {build: .}\nvolumes: {v: {labels: {k: v}}}\n", "b.yaml");
  mergeFiles(*base, *over);
  consumeTags(*base);
  EXPECT_EQ(toYAML(*base),
            "services:\n  b:\n    build: .\nvolumes:\n  v:\n    driver: x\n    labels:\n      k: v\n");
}

}  // namespace
}  // namespace tess::compose
