#pragma once
// The SOAP transport on the project's HTTP client.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "plugins/integrations/genie/api/soap_transport.h"

namespace tavio::genie {

struct HttpTransportOptions {
  std::chrono::milliseconds total_timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // Accept the practice server's own certificate when it cannot be verified, for this
  // transport's connections only.
  bool trust_server_certificate = false;
};

// Fails with the HTTP client's error text when the client cannot be built.
std::expected<std::shared_ptr<SoapTransport>, std::string> make_http_transport(
    const HttpTransportOptions& options);

}  // namespace tavio::genie
