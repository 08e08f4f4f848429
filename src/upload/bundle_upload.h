// The upload that turns a bundle into a new revision: one POST whose multipart body
// is streamed, never assembled, while a callback hears how much has gone out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "bundle/bundle.h"
#include "tessclient/client/client.h"
#include "upload/deployment.h"

namespace tess::upload {

// (bytes sent, bytes in all); called on the body writer's thread.
using ProgressFunc = std::function<void(int64_t sent, int64_t total)>;

// POST /applications/{app}/bundle (?org=). deployment and org may be empty. The body
// is produced twice: once to count it, so the request declares its length, and once
// into the request as the transport takes it. A refusal is "bundle upload failed:"
// around the APIError, which carries the conflicting revision of a 409. A non-empty
// uploadKey goes out as the Idempotency-Key header, so that findUpload can later
// tell whether this upload became a revision. A transfer cut short by the context is
// reset, not closed, so that a body already in the socket is not delivered whole.
base::Result<Deployment> bundle(const base::Context& ctx, const client::Client& cl, const std::string& app,
                                const std::string& deployment, const std::string& org, const bundle::Bundle& b,
                                const std::vector<ForwardedImage>& images, bool force, const ProgressFunc& progress,
                                const std::string& uploadKey = "");

// A fresh key for one upload.
std::string newUploadKey();

// The revision the upload sent with `key` became (GET
// /cli/applications/{app}/uploads/{key}); none when the platform says no upload
// carried it; an error when it could not tell (a platform without the route
// included).
base::Result<std::optional<Deployment>> findUpload(const base::Context& ctx, const client::Client& cl,
                                                   const std::string& app, const std::string& org,
                                                   const std::string& key);

// Asks the platform to refuse the upload sent with `key` should its body still arrive
// (DELETE /cli/applications/{app}/uploads/{key}): none when it will, or the revision
// the upload already became; an error when it could not say (a bare 404 is a
// platform without the route).
base::Result<std::optional<Deployment>> cancelUpload(const base::Context& ctx, const client::Client& cl,
                                                     const std::string& app, const std::string& org,
                                                     const std::string& key);

}  // namespace tess::upload
