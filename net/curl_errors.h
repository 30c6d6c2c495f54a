#pragma once
// Internal: classification of libcurl's result codes into the client's error kinds.

#include <curl/curl.h>

#include <string_view>

#include "net/http_error.h"

namespace tavio::net::detail {

// `what` names the request ("GET http://host/path", already without query); `detail` is
// libcurl's error buffer (may be empty).
HttpError error_from_curl(CURLcode code, std::string_view what, std::string_view detail);

}  // namespace tavio::net::detail
