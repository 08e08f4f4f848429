/*
 * Tests pin the exact bytes of the manifest and multipart body, check that a counting pass
 * measures the same length as the real write, and cover Counter's chunked progress reports,
 * first-error stop, name quoting and boundary shape. StringWriter collects everything written;
 * TempDir holds archives that image parts read from disk; part() rebuilds one expected part so
 * whole bodies can be assembled in order.
 */
#include "upload/bundle_body.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "upload/multipart_form.h"

namespace tess::upload {
namespace {

namespace fs = std::filesystem;

// A Writer that never fails and keeps every byte.
class StringWriter : public Writer {
public:
  base::Result<void> write(std::string_view data) override {
    text.append(data);
    return {};
  }
  std::string text;
};

struct TempDir {
  TempDir() {
    // Named by process id, so the test binary's tests reuse one directory, which each TempDir
    // removes with everything in it on destruction.
    path = fs::temp_directory_path() / fmt::format("tess-upload-test-{}", ::getpid());
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name, const std::string& content) {
    auto p = path / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  fs::path path;
};

// Every part after the first starts with CRLF, which ends the previous part's content; contents
// carry no CRLF of their own, which is why the body ends in "\r\n--B--\r\n".
std::string part(const std::string& boundary, bool first, const std::string& name, const std::string& filename,
                 const std::string& type, const std::string& content) {
  return (first ? "--" : "\r\n--") + boundary + "\r\n" + "Content-Disposition: form-data; name=\"" + name +
         "\"; filename=\"" + filename + "\"\r\n" + "Content-Type: " + type + "\r\n\r\n" + content;
}

TEST(BundleBody, LaysOutEveryPartInOrderByteByByte) {
  TempDir tmp;
  std::string baseImage = tmp.file("base.tar.gz", "BASE-IMAGE-ARCHIVE");
  std::string webImage = tmp.file("web.tar.gz", "REDIS-IMAGE-ARCHIVE");

  bundle::Bundle b;
  b.composeYAML = "services: {}\n";
  bundle::Context api;
  api.service = "api";
  api.dockerfile = "Dockerfile";
  api.sha256 = "aaa";
  api.tarGz = os::Spool::ofBytes("API-TGZ").value();
  // These four cover each branch of writeBody: a local spool, an image archive on disk, a held
  // image whose missing path is never opened, and a bare reference.
  api.additionalContexts = {
      {.name = "assets", .local = true, .sha256 = "ccc", .tarGz = os::Spool::ofBytes("ASSETS-TGZ").value()},
      {.name = "base", .sha256 = "ddd", .kind = "image", .imagePath = baseImage},
      {.name = "held", .sha256 = "eee", .kind = "image", .imagePath = "/nonexistent", .held = true},
      {.name = "ref", .reference = "docker-image://alpine"},
  };
  // api's token is also a mount secret of api below, so it must be sent once; cache's token has
  // the same id under another service and is sent separately.
  api.secrets = {{"npmrc", "NPM"}, {"token", "TOK"}};
  bundle::Context worker;
  worker.service = "worker";
  worker.dockerfile = "build/Dockerfile.worker";
  worker.sha256 = "bbb";
  worker.tarGz = os::Spool::ofBytes("WORKER-TGZ").value();
  b.contexts = {api, worker};
  b.mountSecrets = {{"api", "token", "TOK"}, {"cache", "token", "TOK2"}};
  b.partial = true;

  // cache and queue share digest fff, so that archive is sent once; db is held, so its missing
  // path is never read.
  std::vector<ForwardedImage> images = {
      {"cache", "redis:7", "fff", webImage, false},
      {"queue", "redis:7", "fff", webImage, false},
      {"db", "postgres:16", "999", "/nonexistent", true},
  };

  std::string manifest = encodeManifest(b, "main", images, true);
  // Keys follow insertion order; the ref context is absent, while held is listed.
  EXPECT_EQ(manifest,
            R"({"client":"tess","deployment":"main","contexts":[)"
            R"({"service":"api","contextSha256":"aaa","dockerfile":"Dockerfile","additionalContexts":[)"
            R"({"name":"assets","contextSha256":"ccc"},{"name":"base","contextSha256":"ddd","kind":"image"},)"
            R"({"name":"held","contextSha256":"eee","kind":"image"}]},)"
            R"({"service":"worker","contextSha256":"bbb","dockerfile":"build/Dockerfile.worker"}],)"
            R"("images":[{"service":"cache","image":"redis:7","contextSha256":"fff"},)"
            R"({"service":"queue","image":"redis:7","contextSha256":"fff"},)"
            R"({"service":"db","image":"postgres:16","contextSha256":"999"}],"force":true,"partial":true})");

  StringWriter out;
  ASSERT_TRUE(writeBody(out, "B", manifest, b, images));
  // Order: manifest, compose, then per context its archive, additional contexts and build secrets,
  // then the remaining mount secrets, then images.
  std::string want = part("B", true, "manifest", "manifest.json", "application/json", manifest) +
                     part("B", false, "compose", "compose.yaml", "text/yaml", "services: {}\n") +
                     part("B", false, "context:api", "api.tar.gz", "application/gzip", "API-TGZ") +
                     part("B", false, "additional-context:api:assets", "assets.tar.gz", "application/gzip",
                          "ASSETS-TGZ") +
                     part("B", false, "additional-context:api:base", "ddd.tar.gz", "application/gzip",
                          "BASE-IMAGE-ARCHIVE") +
                     part("B", false, "secret:api:npmrc", "npmrc", "application/octet-stream", "NPM") +
                     part("B", false, "secret:api:token", "token", "application/octet-stream", "TOK") +
                     part("B", false, "context:worker", "worker.tar.gz", "application/gzip", "WORKER-TGZ") +
                     part("B", false, "secret:cache:token", "token", "application/octet-stream", "TOK2") +
                     part("B", false, "image:fff", "fff.tar.gz", "application/gzip", "REDIS-IMAGE-ARCHIVE") +
                     "\r\n--B--\r\n";
  EXPECT_EQ(out.text, want);
  // The counting pass measures the spooled contexts without reading them, to the byte.
  Counter count(discard());
  ASSERT_TRUE(writeBody(count, "B", manifest, b, images));
  // The counted length equals the real body, which is what lets the upload declare the size before
  // streaming.
  EXPECT_EQ(count.n, static_cast<int64_t>(want.size()));
}

TEST(BundleBody, WithoutContextsSendsNullContextsAndOnlyDocumentSecretsImages) {
  TempDir tmp;
  bundle::Bundle b;
  b.composeYAML = "x";
  b.mountSecrets = {{"web", "key", "V"}};
  std::vector<ForwardedImage> images = {{"web", "nginx", "abc", tmp.file("n.tar.gz", "NGINX"), false}};
  // Empty deployment and false force leave their keys out, and no contexts gives null.
  std::string manifest = encodeManifest(b, "", images, false);
  EXPECT_EQ(manifest,
            R"({"client":"tess","contexts":null,"images":[{"service":"web","image":"nginx","contextSha256":"abc"}]})");
  EXPECT_EQ(encodeManifest(b, "", {}, false), R"({"client":"tess","contexts":null})");

  StringWriter out;
  ASSERT_TRUE(writeBody(out, "B", manifest, b, images));
  EXPECT_EQ(out.text, part("B", true, "manifest", "manifest.json", "application/json", manifest) +
                          part("B", false, "compose", "compose.yaml", "text/yaml", "x") +
                          part("B", false, "secret:web:key", "key", "application/octet-stream", "V") +
                          part("B", false, "image:abc", "abc.tar.gz", "application/gzip", "NGINX") + "\r\n--B--\r\n");
}

TEST(BundleBody, MissingImageArchiveFailsWithTheFileError) {
  bundle::Bundle b;
  std::vector<ForwardedImage> images = {{"web", "nginx", "abc", "/nonexistent/n.tar.gz", false}};
  Counter c(discard());
  // The counting pass alone reaches the missing archive and fails with the file error.
  auto r = writeBody(c, "B", encodeManifest(b, "", images, false), b, images);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open /nonexistent/n.tar.gz: no such file or directory");
}

TEST(Counter, ReportsEveryChunkOfAtMost64KiBAndEndsAtTheTotal) {
  StringWriter sink;
  std::vector<std::pair<int64_t, int64_t>> reports;
  Counter c(sink, 150000, [&](int64_t n, int64_t total) { reports.emplace_back(n, total); });
  ASSERT_TRUE(c.write(std::string(140000, 'x')));
  ASSERT_TRUE(c.write(std::string(10000, 'y')));
  EXPECT_EQ(sink.text.size(), 150000u);
  // The first 140000-byte write reports at each full 65536-byte chunk, then at 140000 once the
  // last 8928 bytes go out; the second write ends at 150000.
  std::vector<std::pair<int64_t, int64_t>> want = {
      {65536, 150000}, {131072, 150000}, {140000, 150000}, {150000, 150000}};
  EXPECT_EQ(reports, want);

  // Without a total or callback the Counter still counts every byte.
  Counter plain(discard());
  ASSERT_TRUE(plain.write(std::string(200000, 'z')));
  EXPECT_EQ(plain.n, 200000);
}

TEST(Counter, StopsAtTheFirstWriteError) {
  struct Failing : Writer {
    int calls = 0;
    base::Result<void> write(std::string_view) override {
      if (++calls == 2) return base::failf("pipe closed");
      return {};
    }
  } failing;
  int reports = 0;
  Counter c(failing, 0, [&](int64_t, int64_t) { ++reports; });
  // The data is passed on in chunks of kChunk; the second chunk fails, so n stays at one chunk and
  // only that chunk was reported.
  auto r = c.write(std::string(3 * Counter::kChunk, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "pipe closed");
  EXPECT_EQ(c.n, static_cast<int64_t>(Counter::kChunk));
  EXPECT_EQ(reports, 1);
}

TEST(MultipartForm, QuotesNamesAndMakesSixtyHexDigitBoundaries) {
  StringWriter out;
  FormWriter form(out, "B");
  // Quotes inside the name and filename are escaped with a backslash.
  ASSERT_TRUE(writeField(form, "secret:a\"b", "a\"b", "application/octet-stream", ""));
  EXPECT_EQ(out.text,
            "--B\r\nContent-Disposition: form-data; name=\"secret:a\\\"b\"; filename=\"a\\\"b\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n");
  // Each boundary is 60 lowercase hex characters, and two calls give different ones.
  std::string a = randomBoundary(), b = randomBoundary();
  EXPECT_EQ(a.size(), 60u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tess::upload
