#include "upload/bundle_upload.h"

#include <thread>

#include "os/random_hex.h"
#include "json/json_field.h"
#include "net/body.h"
#include "tessclient/client/api_error.h"
#include "tessclient/client/client_decode.h"
#include "tessclient/client/escape.h"
#include "tessclient/client/records.h"
#include "upload/bundle_body.h"
#include "upload/multipart_form.h"

namespace tess::upload {

namespace {

// Hands body bytes to the request's pipe, waiting while the transport is behind.
class PipeWriter : public Writer {
public:
  PipeWriter(net::BodyPipe& pipe, const base::Context& ctx) : pipe_(pipe), ctx_(ctx) {}
  base::Result<void> write(std::string_view data) override { return pipe_.write(ctx_, data); }

private:
  net::BodyPipe& pipe_;
  const base::Context& ctx_;
};

Deployment decodeDeployment(const json::Json& j) {
  json::requireObject(j, "deployment");
  Deployment d;
  json::readField(j, "id", d.id);
  json::readField(j, "sequence", d.sequence);
  json::readField(j, "status", d.status);
  json::readField(j, "digest", d.digest);
  json::readField(j, "url", d.url);
  json::readField(j, "warning", d.warning);
  return d;
}

std::string uploadPath(const std::string& app, const std::string& org, const std::string& key) {
  std::string path = "/cli/applications/" + client::pathEscape(app) + "/uploads/" + client::pathEscape(key);
  if (!org.empty()) path += "?org=" + client::queryEscape(org);
  return path;
}

std::string uploadURL(const client::Client& cl, const std::string& app, const std::string& org, const std::string& key) {
  return cl.base() + uploadPath(app, org, key);
}

}  // namespace

base::Result<Deployment> bundle(const base::Context& ctx, const client::Client& cl, const std::string& app,
                                const std::string& deployment, const std::string& org, const bundle::Bundle& b,
                                const std::vector<ForwardedImage>& images, bool force, const ProgressFunc& progress,
                                const std::string& uploadKey) {
  if (app.empty()) return base::failf("application slug is required");
  const std::string manifest = encodeManifest(b, deployment, images, force);
  const std::string boundary = randomBoundary();

  // Counting pass: spooled contexts count by their size; it also surfaces an
  // unreadable image archive before anything is sent.
  Counter count(discard());
  TESS_TRY_VOID(writeBody(count, boundary, manifest, b, images));
  const int64_t total = count.n;

  // A pipe no larger than one progress chunk keeps the reports in step with what the
  // transport has actually taken.
  auto pipe = std::make_shared<net::BodyPipe>(total, Counter::kChunk);
  std::string path = "/applications/" + client::pathEscape(app) + "/bundle";
  if (!org.empty()) path += "?org=" + client::queryEscape(org);
  auto req = cl.newRequest(ctx, "POST", path, pipe);
  if (!req) return base::fail(req.error());
  net::setHeader(req->headers, "Content-Type", "multipart/form-data; boundary=" + boundary);
  if (!uploadKey.empty()) net::setHeader(req->headers, "Idempotency-Key", uploadKey);

  base::Context producerCtx = ctx.withCancel();
  std::thread producer([&, pipe] {
    PipeWriter to(*pipe, producerCtx);
    Counter sending(to, total, progress);
    auto r = writeBody(sending, boundary, manifest, b, images);
    pipe->closeWrite(r ? std::nullopt : std::optional<base::Error>(r.error()));
  });
  // On every way out the producer is told to stop and is joined: it may be blocked on
  // a pipe the transport no longer reads.
  struct Join {
    std::thread& t;
    net::BodyPipe& pipe;
    base::Context& ctx;
    ~Join() {
      pipe.closeRead();
      ctx.cancel();
      t.join();
    }
  } join{producer, *pipe, producerCtx};

  // The upload may take long on a slow line: no overall limit, only one on silence;
  // the contract version is not recorded from it.
  auto res = cl.quiet().send(std::move(*req));
  if (!res) return base::fail(res.error());
  std::string answer = (*res)->readAll(client::maxBodyBytes).value_or("");
  int status = (*res)->status();
  (*res)->close();

  if (status < 200 || status > 299)
    return base::fail(base::wrap(client::apiErrorFrom(status, answer).asError(), "bundle upload failed"));
  Deployment d;
  if (auto r = json::decode(answer, [&](const json::Json& j) { d = decodeDeployment(j); }); !r)
    return base::failf("decode deployment response: {}", r.error().text());
  return d;
}

std::string newUploadKey() { return os::randomHex(16); }

base::Result<std::optional<Deployment>> findUpload(const base::Context& ctx, const client::Client& cl,
                                                   const std::string& app, const std::string& org,
                                                   const std::string& key) {
  client::Revision rev;
  if (auto r = cl.getJSON(ctx, uploadURL(cl, app, org, key), rev); !r) {
    // Only the platform's own word that no upload carried the key means "not taken";
    // a bare 404 is a platform that cannot tell.
    const auto* api = r.error().find<client::APIError>();
    if (api && api->status == 404 && api->explained) return std::optional<Deployment>();
    return base::fail(r.error());
  }
  Deployment d;
  d.id = rev.id;
  d.sequence = rev.sequence;
  d.status = rev.status.word;
  d.url = rev.url;
  return std::optional<Deployment>(std::move(d));
}

base::Result<std::optional<Deployment>> cancelUpload(const base::Context& ctx, const client::Client& cl,
                                                     const std::string& app, const std::string& org,
                                                     const std::string& key) {
  auto req = cl.newRequest(ctx, "DELETE", uploadPath(app, org, key));
  if (!req) return base::fail(req.error());
  auto r = cl.send(std::move(*req));
  if (r) return std::optional<Deployment>();
  // Too late to cancel: the platform names the revision the upload became.
  const auto* api = r.error().find<client::APIError>();
  if (api && api->status == 409 && api->conflicting) {
    Deployment d;
    d.id = api->conflicting->id;
    d.sequence = api->conflicting->sequence;
    d.status = api->conflicting->status.word;
    d.url = api->conflicting->url;
    return std::optional<Deployment>(std::move(d));
  }
  return base::fail(r.error());
}

}  // namespace tess::upload
