/*
 * Table-driven checks of parseReference and baseURL: each case gives an input, the four expected
 * fields and the expected API base. A second test requires a set of malformed inputs to fail.
 */
#include "ocipull/reference.h"

#include <gtest/gtest.h>

namespace tess::ocipull {
namespace {

// Passes validDigest: "sha256" with exactly 64 lowercase hex characters.
const std::string kDigest = "sha256:" + std::string(64, 'a');

TEST(ParseReference, FillsDefaultsAndSplitsParts) {
  struct Case {
    std::string in;
    Reference want;
    std::string url;
  };
  const Case cases[] = {
      {"nginx", {"docker.io", "library/nginx", "latest", ""}, "https://registry-1.docker.io"},
      {"someuser/app:1", {"docker.io", "someuser/app", "1", ""}, "https://registry-1.docker.io"},
      {"index.docker.io/x/y", {"docker.io", "x/y", "latest", ""}, "https://registry-1.docker.io"},
      {"ghcr.io/org/team/app:v1.2", {"ghcr.io", "org/team/app", "v1.2", ""}, "https://ghcr.io"},
      {"localhost:5000/app@" + kDigest, {"localhost:5000", "app", "", kDigest}, "http://localhost:5000"},
      {"127.0.0.1:39999/a/b:t@" + kDigest, {"127.0.0.1:39999", "a/b", "t", kDigest}, "http://127.0.0.1:39999"},
      {"localhost/app", {"localhost", "app", "latest", ""}, "http://localhost"},
  };
  for (const auto& c : cases) {
    auto r = parseReference(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.in;
    EXPECT_EQ(r->baseURL(), c.url) << c.in;
  }
  EXPECT_EQ(parseReference("ghcr.io/a@" + kDigest)->identifier(), kDigest);
}

TEST(ParseReference, RejectsMalformed) {
  // "" fails as "library/", which ends in '/'. "ghcr.io/App" fails on the uppercase letter. "app:"
  // has an empty tag. "app@" has no ':' in its digest. "ghcr.io//x" leaves a repository starting
  // with '/'.
  for (auto in : {"", "ghcr.io/App", "ghcr.io/", "app:", "app:-x", "app@sha256:abc", "app@" , "ghcr.io//x", "a b"})
    EXPECT_FALSE(parseReference(in)) << in;
}

}  // namespace
}  // namespace tess::ocipull
