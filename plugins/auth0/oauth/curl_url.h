#pragma once
// libcurl's URL parser as the sign-in plugin uses it: an owned handle and reading one part.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace tavio::auth0 {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

inline std::optional<std::string> curl_url_part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace tavio::auth0
