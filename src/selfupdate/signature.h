// Detached Ed25519 signatures over the exact bytes of a release manifest. The
// signature travels beside the manifest (CHANNEL.json.sig) as one line of base64, so
// a static web server can publish both and the manifest stays as tools read it.
#pragma once

#include <string_view>

#include "base/error.h"

namespace tess::selfupdate {

// Fails, saying why, unless `signatureBase64` is a signature of `message` by the
// private half of `publicKeyPEM` (an Ed25519 public key in PEM form).
base::Result<void> verifySignature(std::string_view message, std::string_view signatureBase64,
                                   std::string_view publicKeyPEM);

}  // namespace tess::selfupdate
