#include "net/curl_errors.h"

#include <gtest/gtest.h>

namespace tavio::net::detail {
namespace {

// Callers retry on time-outs and connection failures only, and report certificate problems
// differently: the classification must keep those apart. (Name resolution cannot be provoked
// without leaving the loopback interface, so it is covered here only.)
TEST(CurlErrors, ClassifiesWhatCallersActOn) {
  struct Case {
    CURLcode code;
    HttpErrorKind kind;
    bool is_timeout;
    bool is_connect;
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, HttpErrorKind::dns, false, false},
      {CURLE_COULDNT_CONNECT, HttpErrorKind::connect, false, true},
      {CURLE_OPERATION_TIMEDOUT, HttpErrorKind::timeout, true, true},
      {CURLE_PEER_FAILED_VERIFICATION, HttpErrorKind::tls, false, false},
      {CURLE_SSL_CONNECT_ERROR, HttpErrorKind::tls, false, false},
      {CURLE_SSL_CACERT_BADFILE, HttpErrorKind::tls, false, false},
      {CURLE_FILESIZE_EXCEEDED, HttpErrorKind::too_large, false, false},
      {CURLE_URL_MALFORMAT, HttpErrorKind::invalid_request, false, false},
      {CURLE_RECV_ERROR, HttpErrorKind::other, false, false},
      {CURLE_PARTIAL_FILE, HttpErrorKind::other, false, false},
      {CURLE_GOT_NOTHING, HttpErrorKind::other, false, false},
  };
  for (const auto& c : cases) {
    HttpError e = error_from_curl(c.code, "GET https://h/p", "");
    EXPECT_EQ(e.kind(), c.kind) << curl_easy_strerror(c.code);
    EXPECT_EQ(e.is_timeout(), c.is_timeout) << curl_easy_strerror(c.code);
    EXPECT_EQ(e.is_connect(), c.is_connect) << curl_easy_strerror(c.code);
    // Without libcurl's own detail, its generic text stands in.
    EXPECT_NE(e.message().find(curl_easy_strerror(c.code)), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("GET https://h/p"), std::string::npos) << e.message();
  }
  EXPECT_EQ(error_from_curl(CURLE_OPERATION_TIMEDOUT, "x", "").timeout(), TimeoutKind::connect);
  EXPECT_NE(error_from_curl(CURLE_COULDNT_CONNECT, "x", "Connection refused")
                .message()
                .find("Connection refused"),
            std::string::npos);
}

}  // namespace
}  // namespace tavio::net::detail
