#include "config/tls_names.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(TlsNames, VersionsByExactName) {
  EXPECT_EQ(getTLSVersion("VersionTLS10"), 0x0301);
  EXPECT_EQ(getTLSVersion("VersionTLS11"), 0x0302);
  EXPECT_EQ(getTLSVersion("VersionTLS12"), 0x0303);
  EXPECT_EQ(getTLSVersion("VersionTLS13"), 0x0304);
  EXPECT_EQ(getTLSVersion(""), 0);
  EXPECT_EQ(getTLSVersion("versiontls12"), 0);
  EXPECT_EQ(getTLSVersion("TLS1.2"), 0);
}

TEST(TlsNames, CipherSuitesKeepOrderAndUnknownNamesStayAsZero) {
  EXPECT_EQ(getTLSCipherSuites({"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
                                "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "TLS_RSA_WITH_AES_256_GCM_SHA384"}),
            (std::vector<uint16_t>{0xc02f, 0xc02b, 0xc030, 0x009d}));
  EXPECT_EQ(getTLSCipherSuites({"TLS_AES_128_GCM_SHA256", "nope", "tls_aes_256_gcm_sha384", "TLS_FALLBACK_SCSV"}),
            (std::vector<uint16_t>{0x1301, 0, 0, 0x5600}));
  EXPECT_EQ(getTLSCipherSuites({"TLS_RSA_WITH_RC4_128_SHA", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305",
                                "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256"}),
            (std::vector<uint16_t>{0x0005, 0xcca9, 0xc012, 0xc023}));
  EXPECT_TRUE(getTLSCipherSuites({}).empty());
}

TEST(TlsNames, CurvesHaveTwoNamesEach) {
  EXPECT_EQ(getTLSCurves({"CurveP521", "CurveP384", "CurveP256"}), (std::vector<uint16_t>{25, 24, 23}));
  EXPECT_EQ(getTLSCurves({"secp256r1", "secp384r1", "secp521r1", "x25519", "X25519"}),
            (std::vector<uint16_t>{23, 24, 25, 29, 29}));
  EXPECT_EQ(getTLSCurves({"P-256", "curvep256"}), (std::vector<uint16_t>{0, 0}));
}

}  // namespace
}  // namespace config
