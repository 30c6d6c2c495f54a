/*
 * Turns parts of a response into text: the protocol version, the peer's address, the reason phrase
 * and a short header summary. The functions share no state and can be called in any order. Those
 * returning a string_view hand out literals or an empty view, so the caller need not keep anything
 * alive; the other two build a new string.
 */
#include "net/http_response.h"

#include <fmt/format.h>

#include <array>

namespace tavio::net {

// Gives HTTP/2 and HTTP/3 without a minor version and a word for unknown, so the result is never
// empty, unlike that of version_with_minor.
std::string_view to_string(HttpVersion version) {
  switch (version) {
    case HttpVersion::http1_0:
      return "HTTP/1.0";
    case HttpVersion::http1_1:
      return "HTTP/1.1";
    case HttpVersion::http2:
      return "HTTP/2";
    case HttpVersion::http3:
      return "HTTP/3";
    case HttpVersion::unknown:
      break;
  }
  return "unknown";
}

std::string_view version_with_minor(HttpVersion version) {
  switch (version) {
    case HttpVersion::http1_0:
      return "HTTP/1.0";
    case HttpVersion::http1_1:
      return "HTTP/1.1";
    case HttpVersion::http2:
      return "HTTP/2.0";
    case HttpVersion::http3:
      return "HTTP/3.0";
    case HttpVersion::unknown:
      break;
  }
  return {};
}

std::string RemoteAddress::to_string() const {
  // A colon in ip marks IPv6, which needs brackets: ::1 with port 443 gives [::1]:443, where
  // ::1:443 could be read as a longer address. The ip must come without brackets, or it would get
  // a second pair.
  if (ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

std::string_view canonical_reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      // Unlisted codes end here, such as 306, 599 or the default status 0.
      return {};
  }
}

// Walks kNames rather than the received fields, so the order is fixed and names come out in lower
// case however the server spelled them. Server: demo, Set-Cookie: a=1 and X-Cache: Miss give
// "server=demo, x-cache=Miss". With none of the names present the result is empty.
std::string diagnostic_header_summary(const Headers& headers) {
  static constexpr std::array<std::string_view, 12> kNames{"server",          "via",
                                                           "connection",      "content-type",
                                                           "content-length",  "x-amzn-requestid",
                                                           "x-amzn-trace-id", "x-amzn-errortype",
                                                           "x-amz-apigw-id",  "x-amz-cf-id",
                                                           "x-amz-cf-pop",    "x-cache"};
  const auto printable = [](std::string_view value) {
    for (unsigned char c : value) {
      // Tab passes but CR and LF do not, so a value cannot break the line. Bytes are read as
      // unsigned, so a UTF-8 lead byte such as 0xC3 fails the upper bound. An empty value passes
      // and prints as "via=".
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
  };
  std::string out;
  for (auto name : kNames) {
    auto value = headers.get(name);
    // Since get gives the first field of a name, a later repeat is not looked at, even when the
    // first is skipped as unprintable.
    if (!value || !printable(*value)) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", name, *value);
  }
  return out;
}

}  // namespace tavio::net
