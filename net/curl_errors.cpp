/*
 * Turns a libcurl result code into the client's HttpError. A switch picks the error kind, the kind
 * of time-out if there is one, and a short phrase; the message joins that phrase with the
 * request's name and the most specific text at hand.
 */
#include "net/curl_errors.h"

#include <fmt/format.h>

namespace tavio::net::detail {

namespace {

struct Class {
  HttpErrorKind kind;
  std::optional<TimeoutKind> timeout;
  // Points at a string literal, so it stays valid after classify returns.
  std::string_view phrase;
};

Class classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {HttpErrorKind::dns, {}, "cannot resolve host"};
    case CURLE_COULDNT_CONNECT:
      return {HttpErrorKind::connect, {}, "cannot connect"};
    // The client runs its total time-out itself, so a time-out reported by libcurl is the
    // connect time-out (name resolution included).
    case CURLE_OPERATION_TIMEDOUT:
      return {HttpErrorKind::timeout, TimeoutKind::connect, "connect timed out"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return {HttpErrorKind::tls, {}, "TLS failure"};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {HttpErrorKind::invalid_request, {}, "invalid request"};
    case CURLE_FILESIZE_EXCEEDED:
      return {HttpErrorKind::too_large, {}, "response too large"};
    case CURLE_ABORTED_BY_CALLBACK:
      return {HttpErrorKind::cancelled, {}, "request cancelled"};
    // Codes not listed, such as CURLE_RECV_ERROR, end here. So would CURLE_OK: callers must test
    // for success first.
    default:
      return {HttpErrorKind::other, {}, "request failed"};
  }
}

}  // namespace

HttpError error_from_curl(CURLcode code, std::string_view what, std::string_view detail) {
  Class c = classify(code);
  // With CURLE_COULDNT_CONNECT, "GET x" and "Connection refused" the message reads "cannot connect
  // (GET x): Connection refused".
  std::string_view text = detail.empty() ? std::string_view(curl_easy_strerror(code)) : detail;
  return HttpError(c.kind, fmt::format("{} ({}): {}", c.phrase, what, text), c.timeout);
}

}  // namespace tavio::net::detail
