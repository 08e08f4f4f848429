/*
 * Exercises droppedKeys on inline YAML, the two text forms of Dropped, and droppedBelow on a
 * scalar. The texts helper turns a result into the strings each test compares.
 */
#include "bundle/dropped.h"

#include <gtest/gtest.h>

namespace tess::bundle {
namespace {

std::vector<std::string> texts(const std::string& yaml) {
  auto r = droppedKeys(yaml);
  // A parse failure is recorded, but the helper still returns an empty list, so the comparison
  // that follows also fails and shows the expected list.
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  std::vector<std::string> out;
  if (r)
    for (const auto& d : *r) out.push_back(d.string());
  return out;
}

TEST(DroppedKeys, ReportsUnsupportedKeysInByteOrder) {
  // Not reported: name, networks holding only default, version, the service's networks {default:
  // null}, api's non-mapping healthcheck and its scalar deploy. x-defaults is reported because
  // only kTopLevel is consulted.
  auto got = texts(
      "name: shop\n"
      "x-defaults: {}\n"
      "networks:\n  default: {}\n"
      "version: '3'\n"
      "services:\n"
      "  web:\n"
      "    image: x\n"
      "    networks: {default: null}\n"
      "    privileged: true\n"
      "    cap_add: [NET_ADMIN]\n"
      "    healthcheck: {test: [CMD, x], start_interval: 1s, foo: 1}\n"
      "    x-tessary: {http: 80, gate_exempt: true, colour: red}\n"
      "    x-other: 1\n"
      "    deploy:\n"
      "      mode: replicated\n"
      "      replicas: {count: 2}\n"
      "      placement: {constraints: [a], preferences: [b]}\n"
      "      resources:\n"
      "        limits: {cpus: '1', memory: 1g, pids: 10}\n"
      "        reservations: {cpus: '0.5'}\n"
      "      update_config: {parallelism: 1}\n"
      "  api:\n"
      "    image: y\n"
      "    healthcheck: [not, a, mapping]\n"
      "    deploy: 3\n");
  // Service keys come first in byte order (cap_add, privileged, x-other), then the healthcheck,
  // x-tessary and deploy groups, each sorted within itself.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "top-level key \"x-defaults\"",
                     "service \"web\": key \"cap_add\"",
                     "service \"web\": key \"privileged\"",
                     "service \"web\": key \"x-other\"",
                     "service \"web\": key \"healthcheck.foo\"",
                     "service \"web\": key \"x-tessary.colour\"",
                     "service \"web\": key \"deploy.mode\"",
                     "service \"web\": key \"deploy.placement.preferences\"",
                     "service \"web\": key \"deploy.replicas.count\"",
                     "service \"web\": key \"deploy.resources.limits.pids\"",
                     "service \"web\": key \"deploy.update_config\"",
                 }));
}

TEST(DroppedKeys, CustomNetworksAreReportedAndBadDocumentsFail) {
  // The back network makes the top-level networks reportable; the service-level list form is
  // allowed by the service table.
  EXPECT_EQ(texts("networks: {default: {}, back: {}}\nservices:\n  a: {image: x, networks: [back]}\n"),
            std::vector<std::string>{"top-level key \"networks\""});  // a service's networks is supported
  // A services value that is not a mapping ends the walk after the top-level keys, and services
  // itself is an allowed key.
  EXPECT_EQ(texts("services: [not, a, mapping]\n"), std::vector<std::string>{});
  auto bad = droppedKeys("services: [unclosed\n");
  ASSERT_FALSE(bad);
  // The prefix shows the failure came from parsing.
  EXPECT_TRUE(bad.error().text().starts_with("read compose document: "));
}

TEST(Dropped, TextForms) {
  // With a service and a reason, the text names both; a top-level entry with no reason is the key
  // alone.
  EXPECT_EQ((Dropped{"web", "volumes[/data]", "why"}).string(), "service \"web\": key \"volumes[/data]\": why");
  EXPECT_EQ((Dropped{"", "x-notes", ""}).string(), "top-level key \"x-notes\"");
  Tree leaf;
  compose::Node scalar = compose::Node::string("x");
  EXPECT_TRUE(droppedBelow("web", "deploy.", scalar, leaf).empty());
}

}  // namespace
}  // namespace tess::bundle
