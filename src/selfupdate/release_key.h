// The public half of the Ed25519 key that release manifests are signed with, fixed
// when tess is built (the TESS_RELEASE_PUBLIC_KEY cache variable, by default
// release_public_key.pem beside this file). Nothing a user, a repository or the
// environment holds at run time can replace it.
#pragma once

namespace tess::selfupdate {

// PEM text ("-----BEGIN PUBLIC KEY-----...").
extern const char* const releasePublicKeyPEM;

}  // namespace tess::selfupdate
