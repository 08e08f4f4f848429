// Files tess replaces are synced to disk before they are renamed into place, and
// their folder after: a power loss leaves the old file or the new one, never an empty
// one. Observed with strace on the real binary.
#include <gtest/gtest.h>

#include "admin_api.h"
#include "durability_trace.h"
#include "harness.h"

namespace tess::e2e {
namespace {

TEST(Durability, TheCredentialStoreIsSyncedBeforeItsRenameAndItsFolderAfter) {
  REQUIRE_PLATFORM();
  Sandbox box;
  LocalPlatform lp;
  auto t = traceDurability(box, TESS_BIN, {"--endpoint", lp.url(), "login"}, {.input = lp.token() + "\n"});
  ASSERT_EQ(t.outcome.exitCode, 0) << t.outcome.all();
  EXPECT_EQ(durablyReplaced(t.calls, box.home / ".config" / "tess" / "credentials.json"), "")
      << testing::PrintToString(t.calls);
}

}  // namespace
}  // namespace tess::e2e
