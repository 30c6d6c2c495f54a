#pragma once
// The seam between the SOAP exchange and HTTP: "post this envelope with this SOAPAction, give
// back status, content type and body bytes". The real one runs on the HTTP client; tests
// may put a scripted one in its place.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

namespace tavio::genie {

struct SoapHttpRequest {
  std::string url;
  std::string soap_action;
  std::string envelope;
};

struct SoapHttpReply {
  int status = 0;
  std::string content_type;  // the reply's Content-Type header, empty when absent
  std::string body;          // raw bytes, not yet decoded
};

struct SoapTransportError {
  enum class Stage {
    send,  // nothing usable came back: bad address, refused, TLS, time-out
    body,  // the head came back but the body could not be read
  };
  Stage stage = Stage::send;
  std::string text;  // the HTTP client's error text
};

class SoapTransport {
 public:
  virtual ~SoapTransport() = default;
  virtual boost::asio::awaitable<std::expected<SoapHttpReply, SoapTransportError>> post(
      SoapHttpRequest request) = 0;
};

}  // namespace tavio::genie
