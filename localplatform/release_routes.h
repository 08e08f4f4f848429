// Self-update channels published from a directory (tessary-local --releases DIR):
// each channel directory DIR/stable and DIR/dev that exists publishes the version
// in its `version` file and one archive per executable named tess-OS-ARCH beside
// it, built on demand and kept until the executable or the version changes. A
// `bad-checksum` file in a channel directory makes its manifest lie about every
// archive's SHA-256, so clients can be seen refusing it. With a signer, each
// manifest's signature answers beside it (CHANNEL.json.sig); without one there is
// none, as for a server that cannot sign.
#pragma once

#include <optional>
#include <string>

#include "localplatform/release_signature.h"
#include "localplatform/router.h"

namespace tess::localplatform {

// Manifests at /install/<channel>.json and archives at /install/<channel>/<file>,
// none of them asking for a token. Download URLs name the host the client asked
// for, with https when the server speaks TLS.
void registerReleaseRoutes(Router& r, std::string releasesDir, bool tls, std::optional<ReleaseSigner> signer);

}  // namespace tess::localplatform
