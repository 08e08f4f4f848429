#include "tessclient/client/sync.h"

#include <gtest/gtest.h>

#include "localplatform/test_server.h"

namespace tess::client {
namespace {

// A name that JSON cannot carry fails the batch with a message instead of
// ending the program, and nothing is sent.
TEST(SyncService, ADeletedPathThatIsNotUtf8FailsTheBatch) {
  localplatform::TestServer server;
  Client cl{server.base(), server->token()};
  auto r = syncService(base::Context::background(), cl, "shop", "main", "web", "/srv/app", "", "",
                       {"ok.txt", "caf\xe9.txt"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sync web: a deleted path is not valid UTF-8 and cannot be sent");
  EXPECT_TRUE(server->script().requests().empty());
}

}  // namespace
}  // namespace tess::client
