#include "app/utils/url_parts.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>

namespace tavio::app {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  // The parser reads a C string: what follows a NUL would silently be dropped.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("the URL holds a NUL byte"));
  const std::string owned(text);
  const auto rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  UrlParts parts;
  parts.scheme = part(url.get(), CURLUPART_SCHEME).value_or("");
  parts.host = part(url.get(), CURLUPART_HOST).value_or("");
  parts.port = part(url.get(), CURLUPART_PORT);
  parts.user = part(url.get(), CURLUPART_USER);
  parts.password = part(url.get(), CURLUPART_PASSWORD);
  parts.path = part(url.get(), CURLUPART_PATH).value_or("/");
  parts.text = part(url.get(), CURLUPART_URL).value_or(owned);
  return parts;
}

std::string loggable_url(std::string_view url) {
  auto parts = parse_url(url);
  // A text that failed to parse may be anything, a sign-in code included.
  if (!parts) return fmt::format("<not a URL, {} bytes>", url.size());
  std::string out = parts->scheme + "://" + parts->host;
  if (parts->port) out += ":" + *parts->port;
  out += parts->path;
  return out;
}

}  // namespace tavio::app
