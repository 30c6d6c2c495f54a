/*
 * Generates two sets of test certificates and has OpenSSL parse them, verify the server
 * certificate of the first against each CA in turn, and say which host names and addresses that
 * certificate covers.
 */
#include "testing/test_certificates.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tavio::testing {
namespace {

using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Cert parse(const std::string& pem) {
  // The BIO reads `pem` in place and the certificate is decoded into its own memory, so the BIO
  // can be freed before returning. Text without a readable certificate gives a null Cert.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return Cert(cert, X509_free);
}

// Full chain verification of `leaf` against `ca` as the only trust anchor.
bool verifies(X509* leaf, X509* ca) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // No intermediates are supplied, so the leaf must be issued by `ca` directly.
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ok;
}

TEST(TestCertificates, ServerCertificateChainsToItsOwnCaOnlyAndNamesLoopback) {
  auto a = make_test_certificates();
  auto b = make_test_certificates("Other CA");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  auto ca_a = parse(a->ca_cert_pem);
  auto ca_b = parse(b->ca_cert_pem);
  auto leaf_a = parse(a->server_cert_pem);
  ASSERT_TRUE(ca_a && ca_b && leaf_a);

  EXPECT_TRUE(verifies(leaf_a.get(), ca_a.get()));
  EXPECT_FALSE(verifies(leaf_a.get(), ca_b.get()));
  // Exactly 1 is a CA by its basic constraints; other non-zero answers stand for weaker evidence.
  EXPECT_EQ(X509_check_ca(ca_a.get()), 1);
  EXPECT_EQ(X509_check_ca(leaf_a.get()), 0);

  struct Name {
    const char* text;
    bool is_ip;
    bool covered;
  };
  for (const Name& n :
       {Name{"127.0.0.1", true, true}, Name{"::1", true, true}, Name{"localhost", false, true},
        Name{"10.0.0.1", true, false}, Name{"example.test", false, false}}) {
    int r = n.is_ip ? X509_check_ip_asc(leaf_a.get(), n.text, 0)
                    : X509_check_host(leaf_a.get(), n.text, 0, 0, nullptr);
    // Only 1 is a match; 0 and negative results both count as not covered.
    EXPECT_EQ(r == 1, n.covered) << n.text;
  }
  EXPECT_NE(a->server_key_pem.find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace tavio::testing
