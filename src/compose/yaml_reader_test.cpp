/*
 * Runs readYAML on small inputs and checks merge order, the scalar types it assigns, and the
 * messages for inputs it refuses.
 */
#include "compose/yaml_reader.h"

#include <gtest/gtest.h>

namespace tess::compose {
namespace {

// `yes` stays a String, both `~` and `null` are Null, quoting keeps `"1"` and `''` Strings, and
// `!reset 3` is an Int that keeps its tag.
TEST(YamlReader, MergeKeysAndTyping) {
  auto r = readYAML(
      "a: &a {x: a, y: a, z: a}\n"
      "b: &b {x: b, y: b, w: b}\n"
      "m:\n"
      "  <<: [*a, *b]\n"
      "  x: own\n"
      "types: [1, \"1\", 1.5, true, yes, ~, null, '', 0x1F, !reset 3]\n",
      "t.yaml");
  ASSERT_TRUE(r) << r.error().text();
  const Node* m = r->find("m");
  EXPECT_EQ(m->str("x"), "own");  // explicit keys win
  EXPECT_EQ(m->str("y"), "a");    // then the first mapping listed
  EXPECT_EQ(m->str("w"), "b");
  // The merge key itself never becomes an entry.
  EXPECT_FALSE(m->has("<<"));
  using K = Node::Kind;
  std::vector<K> want = {K::Int, K::String, K::Float, K::Bool, K::String, K::Null, K::Null, K::String, K::Int, K::Int};
  const auto& items = r->find("types")->items;
  ASSERT_EQ(items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(items[i].kind, want[i]) << i;
  EXPECT_EQ(items.back().tag, "!reset");
}

// Each case needs only to find want inside the message. The unknown-anchor case comes from
// yaml-cpp's own parse error.
TEST(YamlReader, RejectsWhatWouldBeSilentlyWrong) {
  struct Case {
    std::string yaml;
    const char* want;
  } cases[] = {
      {"a: 1\nb:\n  c: 1\n  c: 2\n", "t.yaml:4: duplicate key \"c\": a mapping may name each key once"},
      {"a: *nowhere\n", "t.yaml:1: invalid YAML: "},
      {"m:\n  <<: 3\n", "t.yaml:2: a `<<` merge key takes a mapping or a list of mappings"},
      {[] {
         // Eight anchored lists, each holding ten aliases of the one before, so the copies grow
         // tenfold per level.
         std::string s = "x0: &a0 [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]\n";
         for (int i = 1; i < 8; ++i) {
           s += "x" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
           for (int k = 0; k < 10; ++k) s += (k ? ", *a" : "*a") + std::to_string(i - 1);
           s += "]\n";
         }
         return s;
       }(),
       "aliases expand to too many values"},
  };
  for (const auto& c : cases) {
    auto r = readYAML(c.yaml, "t.yaml");
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace tess::compose
