#include "upload/bundle_upload.h"

#include <thread>

#include "net/body.h"
#include "tessclient/client/escape.h"
#include "tessclient/client/json_field.h"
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

Deployment decodeDeployment(const client::Json& j) {
  client::requireObject(j, "deployment");
  Deployment d;
  client::readField(j, "id", d.id);
  client::readField(j, "sequence", d.sequence);
  client::readField(j, "status", d.status);
  client::readField(j, "digest", d.digest);
  client::readField(j, "url", d.url);
  client::readField(j, "warning", d.warning);
  return d;
}

}  // namespace

base::Result<Deployment> bundle(const base::Context& ctx, const client::Client& cl, const std::string& app,
                                const std::string& deployment, const std::string& org, const bundle::Bundle& b,
                                const std::vector<ForwardedImage>& images, bool force, const ProgressFunc& progress) {
  if (app.empty()) return base::failf("application slug is required");
  const std::string manifest = encodeManifest(b, deployment, images, force);
  const std::string boundary = randomBoundary();

  // Counting pass: also surfaces an unreadable archive before anything is sent.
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

  // The upload may take long on a slow line: no overall limit, and the contract
  // version is not recorded from it.
  auto res = cl.streaming().send(std::move(*req));
  if (!res) return base::fail(res.error());
  std::string answer = (*res)->readAll(client::maxBodyBytes).value_or("");
  int status = (*res)->status();
  (*res)->close();

  if (status < 200 || status > 299)
    return base::fail(base::wrap(client::apiErrorFrom(status, answer).asError(), "bundle upload failed"));
  try {
    return decodeDeployment(client::Json::parse(answer));
  } catch (const std::exception& e) {
    return base::failf("decode deployment response: {}", client::jsonMessage(e));
  }
}

}  // namespace tess::upload
