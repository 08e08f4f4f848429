/*
 * Checks verifySignature against signatures that localplatform::ReleaseSigner makes with test keys
 * read from tests/keys under TESS_SOURCE_DIR. Each table case changes one thing: the message, the
 * signature's bytes or shape, or the key. Each expects the exact error text, or none.
 */
#include "selfupdate/signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "localplatform/release_signature.h"

namespace tess::selfupdate {
namespace {

std::string readKey(const std::string& name) {
  // TESS_SOURCE_DIR must be defined when this test is compiled, since the key files are read from
  // the source tree at run time.
  std::ifstream f(std::filesystem::path(TESS_SOURCE_DIR) / "tests" / "keys" / name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(VerifySignature, OnlyTheKeysSignatureOfTheseExactBytes) {
  const std::string manifest = R"({"channel":"stable","version":"1.3.0","artifacts":[]})" "\n";
  const std::string publicKey = readKey("release_test_public.pem");
  const std::string good = localplatform::ReleaseSigner::fromPEM(readKey("release_test_private.pem"))->sign(manifest);
  const std::string stranger = localplatform::ReleaseSigner::fromPEM(readKey("stranger_private.pem"))->sign(manifest);
  std::string flipped = good;
  // Changing one character inside the first 86 keeps the text well formed. The failure must then
  // come from the cryptographic check, not the shape check.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // Cases "cut short" (40 characters), "with something after it" (92) and "empty" all fail the
  // 88-character shape check before any decoding. A key that is no PEM fails when it is read.
  // Dropping the signer's final character still verifies because surrounding white space is
  // trimmed.
  struct Case {
    const char* name;
    std::string message, signature, key;
    std::string want;  // "" when it verifies
  } cases[] = {
      {"as signed", manifest, good, publicKey, ""},
      {"without the final line feed", manifest, good.substr(0, good.size() - 1), publicKey, ""},
      {"a byte of the manifest changed", R"({"channel":"stable","version":"6.6.6","artifacts":[]})" "\n", good,
       publicKey, "the signature does not match"},
      {"a byte of the signature changed", manifest, flipped, publicKey, "the signature does not match"},
      {"another key's signature", manifest, stranger, publicKey, "the signature does not match"},
      {"cut short", manifest, good.substr(0, 40), publicKey, "the signature is not one line of base64 holding 64 bytes"},
      {"with something after it", manifest, good + "AAAA", publicKey,
       "the signature is not one line of base64 holding 64 bytes"},
      {"empty", manifest, "", publicKey, "the signature is not one line of base64 holding 64 bytes"},
      {"a key that is no key", manifest, good, "not a key",
       "the release key built into tess is not an Ed25519 public key"},
  };
  for (const auto& c : cases) {
    auto r = verifySignature(c.message, c.signature, c.key);
    // An empty want means success; the case name labels any mismatch.
    EXPECT_EQ(r ? "" : r.error().text(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tess::selfupdate
