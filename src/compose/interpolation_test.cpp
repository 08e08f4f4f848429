/*
 * Tests the interpolator against an in-memory environment: every substitution form, the nesting
 * limit, required and malformed forms, the refusal of TESS_* names, the collection of unset names,
 * and tree substitution with deferred failures.
 */
#include "compose/interpolation.h"

#include <gtest/gtest.h>

#include <map>

#include "compose/yaml_reader.h"

namespace tess::compose {
namespace {

// Builds an interpolator over a fixed map, optionally recording unset names.
Interpolator withEnv(const std::map<std::string, std::string>& env, std::set<std::string>* unset = nullptr) {
  return Interpolator{[env](std::string_view k) -> std::optional<std::string> {
                        auto it = env.find(std::string(k));
                        if (it == env.end()) return std::nullopt;
                        return it->second;
                      },
                      unset};
}

// Nesting is bounded: text nested thousands deep once overflowed the stack.
TEST(Interpolation, NestingIsBounded) {
  // Nests levels default forms around "end"; U is unset, so each level falls through to its
  // default.
  auto nested = [](int levels) {
    std::string s;
    for (int k = 0; k < levels; ++k) s += "${U:-";
    s += "end";
    s.append(levels, '}');
    return s;
  };
  Interpolator in = withEnv({});
  // Exactly maxNesting levels succeed: the outermost brace is parsed at nesting 0 and the deepest
  // at 63, below the limit.
  auto deepest = in.expand(nested(Interpolator::maxNesting));
  ASSERT_TRUE(deepest) << deepest.error().text();
  EXPECT_EQ(*deepest, "end");
  // One level more fails with the nesting message, and 100000 levels shows the bound holds without
  // exhausting the stack.
  for (int levels : {Interpolator::maxNesting + 1, 100000}) {
    auto r = in.expand(nested(levels));
    ASSERT_FALSE(r) << levels;
    EXPECT_NE(r.error().text().find("substitutions nest more than 64 deep"), std::string::npos);
  }
}

TEST(Interpolation, Forms) {
  const std::map<std::string, std::string> env = {{"SET", "v"}, {"EMPTY", ""}, {"B", "b"}};
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"$SET", "v"},
      {"${SET}", "v"},
      {"x${SET}y$SET.z", "xvyv.z"},
      {"${UNSET:-d}", "d"},
      {"${EMPTY:-d}", "d"},
      {"${EMPTY-d}", ""},
      {"${UNSET-d}", "d"},
      {"${SET:+r}", "r"},
      {"${EMPTY:+r}", ""},
      {"${EMPTY+r}", "r"},
      {"${UNSET+r}", ""},
      {"${UNSET:-${ALSO:-${B}}}", "b"},
      {"${SET:-${MISSING:?never evaluated}}", "v"},
      {"$$SET", "$SET"},
      {"$${SET}", "${SET}"},
      {"cost: $5, a$-b, end$", "cost: $5, a$-b, end$"},
      {"${UNSET:-a $$ b}", "a $ b"},
      {"${UNSET:-{x}}", "{x}"},
  };
  // The cases cover each operator with set, empty and unset values, nested defaults, $$ escapes, a
  // $ followed by neither name nor brace, and braces inside a default.
  auto in = withEnv(env);
  for (const auto& c : cases) {
    auto r = in.expand(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

TEST(Interpolation, RequiredAndMalformed) {
  auto in = withEnv({{"EMPTY", ""}});
  auto r = in.expand("${TAG:?set the image tag}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find<RequiredVariable>(), nullptr);
  EXPECT_EQ(r.error().text(), "required variable \"TAG\" is not set: set the image tag");
  // The colon form treats EMPTY's empty value as missing, so this fails.
  EXPECT_FALSE(in.expand("${EMPTY:?}"));
  EXPECT_TRUE(in.expand("${EMPTY?}"));  // set, even if empty

  // No malformed form may be mistaken for a required variable, and each message carries the $$
  // hint.
  for (const char* bad : {"${", "${UNCLOSED", "${}", "${1X}", "${VAR/foo/bar}", "${#VAR}", "${A:-x"}) {
    auto m = in.expand(bad);
    ASSERT_FALSE(m) << bad;
    EXPECT_EQ(m.error().find<RequiredVariable>(), nullptr) << bad;
    EXPECT_NE(m.error().text().find("$$"), std::string::npos) << bad;
  }
}

// The API token lives in TESS_TOKEN: no form reads a TESS_* variable, even one the
// lookup would find, and none is deferred until after the merge.
TEST(Interpolation, TessVariablesAreNeverRead) {
  std::set<std::string> unset;
  auto in = withEnv({{"TESS_TOKEN", "secret"}, {"A", "set"}}, &unset);
  // Direct, braced, defaulted, required and nested references all fail with ReservedVariable, and
  // the variable's value never appears in the message.
  for (const char* ref : {"$TESS_TOKEN", "x${TESS_TOKEN}", "${TESS_TOKEN:-d}", "${TESS_ENDPOINT?}",
                          "${UNSET:-${TESS_TOKEN}}", "${A:+$TESS_TOKEN}"}) {
    auto r = in.expand(ref);
    ASSERT_FALSE(r) << ref;
    ASSERT_NE(r.error().find<ReservedVariable>(), nullptr) << ref;
    EXPECT_NE(r.error().text().find("\"TESS_"), std::string::npos) << r.error().text();
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
  }
  // A default that is not taken is never scanned, so its TESS_ reference passes; escaped and
  // plain-text names are not references.
  EXPECT_EQ(*in.expand("${A:-$TESS_TOKEN} $$TESS_TOKEN TESS_TOKEN"), "set $TESS_TOKEN TESS_TOKEN");
  // Refused names are never recorded as unset.
  EXPECT_TRUE(unset.empty());

  auto root = readYAML("services:\n  web:\n    environment:\n      GREETING: hello ${TESS_TOKEN}\n", "f.yaml");
  // In a tree a reserved name fails at once, with file, line and path, instead of being deferred
  // like a required variable.
  auto r = interpolateTree(*root, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "f.yaml:4: services.web.environment.GREETING: variable \"TESS_TOKEN\" is one of "
                              "tess's own settings (TESS_*), which a project never reads: use another name");
}

TEST(Interpolation, UnsetVariablesAreCollectedNotFatal) {
  std::set<std::string> unset;
  auto in = withEnv({}, &unset);
  // Unset plain and braced names expand to nothing and are collected; a defaulted one is not
  // recorded.
  EXPECT_EQ(*in.expand("a${NOPE}b$ALSO_NOPE ${DEFAULTED:-x}"), "ab x");
  EXPECT_EQ(unset, (std::set<std::string>{"ALSO_NOPE", "NOPE"}));
}

TEST(Interpolation, TreeValuesOnlyAndDeferredFailures) {
  auto root = readYAML("labels:\n  $KEY: $VAL\nlist:\n  - \"$VAL=1\"\nimage: ${TAG:?need a tag}\n", "f.yaml");
  ASSERT_TRUE(root);
  ASSERT_TRUE(interpolateTree(*root, withEnv({{"VAL", "v"}, {"KEY", "k"}})));
  EXPECT_TRUE(root->find("labels")->has("$KEY"));  // keys are never substituted
  EXPECT_EQ(root->find("labels")->str("$KEY"), "v");
  EXPECT_EQ(root->find("list")->items[0].text, "v=1");
  // The failure waits on the node until someone asks.
  auto pending = raisePending(*root);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().text(), "f.yaml:5: image: required variable \"TAG\" is not set: need a tag");

  auto bad = readYAML("services:\n  web:\n    image: \"${A/b}\"\n", "g.yaml");
  // A malformed form fails interpolateTree itself, with file, line and value path prefixed.
  auto r = interpolateTree(*bad, withEnv({}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("g.yaml:3: services.web.image: invalid interpolation format"));
}

}  // namespace
}  // namespace tess::compose
