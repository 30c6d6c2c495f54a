#pragma once
// A throw-away certificate authority and a server certificate it signed, made at test time,
// for TLS servers on the loopback interface (names 127.0.0.1, ::1 and localhost).

#include <expected>
#include <string>

namespace tavio::testing {

struct TestCertificates {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// `ca_name` becomes the CA's common name, so that two calls give two unrelated CAs.
std::expected<TestCertificates, std::string> make_test_certificates(
    const std::string& ca_name = "Tavio Test CA");

}  // namespace tavio::testing
