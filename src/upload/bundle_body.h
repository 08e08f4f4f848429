// The upload's body: a JSON manifest describing everything, then the compose
// document, the context archives, the secret values and the forwarded images, as one
// multipart form. The same inputs always give the same bytes for a given boundary,
// which is what lets the upload count the body first and stream it afterwards.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "bundle/bundle.h"
#include "upload/counter.h"
#include "upload/deployment.h"

namespace tess::upload {

// The manifest as compact JSON. The deployment key is left out when empty, images
// when there are none, force and partial when false; contexts is null without any.
std::string encodeManifest(const bundle::Bundle& b, const std::string& deployment,
                           const std::vector<ForwardedImage>& images, bool force);

// Writes the whole form: manifest, compose document, per context its archive, its
// uploaded additional contexts and its build secrets, then the run-time secrets not
// already sent, then each forwarded image archive once per digest. Held images and
// held image contexts are listed in the manifest but have no part.
base::Result<void> writeBody(Writer& w, const std::string& boundary, const std::string& manifest,
                             const bundle::Bundle& b, const std::vector<ForwardedImage>& images);

}  // namespace tess::upload
