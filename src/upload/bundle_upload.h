// The upload that turns a bundle into a new revision: one POST whose multipart body
// is streamed, never assembled, while a callback hears how much has gone out.
#pragma once

#include <cstdint>
#include <functional>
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
// around the APIError, which carries the conflicting revision of a 409.
base::Result<Deployment> bundle(const base::Context& ctx, const client::Client& cl, const std::string& app,
                                const std::string& deployment, const std::string& org, const bundle::Bundle& b,
                                const std::vector<ForwardedImage>& images, bool force, const ProgressFunc& progress);

}  // namespace tess::upload
