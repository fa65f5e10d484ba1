#include "config/key_files.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace config {
namespace {

class KeyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sorvane-keys-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& content) {
    std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static EVP_PKEY* Generate(const char* type) {
    return std::string(type) == "RSA" ? EVP_RSA_gen(1024) : EVP_EC_gen("P-256");
  }

  // The key in PEM form: PKCS#1 ("traditional") or PKCS#8.
  static std::string Pem(EVP_PKEY* key, bool pkcs8) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (pkcs8)
      PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    else
      PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, length);
    BIO_free(bio);
    return text;
  }

  // PKCS#1 DER bytes under an arbitrary PEM label.
  static std::string RelabelledPkcs1(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int length = i2d_PrivateKey(key, &der);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, "SOMETHING ELSE", "", der, length);
    OPENSSL_free(der);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, size);
    BIO_free(bio);
    return text;
  }

  std::string folder_;
};

TEST_F(KeyFiles, ReadsRsaKeysInPkcs1AndPkcs8Form) {
  EVP_PKEY* rsa = Generate("RSA");
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"pkcs1.pem", Pem(rsa, false)},
           {"pkcs8.pem", Pem(rsa, true)},
           {"labelled.pem", RelabelledPkcs1(rsa)},
           {"preamble.pem", "some text before the block\n" + Pem(rsa, true)},
       }) {
    std::string error;
    auto key = getKeyFromFile(Write(name, content), &error);
    ASSERT_TRUE(key) << name << ": " << error;
    EXPECT_EQ(EVP_PKEY_get_base_id(key->get()), EVP_PKEY_RSA) << name;
    EXPECT_EQ(EVP_PKEY_eq(key->get(), rsa), 1) << name;
  }
  EVP_PKEY_free(rsa);
}

TEST_F(KeyFiles, RefusesWhatIsNotAnRsaKey) {
  EVP_PKEY* ec = Generate("EC");
  std::string error;
  EXPECT_FALSE(getKeyFromFile(Write("ec8.pem", Pem(ec, true)), &error));
  EXPECT_EQ(error, "Unable to cast key to RSA key");
  EVP_PKEY_free(ec);

  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"empty.pem", ""},
           {"text.pem", "not a key at all\n"},
           {"garbage.pem", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"},
       }) {
    error.clear();
    EXPECT_FALSE(getKeyFromFile(Write(name, content), &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  error.clear();
  EXPECT_FALSE(getKeyFromFile(folder_ + "/missing.pem", &error));
  EXPECT_NE(error.find("no such file or directory"), std::string::npos) << error;
}

TEST_F(KeyFiles, CredentialKeyMustBe32BytesAfterTrimming) {
  struct Case {
    std::string content;
    std::string error;
  };
  const std::string k32(32, 'k');
  const Case cases[] = {
      {k32, ""},
      {k32 + "\n", ""},
      {"  \t" + k32 + "\r\n\n", ""},
      {std::string(31, 'k'), "encryption key must be 256 bits in length. Retrieved 248 bits from file"},
      {std::string(33, 'k'), "encryption key must be 256 bits in length. Retrieved 264 bits from file"},
      {std::string(31, 'k') + "\n", "encryption key must be 256 bits in length. Retrieved 248 bits from file"},
      {"", "encryption key must be 256 bits in length. Retrieved 0 bits from file"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto key = getEncryptedCredentialsKey(Write("cred.key", c.content), &error);
    EXPECT_EQ(error, c.error);
    if (c.error.empty())
      EXPECT_EQ(key, k32);
    else
      EXPECT_FALSE(key);
  }
  std::string error;
  EXPECT_EQ(getEncryptedCredentialsKey("", &error), "");  // no path: no key
  EXPECT_FALSE(getEncryptedCredentialsKey(folder_ + "/missing", &error));
  EXPECT_FALSE(getEncryptedCredentialsKey(folder_, &error));  // a folder cannot be read
}

TEST(GeneratedKey, IsAnRsaKeyOfTheAskedSize) {
  std::string error;
  auto key = GenerateRsaKey(1024, &error);
  ASSERT_TRUE(key) << error;
  EXPECT_EQ(EVP_PKEY_get_base_id(key->get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key->get()), 1024);
}

}  // namespace
}  // namespace config
