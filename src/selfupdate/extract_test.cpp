/*
 * Builds tar.gz and zip archives in memory with libarchive, and checks that extractExecutable
 * picks the right entry past decoys and fails with the expected wording on missing, mislabelled
 * and broken archives.
 */
#include "selfupdate/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tess::selfupdate {
namespace {

// One archive entry; linkTarget is used only when type is AE_IFLNK, and data only for regular
// files.
struct Entry {
  std::string path;
  std::string data;
  unsigned type = AE_IFREG;
  std::string linkTarget;
};

// An archive written by libarchive: "tar.gz" or "zip".
std::string makeArchive(const std::string& kind, const std::vector<Entry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  if (kind == "zip") {
    archive_write_set_format_zip(a);
  } else {
    // A pax_restricted tar inside a gzip filter, the format extractExecutable expects for any name
    // not ending in .zip.
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // The write callback appends each block to out, so the whole archive ends up in memory; no open
  // or close callback is given.
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* p, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(p)->append(static_cast<const char*>(buf), n);
        return la_ssize_t(n);
      },
      nullptr);
  for (const Entry& e : entries) {
    struct archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_filetype(ae, e.type);
    archive_entry_set_perm(ae, 0755);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(ae, e.linkTarget.c_str());
    // Non-regular entries get size 0 and no data, matching the write just below that only regular
    // files receive.
    archive_entry_set_size(ae, e.type == AE_IFREG ? la_int64_t(e.data.size()) : 0);
    archive_write_header(a, ae);
    if (e.type == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Decoys before the real file: a directory and a link with the wanted name, and a
// file whose name only ends like it.
std::vector<Entry> decoyedEntries(const std::string& wanted) {
  return {
      {"README.md", "read me"},
      {wanted + "/", "", AE_IFDIR},
      {"link/" + wanted, "", AE_IFLNK, "/etc/passwd"},
      {"not" + wanted, "decoy"},
      {"tess_1.0/bin/" + wanted, "the binary"},
      {"later/" + wanted, "second copy"},
  };
}

TEST(ExtractExecutable, TakesTheFirstRegularFileWithTheWantedName) {
  struct Case {
    const char* kind;
    const char* fileName;
    const char* wanted;
  };
  // Each decoy must be skipped: the directory and the link by type, "nottess" by its last element,
  // and "later/tess" because the first match wins. A .tgz name still reads as tar, and a zip may
  // hold a plain "tess".
  for (const Case& c : {Case{"tar.gz", "tess_1.0_linux_amd64.tar.gz", "tess"},
                        Case{"tar.gz", "tess_1.0_linux_amd64.tgz", "tess"},
                        Case{"zip", "tess_1.0_windows_amd64.zip", "tess.exe"},
                        Case{"zip", "tess_1.0_linux_amd64.zip", "tess"}}) {
    std::string archive = makeArchive(c.kind, decoyedEntries(c.wanted));
    auto got = extractExecutable(archive, c.fileName, c.wanted);
    ASSERT_TRUE(got) << c.fileName << ": " << got.error().text();
    EXPECT_EQ(*got, "the binary") << c.fileName;
  }
}

TEST(ExtractExecutable, Failures) {
  // Neither archive has a regular file whose last element is exactly the wanted name: bin/tess.exe
  // differs and tess/ is a directory.
  std::string tarNoTess = makeArchive("tar.gz", {{"bin/tess.exe", "x"}, {"tess/", "", AE_IFDIR}});
  std::string zipNoTess = makeArchive("zip", {{"bin/tess", "x"}});
  std::string noise;
  // Pseudo-random bytes barely compress, so the noise entry fills most of the archive and the
  // midpoint falls inside it.
  for (unsigned x = 1; noise.size() < 200000; x = x * 1103515245 + 12345) noise.push_back(char(x >> 16));
  // Cut inside the entry before tess, so the walk hits the broken stream.
  std::string tarGz = makeArchive("tar.gz", {{"noise", noise}, {"tess", "x"}});
  std::string truncated = tarGz.substr(0, tarGz.size() / 2);
  struct Case {
    std::string archive;
    const char* fileName;
    const char* wanted;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {tarNoTess, "a.tar.gz", "tess", "no tess in the archive"},
      {zipNoTess, "a.zip", "tess.exe", "no tess.exe in the archive"},
      // A zip under a tar name, and a plain tar, are not gzip streams.
      {zipNoTess, "a.tar.gz", "tess", "reading the archive: gzip: invalid header"},
      {"", "a.tar.gz", "tess", "reading the archive: gzip: invalid header"},
      {truncated, "a.tar.gz", "tess", "reading the archive: "},
      {tarGz, "a.zip", "tess", "reading the archive: "},
  };
  // Only the start of each message is compared, since the tail after "reading the archive: " comes
  // from libarchive.
  for (const Case& c : cases) {
    auto got = extractExecutable(c.archive, c.fileName, c.wanted);
    ASSERT_FALSE(got) << c.fileName << " " << c.wantPrefix;
    EXPECT_TRUE(got.error().text().starts_with(c.wantPrefix)) << got.error().text();
  }
}

}  // namespace
}  // namespace tess::selfupdate
