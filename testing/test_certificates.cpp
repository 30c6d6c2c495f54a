/*
 * Makes two P-256 key pairs, a self-signed CA certificate and a localhost certificate signed by
 * that CA, and returns them as PEM text. make_cert builds both certificates, and to_pem writes
 * each object through a memory buffer. The CA has to come first, because the server certificate
 * takes its issuer name, key identifier and signature from it. OpenSSL objects are held by
 * unique_ptr, so an early error return frees them.
 */
#include "testing/test_certificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tavio::testing {

namespace {

// Takes the free function as a template argument, so the unique_ptr needs no stored function
// pointer and can be built from the raw pointer alone.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Appends the oldest error in OpenSSL's queue and removes it from there; with an empty queue the
// text is just `what`.
std::string openssl_error(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {};
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + (code ? std::string(": ") + buf : std::string());
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives extension values access to both certificates: "hash" is computed from the
  // subject's key, and "keyid" is copied from the issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

struct ExtSpec {
  int nid;
  const char* value;
};

// Signs a certificate for `key` named `common_name`; `issuer` null makes it self-signed.
std::expected<Cert, std::string> make_cert(EVP_PKEY* key, const std::string& common_name,
                                           X509* issuer, EVP_PKEY* issuer_key,
                                           std::initializer_list<ExtSpec> extensions) {
  Cert cert(X509_new());
  if (!cert) return std::unexpected(openssl_error("X509_new"));
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  Bignum serial(BN_new());
  // 63 random bits keep the serial number positive and within 8 bytes, and make a clash between
  // two certificates of one issuer unlikely.
  if (!serial || !BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return std::unexpected(openssl_error("serial number"));
  }
  // Valid from one hour ago, which tolerates a slightly slow clock on the checking side, until
  // seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  // Must come before the extensions, since the subject key identifier is a hash of this key.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tavio tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A self-signed certificate is its own issuer, so its subject name has to be complete before it
  // is copied as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& e : extensions) {
    if (!add_ext(cert.get(), signer, e.nid, e.value)) {
      return std::unexpected(openssl_error("certificate extension"));
    }
  }
  // Signing comes last because the signature covers all fields and extensions set above; a later
  // change would invalidate it.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
    return std::unexpected(openssl_error("X509_sign"));
  }
  return cert;
}

template <typename Write>
std::expected<std::string, std::string> to_pem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return std::unexpected(openssl_error("PEM"));
  char* data = nullptr;
  // `data` points into the memory BIO's own buffer, so the text is copied out before the BIO is
  // freed on return.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

std::expected<TestCertificates, std::string> make_test_certificates(const std::string& ca_name) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return std::unexpected(openssl_error("EC key"));

  // The key identifier requested here is needed later: the server certificate's "keyid:always"
  // fails if its issuer has none.
  auto ca = make_cert(ca_key.get(), ca_name, nullptr, nullptr,
                      {{NID_basic_constraints, "critical,CA:TRUE"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}});
  if (!ca) return std::unexpected(ca.error());
  // Clients match the address they connect to against the alternative names, so both loopback
  // addresses are listed as IP entries beside the DNS name.
  auto server = make_cert(server_key.get(), "localhost", ca->get(), ca_key.get(),
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                           {NID_subject_key_identifier, "hash"},
                           {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return std::unexpected(server.error());

  TestCertificates out;
  auto ca_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, ca->get()) == 1; });
  auto cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, server->get()) == 1; });
  // With no cipher and no password the key is written unencrypted, so a server can load it without
  // a passphrase.
  auto key_pem = to_pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
           1;
  });
  if (!ca_pem || !cert_pem || !key_pem) return std::unexpected(openssl_error("PEM output"));
  out.ca_cert_pem = std::move(*ca_pem);
  out.server_cert_pem = std::move(*cert_pem);
  out.server_key_pem = std::move(*key_pem);
  return out;
}

}  // namespace tavio::testing
