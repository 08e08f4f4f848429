// The Windows file calls under wine or Windows: confinement beneath a folder,
// listing, locks, atomic replace, spools that leave nothing behind, and the
// owner-only access list that stands for mode 0600.
#include <windows.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "os/atomic_file.h"
#include "os/directory_reader.h"
#include "os/executable_path.h"
#include "os/file_lock.h"
#include "os/file_names.h"
#include "os/file_owner.h"
#include "os/file_status.h"
#include "os/open_beneath.h"
#include "os/random_hex.h"
#include "os/spool.h"

namespace tess::os {
namespace {

namespace fs = std::filesystem;

// Each test gets its own random folder under the temporary directory, holding sub/deeper/f.txt and
// top.txt, and removed with everything in it afterwards.
class FilesWin32 : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tess-files-" + randomHex(6));
    fs::create_directories(dir_ / "sub" / "deeper");
    write(dir_ / "sub" / "deeper" / "f.txt", "beneath");
    write(dir_ / "top.txt", "top");
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
  std::vector<std::string> names() const {
    auto n = listDirectory(dir_.string());
    // A failed listing becomes {"<error>"}, so comparisons fail visibly instead of matching an
    // empty folder.
    return n ? *n : std::vector<std::string>{"<error>"};
  }
  fs::path dir_;
};

TEST_F(FilesWin32, OpensBeneathAFolderAndNeverOutOfIt) {
  auto root = openDirectory(dir_.string());
  ASSERT_TRUE(root);
  auto f = openBeneath(root->get(), "sub/deeper/f.txt", Beneath::file);
  ASSERT_TRUE(f) << f.error();
  auto text = readOpenFile(f->get(), "f.txt");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "beneath");
  EXPECT_TRUE(openBeneath(root->get(), "sub\\deeper", Beneath::directory));
  EXPECT_TRUE(openBeneath(root->get(), ".", Beneath::directory));

  struct Case {
    const char* rel;
    int err;
  };
  // Leaving by "..", an absolute drive path or a path starting at the root all fail with EXDEV; a
  // missing file fails with ENOENT.
  for (auto c : {Case{"../top.txt", EXDEV}, Case{"sub/../../x", EXDEV}, Case{"C:\\Windows\\win.ini", EXDEV},
                 Case{"/etc/passwd", EXDEV}, Case{"\\top.txt", EXDEV}, Case{"missing.txt", ENOENT},
                 Case{"top.txt/x", ENOTDIR}}) {
    SCOPED_TRACE(c.rel);
    auto r = openBeneath(root->get(), c.rel, Beneath::file);
    ASSERT_FALSE(r);
    // A file used as a folder must fail, but its error code is not checked.
    if (c.err != ENOTDIR) {
      EXPECT_EQ(r.error(), c.err);
    }
  }
}

TEST_F(FilesWin32, ListsStatsAndRemovesRelativeToAnOpenFolder) {
  EXPECT_EQ(names(), (std::vector<std::string>{"sub", "top.txt"}));
  auto root = openDirectory(dir_.string());
  ASSERT_TRUE(root);
  auto st = lstatAt(root->get(), "top.txt");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isRegular());
  // 3 is the length of "top".
  EXPECT_EQ(st->size, 3);
  // Windows keeps no permission bits, so the status says so.
  EXPECT_FALSE(st->permissionsKnown);
  auto sub = lstatAt(root->get(), "sub");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->isDirectory());
  EXPECT_EQ(lstatAt(root->get(), "nothing").error(), ENOENT);

  auto reader = DirectoryReader::open(std::move(*root));
  ASSERT_TRUE(reader);
  std::vector<std::string> seen;
  // next wraps an optional name in a result; the empty optional ends the listing.
  while (auto name = reader->next()) {
    ASSERT_TRUE(name);
    if (!*name) break;
    seen.push_back(**name);
  }
  EXPECT_EQ(seen.size(), 2u);
  // Removal goes through the reader's open folder, not through a path.
  EXPECT_EQ(removeAt(reader->fd(), "top.txt"), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"sub"});
  EXPECT_EQ(openForReading(path("top.txt")).error(), ENOENT);
}

TEST_F(FilesWin32, AtomicWriteReplacesAndLeavesNoTemporary) {
  ASSERT_TRUE(writeFileAtomic(path("top.txt"), "new text", 0644));
  ASSERT_TRUE(writeFileAtomic(path("secret.json"), "{}", 0600));
  EXPECT_EQ(*readFile(path("top.txt")), "new text");
  // No temporary file from either atomic write is left in the listing.
  EXPECT_EQ(names(), (std::vector<std::string>{"secret.json", "sub", "top.txt"}));
  // 0600: this user alone, and the file is this user's.
  EXPECT_EQ(openToOthers(path("secret.json")), std::nullopt);
  auto owner = ownerOfPath(path("secret.json"));
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->mine) << owner->name;
  // 0700 gives an owner-only access list, so openToOthers finds nobody else; making the folder
  // again fails with EEXIST.
  EXPECT_EQ(makeDirectory(path("private"), 0700), 0);
  EXPECT_EQ(openToOthers(path("private")), std::nullopt);
  EXPECT_EQ(makeDirectory(path("private"), 0700), EEXIST);
}

TEST_F(FilesWin32, ALockIsExclusiveUntilItsDescriptorCloses) {
  auto a = openLockFile(path("x.lock"));
  auto b = openLockFile(path("x.lock"));
  ASSERT_TRUE(a && b);
  // Two opens of one file conflict even in one process; after a's descriptor closes, b gets the
  // lock.
  EXPECT_EQ(tryLockExclusive(a->get()), true);
  EXPECT_EQ(tryLockExclusive(b->get()), false);
  *a = UniqueFd();
  EXPECT_EQ(tryLockExclusive(b->get()), true);

  {
    auto held = lockDirectory(dir_.string());
    ASSERT_TRUE(held);
  }
  // Nothing of the folder lock stays behind.
  EXPECT_EQ(names(), (std::vector<std::string>{"sub", "top.txt", "x.lock"}));
  // A folder that does not exist fails at "open", not at "lock".
  EXPECT_EQ(lockDirectory(path("missing")).error().op, std::string("open"));
}

TEST_F(FilesWin32, SpoolsAreGoneOnceClosed) {
  ::SetEnvironmentVariableA("TMPDIR", nullptr);
  // The spool is created under TMPDIR, here the test folder, so its file shows in the listing
  // while it is open.
  _putenv_s("TMPDIR", dir_.string().c_str());
  {
    auto s = Spool::ofBytes("spooled bytes");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->readAll(), "spooled bytes");
    char buf[4];
    // Offset 8 skips "spooled ", so the four bytes read are "byte".
    EXPECT_EQ(*s->readAt(8, buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf, 4), "byte");
    EXPECT_EQ(names().size(), 3u);  // the spool, sub, top.txt
  }
  _putenv_s("TMPDIR", "");
  // Once the spool is closed, its file is gone.
  EXPECT_EQ(names(), (std::vector<std::string>{"sub", "top.txt"}));
}

TEST_F(FilesWin32, TheRunningProgramMovesAsideForItsReplacement) {
  // executablePath reports the running test program, an .exe file.
  auto exe = executablePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->ends_with(".exe")) << *exe;
  // A program's file stays locked while it runs: it cannot be removed, only renamed.
  std::string copy = path("tess.exe");
  ASSERT_TRUE(::CopyFileW(fs::path(*exe).wstring().c_str(), fs::path(copy).wstring().c_str(), FALSE));
  // The copy takes the .old name, leaving no tess.exe behind.
  EXPECT_EQ(renameFile(copy, copy + ".old"), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"sub", "tess.exe.old", "top.txt"}));
}

}  // namespace
}  // namespace tess::os
