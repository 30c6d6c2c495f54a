#pragma once
// What came back: the status line, the header fields of the final response (after redirects),
// the peer the answer came from, and (for buffered requests) the body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_headers.h"

namespace tavio::net {

enum class HttpVersion { unknown, http1_0, http1_1, http2, http3 };
std::string_view to_string(HttpVersion version);  // "HTTP/1.1", "HTTP/2", ...
// The form with a minor version that the upload logs print ("HTTP/2.0"), or an empty view for an
// unknown version (each log names that its own way).
std::string_view version_with_minor(HttpVersion version);

struct RemoteAddress {
  std::string ip;
  std::uint16_t port = 0;
  // "127.0.0.1:8080", "[::1]:8080"
  std::string to_string() const;
};

struct ResponseHead {
  int status = 0;
  // As the server sent it; empty over HTTP/2 and HTTP/3, which carry none.
  std::string reason;
  HttpVersion version = HttpVersion::unknown;
  Headers headers;
  std::optional<RemoteAddress> remote;

  bool is_success() const { return status >= 200 && status <= 299; }
};

struct Response : ResponseHead {
  std::string body;
};

// The standard reason phrase of a status code ("OK" for 200, "Not Found" for 404), or an
// empty view for codes without one.
std::string_view canonical_reason(int status);

// The response headers that help trace a failed request through proxies and the cloud's edge,
// as "name=value, …"; values that are not printable ASCII are left out.
std::string diagnostic_header_summary(const Headers& headers);

}  // namespace tavio::net
