/*
 * Table tests for parsing DOCKER_HOST and a preflight that must fail when no engine listens or the
 * address cannot be parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "dockerhost/engine_address.h"
#include "dockerhost/preflight.h"

namespace tess::dockerhost {
namespace {

TEST(EngineAddress, FromDockerHost) {
  struct Case {
    std::string in;
    EngineAddress want;
  };
  const Case ok[] = {
      {"", {"unix", "/var/run/docker.sock"}},
      {"tcp://10.0.0.5:2375", {"tcp", "10.0.0.5:2375"}},
      {"http://engine:2375/", {"tcp", "engine:2375"}},
      {"unix:///run/user/1000/docker.sock", {"unix", "/run/user/1000/docker.sock"}},
  };
  for (const auto& c : ok) {
    auto a = engineAddress(c.in);
    ASSERT_TRUE(a) << c.in << ": " << a.error().text();
    EXPECT_EQ(*a, c.want) << c.in;
  }
  // An unsupported scheme, a missing host, a missing socket path, a pipe, and a bare path that is
  // not a URL.
  for (auto bad : {"ssh://host", "tcp://", "unix://", "npipe:////./pipe/x", "/var/run/docker.sock"})
    EXPECT_FALSE(engineAddress(bad)) << bad;
}

TEST(Preflight, NoEngineOrBadAddressDoesNotAnswer) {
  auto ctx = base::Context::background();
  EXPECT_FALSE(preflight(ctx, "unix:///nonexistent/tess/docker.sock"));
  EXPECT_FALSE(preflight(ctx, "ssh://host"));
}

}  // namespace
}  // namespace tess::dockerhost
