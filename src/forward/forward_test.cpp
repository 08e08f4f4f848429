/*
 * Tests the pure helpers behind forwarding: which references count as candidates, how services
 * group by the image they run, and the exact wording of the two questions. Docker Hub names, the
 * empty string among them, are not candidates, while the private-registry references listed here
 * are. A digest's characters never supply a registry. Grouping keeps the order of first appearance
 * and drops non-candidates. The prompts switch between singular and plural and escape quotes in
 * service names.
 */
#include <gtest/gtest.h>

#include "forward/forward_prompt.h"
#include "forward/image_group.h"
#include "forward/looks_forwardable.h"

namespace tess::forward {
namespace {

// The empty string is in this list, so an empty reference is never a candidate.
TEST(LooksForwardable, DockerHubImagesAreLeftToThePlatform) {
  for (auto ref : {"postgres:16", "someuser/app:1", "docker.io/library/nginx", "index.docker.io/x/y",
                   "registry-1.docker.io/x/y:2", "library/redis@sha256:abc", ""})
    EXPECT_FALSE(looksForwardable(ref)) << ref;
}

TEST(LooksForwardable, PrivateRegistriesAreCandidates) {
  for (auto ref : {"ghcr.io/org/app:1", "localhost/app", "localhost:5000/app",
                   "registry.internal:8443/team/app@sha256:0123456789abcdef"})
    EXPECT_TRUE(looksForwardable(ref)) << ref;
}

TEST(LooksForwardable, ADigestCannotSupplyTheRegistry) {
  // The "/" and "." after the "@" belong to the digest, not to a registry.
  EXPECT_FALSE(looksForwardable("app@sha256:a/b.c"));
}

// Expected groups: "postgres:16" has no registry, so db is dropped. app:1 and app:2 differ only by
// tag but still form separate groups. worker comes before api because worker appears first.
TEST(GroupByImage, OneGroupPerReferenceInFirstAppearanceOrder) {
  std::vector<bundle::ImageService> pulls{{"worker", "ghcr.io/o/app:1"},
                                          {"db", "postgres:16"},
                                          {"cache", "localhost:5000/cache"},
                                          {"api", "ghcr.io/o/app:1"},
                                          {"other", "ghcr.io/o/app:2"}};
  std::vector<ImageGroup> want{{"ghcr.io/o/app:1", {"worker", "api"}},
                               {"localhost:5000/cache", {"cache"}},
                               {"ghcr.io/o/app:2", {"other"}}};
  EXPECT_EQ(groupByImage(pulls), want);
}

TEST(ForwardPrompt, NamesOneOrSeveralServices) {
  EXPECT_EQ(forwardPrompt("ghcr.io/o/app:1", {"web"}),
            "Service \"web\" uses \"ghcr.io/o/app:1\", which the platform may not be able to pull on its own.\n"
            "Forward the copy on this machine? (uploaded once, as-is \u2014 not yet scanned for malware)");
  // Only the prefix is checked here. The second name's embedded quote appears escaped as \" in the
  // question, and two names turn "Service ... uses" into "Services ... use".
  EXPECT_TRUE(forwardPrompt("ghcr.io/o/app:1", {"a", "b\"c"}).starts_with("Services \"a\", \"b\\\"c\" use \"ghcr.io/o/app:1\", "));
  // The base-image question differs only in its parenthesis, which says the built image is scanned
  // rather than "not yet scanned".
  EXPECT_EQ(baseImagePrompt("localhost/base", {"a", "b"}),
            "Services \"a\", \"b\" build FROM \"localhost/base\", which the platform may not be able to pull on its "
            "own.\nForward the copy on this machine? (uploaded once, as-is \u2014 the image it builds is scanned)");
}

}  // namespace
}  // namespace tess::forward
