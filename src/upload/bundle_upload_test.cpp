/*
 * Runs bundle() against a local platform server started inside the test process and checks what
 * comes back: the revision it creates, the refusal text and its APIError, or the requests the
 * server logged. Each test starts its own Platform and Project. Project holds a temporary
 * directory with one build context, and it packs that context again each time a Bundle is asked
 * for. Platform owns the server, builds a Client with the server's URL and token, and filters the
 * request log down to bundle posts. Any test that expects an upload to be accepted must create the
 * application "shop" first.
 */
#include "upload/bundle_upload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "bundle/pack_context.h"
#include "localplatform/server.h"
#include "tessclient/client/api_error.h"
#include "tessclient/client/applications.h"
#include "tessclient/client/held_images.h"

namespace tess::upload {
namespace {

namespace fs = std::filesystem;

// Port 0 leaves the choice of port to the server. The token set here is the one client() reads
// back through server->token().
struct Platform {
  std::unique_ptr<localplatform::Server> server;
  Platform() {
    localplatform::ServerOptions o;
    o.port = 0;
    o.token = "upload-test-token";
    server = localplatform::Server::start(std::move(o)).value();
  }
  client::Client client() const { return client::Client(server->baseURL(), server->token()); }
  // Keeps only the requests whose target contains "/bundle". Application creation and any other
  // calls a test makes are therefore left out of the counts and header checks.
  std::vector<localplatform::LoggedRequest> bundleRequests() const {
    std::vector<localplatform::LoggedRequest> out;
    for (auto& r : server->script().requests())
      if (r.target.find("/bundle") != std::string::npos) out.push_back(r);
    return out;
  }
};

struct Project {
  fs::path dir;
  Project() {
    // The process id plus a static counter give each Project a different directory, both across
    // parallel test processes and within one run.
    dir = fs::temp_directory_path() / fmt::format("tess-upload-{}-{}", ::getpid(), counter++);
    fs::create_directories(dir / "web");
    write("web/Dockerfile", "FROM nginx\nCOPY . /usr/share/nginx/html\n");
    // Incompressible, so the body spans several progress chunks.
    std::mt19937 rng(7);
    // 300000 random bytes barely shrink under gzip. The body is therefore over 300000 bytes, and
    // at 65536 bytes per chunk that makes at least five progress reports, the count the first test
    // asserts.
    std::string noise(300000, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    write("web/noise.bin", noise);
  }
  ~Project() { fs::remove_all(dir); }
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir / rel, std::ios::binary) << text; }

  // Packs web/ anew on every call, so each Bundle it returns gets its own spool. The compose
  // document's service "web" uses the secret "key", which mountSecrets fills.
  bundle::Bundle bundle() const {
    auto packed = bundle::packContext(base::Context::background(), (dir / "web").string()).value();
    bundle::Bundle b;
    b.projectName = "shop";
    b.composeYAML = "services:\n  web:\n    build:\n      context: ./web\n    ports:\n      - target: 80\n"
                    "    secrets: [key]\n";
    b.serviceNames = {"web"};
    bundle::Context c;
    c.service = "web";
    c.dockerfile = "Dockerfile";
    c.sha256 = packed.sha256;
    c.tarGz = packed.tarGz;
    b.contexts = {c};
    // Entries read as (service, name, value), as the later strangerSecret case shows through the
    // part name "secret:ghost:key".
    b.mountSecrets = {{"web", "key", "s3cret"}};
    return b;
  }
  static inline int counter = 0;
};

// The route answers 404 for an application the server lacks, as the last test shows. Tests that
// expect acceptance therefore create "shop" here first.
void createApp(const client::Client& cl, const std::string& slug) {
  ASSERT_TRUE(client::createApplicationWithIsolation(base::Context::background(), cl, slug, slug, "local", ""));
}

TEST(BundleUpload, DeclaresTheLengthItSendsAndReportsProgressUpToTheTotal) {
  Platform p;
  auto cl = p.client();
  createApp(cl, "shop");
  Project proj;
  // The progress callback runs on the body writer's thread, not the test's, so the reports are
  // collected under a lock.
  std::mutex mu;
  std::vector<std::pair<int64_t, int64_t>> reports;
  auto d = bundle(base::Context::background(), cl, "shop", "main", "", proj.bundle(), {}, false,
                  [&](int64_t n, int64_t total) {
                    std::lock_guard l(mu);
                    reports.emplace_back(n, total);
                  });
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->sequence, 1);
  EXPECT_EQ(d->status, "pending");
  EXPECT_FALSE(d->id.empty());
  EXPECT_TRUE(d->digest.starts_with("sha256:"));

  auto logged = p.bundleRequests();
  ASSERT_EQ(logged.size(), 1u);
  // value_or("-1") turns a missing Content-Length into -1 for stoll, so every later comparison
  // fails instead of the parse failing.
  int64_t declared = std::stoll(localplatform::findHeader(logged[0].headers, "Content-Length").value_or("-1"));
  // With no Transfer-Encoding, the length counted in the first pass was declared outright and the
  // body was not chunked.
  EXPECT_FALSE(localplatform::findHeader(logged[0].headers, "Transfer-Encoding"));
  ASSERT_GT(reports.size(), 4u);
  EXPECT_EQ(reports.back().first, declared);
  int64_t prev = 0;
  for (auto [n, total] : reports) {
    EXPECT_EQ(total, declared);
    EXPECT_GT(n, prev);
    // 65536 is Counter::kChunk: no single report may cover more than one chunk.
    EXPECT_LE(n - prev, 65536);
    prev = n;
  }
  EXPECT_TRUE(localplatform::findHeader(logged[0].headers, "Content-Type")
                  .value_or("")
                  .starts_with("multipart/form-data; boundary="));
}

// First upload is revision 1. The identical second upload is refused with 409 and names revision
// 1. force gives revision 2, and a changed secret value gives revision 3 without force, so secret
// values count toward sameness.
TEST(BundleUpload, IdenticalUploadIsRefusedWithTheRevisionUnlessForced) {
  Platform p;
  auto cl = p.client();
  createApp(cl, "shop");
  Project proj;
  auto b = proj.bundle();
  auto ctx = base::Context::background();
  ASSERT_TRUE(bundle(ctx, cl, "shop", "main", "", b, {}, false, nullptr));

  auto again = bundle(ctx, cl, "shop", "main", "", b, {}, false, nullptr);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text().starts_with("bundle upload failed: this upload is identical to revision #1"))
      << again.error().text();
  auto* api = again.error().find<client::APIError>();
  ASSERT_TRUE(api && api->conflicting);
  EXPECT_EQ(api->status, 409);
  EXPECT_EQ(api->conflicting->sequence, 1);
  EXPECT_FALSE(api->conflicting->url.empty());

  auto forced = bundle(ctx, cl, "shop", "main", "", b, {}, true, nullptr);
  ASSERT_TRUE(forced) << forced.error().text();
  EXPECT_EQ(forced->sequence, 2);

  // A changed secret value is a different bundle.
  b.mountSecrets[0].value = "rotated";
  auto changed = bundle(ctx, cl, "shop", "main", "", b, {}, false, nullptr);
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_EQ(changed->sequence, 3);
}

// The platform checks each part against the manifest. Here that means a context digest that does
// not match, a context that is not gzip, and a secret for a service the compose document lacks.
// The deployment is left empty, which bundle() allows.
TEST(BundleUpload, PlatformRefusesWhatDoesNotMatchTheManifest) {
  Platform p;
  auto cl = p.client();
  createApp(cl, "shop");
  Project proj;
  auto ctx = base::Context::background();

  auto tampered = proj.bundle();
  // Sixty-four 'a's form a well-formed SHA-256 hex string, but the packed context does not hash to
  // it.
  tampered.contexts[0].sha256 = std::string(64, 'a');
  auto r = bundle(ctx, cl, "shop", "", "", tampered, {}, false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with(
      "bundle upload failed: part \"context:web\" does not match its digest: its tar stream hashes to "))
      << r.error().text();

  auto notGzip = proj.bundle();
  notGzip.contexts[0].tarGz = os::Spool::ofBytes("plain bytes").value();
  r = bundle(ctx, cl, "shop", "", "", notGzip, {}, false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("bundle upload failed: part \"context:web\": gzip: ")) << r.error().text();

  auto strangerSecret = proj.bundle();
  strangerSecret.mountSecrets.push_back({"ghost", "key", "x"});
  r = bundle(ctx, cl, "shop", "", "", strangerSecret, {}, false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "bundle upload failed: part \"secret:ghost:key\" names service \"ghost\", which the compose document "
            "does not have");
}

// The order of cases matters. The "held" cases first fail because nothing is held yet. They
// succeed only after "sent" has delivered the archive, which the platform then holds both as an
// image and as a base-image context.
TEST(BundleUpload, PlatformChecksForwardedImagesAndHoldsThemOnceTaken) {
  Platform p;
  auto cl = p.client();
  createApp(cl, "shop");
  Project proj;
  auto ctx = base::Context::background();
  fs::create_directories(proj.dir / "img");
  proj.write("img/layer.txt", "an image archive stands in here\n");
  auto packed = bundle::packContext(ctx, (proj.dir / "img").string()).value();
  // Forwarded images are read from a file path, so the packed tarball is written to disk under the
  // project.
  proj.write("img.tar.gz", packed.tarGz.readAll().value());
  const std::string path = (proj.dir / "img.tar.gz").string();
  const ForwardedImage sent{"web", "ghcr.io/o/app:1", packed.sha256, path, false};
  // Makes a bundle whose web context lists an image-kind additional context with the packed
  // digest, marked held, so no part is sent for it.
  auto heldBase = [&] {
    auto b = proj.bundle();
    bundle::AdditionalContext base;
    base.name = "ghcr.io/o/base:1";
    base.kind = "image";
    base.sha256 = packed.sha256;
    base.held = true;
    b.contexts[0].additionalContexts = {base};
    return b;
  };
  struct Case {
    std::string name;
    bundle::Bundle bundle;
    std::vector<ForwardedImage> images;
    std::string err;  // empty: accepted
  } cases[] = {
      {"claimed held before the platform has it", proj.bundle(), {{"web", sent.image, packed.sha256, "", true}},
       "bundle upload failed: image \"ghcr.io/o/app:1\" of service \"web\" was neither sent nor held by the "
       "platform"},
      {"base image claimed held before the platform has it", heldBase(), {},
       "bundle upload failed: the manifest lists \"additional-context:web:ghcr.io/o/base:1\", but the body has no "
       "such part and the platform does not hold it"},
      {"archive under another digest", proj.bundle(), {{"web", sent.image, std::string(64, 'c'), path, false}},
       "bundle upload failed: part \"image:" + std::string(64, 'c') + "\" does not match its digest: its tar stream "
       "hashes to " + packed.sha256 + ", the manifest says " + std::string(64, 'c')},
      {"for a service the document lacks", proj.bundle(), {{"ghost", sent.image, packed.sha256, path, false}},
       "bundle upload failed: manifest lists image \"ghcr.io/o/app:1\" for service \"ghost\", which the compose "
       "document does not have"},
      {"sent", proj.bundle(), {sent}, ""},
      // Once taken, the archive is held: as an image and as a base image context.
      {"held", proj.bundle(), {{"web", sent.image, packed.sha256, "", true}}, ""},
      {"base image held", heldBase(), {}, ""},
  };
  for (const auto& c : cases) {
    // force is true so that the repeated accepted uploads are not refused as identical to an
    // earlier revision.
    auto r = bundle(ctx, cl, "shop", "", "", c.bundle, c.images, true, nullptr);
    if (c.err.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.err) << c.name;
    }
  }
  // The held lookup answers the same, for either list, and leaves out what it lacks.
  std::vector<std::string> asked{packed.sha256, std::string(64, 'd')};
  // The same digest list is passed for images and for contexts. The 'd' digest was never uploaded,
  // so both answers hold only packed.sha256.
  auto held = client::heldImages(ctx, cl, "shop", "", &asked, &asked);
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(held->images, std::set<std::string>{packed.sha256});
  EXPECT_EQ(held->contexts, std::set<std::string>{packed.sha256});
}

// No application is created here, and both calls must fail locally. The empty request log at the
// end proves nothing reached the server.
TEST(BundleUpload, FailsBeforeAnyRequestWhenAnArchiveIsMissingOrTheSlugEmpty) {
  Platform p;
  auto cl = p.client();
  Project proj;
  std::vector<ForwardedImage> images = {{"db", "postgres:16", std::string(64, 'b'), "/nonexistent/db.tar.gz", false}};
  auto r = bundle(base::Context::background(), cl, "shop", "", "", proj.bundle(), images, false, nullptr);
  ASSERT_FALSE(r);
  // The text carries no "bundle upload failed:" prefix, because it comes from opening the local
  // archive before any request is made.
  EXPECT_EQ(r.error().text(), "open /nonexistent/db.tar.gz: no such file or directory");

  r = bundle(base::Context::background(), cl, "", "", "", proj.bundle(), {}, false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "application slug is required");
  EXPECT_TRUE(p.server->script().requests().empty());
}

// "a/b" must reach the server as the single segment a%2Fb, and the space in "my org" as "+". The
// application does not exist, so the logged request ends in 404.
TEST(BundleUpload, EscapesTheSlugAsOneSegmentAndTheOrganizationAsAQueryValue) {
  Platform p;
  Project proj;
  auto r = bundle(base::Context::background(), p.client(), "a/b", "", "my org", proj.bundle(), {}, false, nullptr);
  ASSERT_FALSE(r);
  auto logged = p.bundleRequests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "/applications/a%2Fb/bundle?org=my+org");
  EXPECT_EQ(r.error().find<client::APIError>()->status, 404);
}

}  // namespace
}  // namespace tess::upload
