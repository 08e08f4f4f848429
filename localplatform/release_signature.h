// Signing release manifests as scripts/release does: a detached Ed25519 signature of
// the manifest's exact bytes, written as one line of base64 (CHANNEL.json.sig).
// tessary-local signs what it publishes with the key given on its command line; a
// test build of tess trusts the test key in tests/keys/.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::localplatform {

class ReleaseSigner {
public:
  // From an Ed25519 private key in PEM form.
  static base::Result<ReleaseSigner> fromPEM(std::string_view privateKeyPEM);

  // The base64 signature of message, and a line feed.
  std::string sign(std::string_view message) const;

private:
  struct Key;
  std::shared_ptr<Key> key_;
};

}  // namespace tess::localplatform
