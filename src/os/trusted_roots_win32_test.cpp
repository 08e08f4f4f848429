// The ROOT and CA stores read as certificates OpenSSL can take.
#include "os/trusted_roots.h"

#include <gtest/gtest.h>

namespace tess::os {
namespace {

TEST(SystemTrustedCertificates, ReadsTheStoresOnceAsDER) {
  const auto& certs = systemTrustedCertificates();
  ASSERT_FALSE(certs.empty()) << "the ROOT store of a Windows system is never empty";
  for (const auto& d : certs) {
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(d[0]), 0x30) << "a DER certificate is a SEQUENCE";
  }
  EXPECT_EQ(&systemTrustedCertificates(), &certs);
}

}  // namespace
}  // namespace tess::os
