/*
 * Derives the identity service's addresses from the configured domain and builds the HTTP client
 * for the plugin. Each address starts in parse_base, which checks and normalises the domain; the
 * callers then adjust the parsed handle and write it back as text. Failures of these steps travel
 * as AuthorizeUrl errors. Nothing is cached, so each call parses the configuration again.
 */
#include "plugins/auth0/oauth/identity_addresses.h"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <memory>

#include "net/url.h"
#include "plugins/auth0/oauth/curl_url.h"

namespace tavio::auth0 {

namespace {

using Variant = Auth0Error::Variant;

using Url = CurlUrl;

Auth0Error url_error(std::string text) { return Auth0Error(Variant::AuthorizeUrl, std::move(text)); }
Auth0Error url_error(CURLUcode code) { return url_error(curl_url_strerror(code)); }

std::optional<std::string> get_url_part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  return curl_url_part(url, which, flags);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad (the parser has normalised other IPv4 forms).
  int parts = 0;
  int first = -1;
  for (std::size_t pos = 0; pos <= host.size(); ++parts) {
    // The last part has no dot after it, so dot falls back to the end of the host; pos then
    // becomes size + 1 and ends the loop. A trailing dot leaves pos at size and fails on the empty
    // part.
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    int value = 0;
    const auto [end, ec] = std::from_chars(host.data() + pos, host.data() + dot, value);
    if (ec != std::errc() || end != host.data() + dot || dot == pos || value > 255) return false;
    if (parts == 0) first = value;
    pos = dot + 1;
  }
  return parts == 4 && first == 127;
}

// The base as the parser reads it, host lower-cased and a default port dropped, so that the
// addresses come out in one canonical form.
std::expected<Url, Auth0Error> parse_base(const Auth0Config& config) {
  const std::string_view domain = config.domain;
  std::string text = domain.starts_with("http://") || domain.starts_with("https://") ? std::string(domain)
                                                                                      : "https://" + std::string(domain);
  // The parser reads a C string: what follows a NUL would silently be dropped.
  if (text.find('\0') != std::string::npos) return std::unexpected(url_error("the URL holds a NUL byte"));
  Url url(curl_url());
  if (!url) return std::unexpected(url_error("out of memory"));
  if (const auto rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(url_error(rc));
  }
  std::string host = get_url_part(url.get(), CURLUPART_HOST).value_or("");
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (const auto rc = curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(url_error(rc));
  }
  if (get_url_part(url.get(), CURLUPART_SCHEME) == "http" && !is_loopback_host(host)) {
    return std::unexpected(url_error("plain http is accepted only for a loopback host"));
  }
  return url;
}

std::expected<std::string, Auth0Error> full_text(CURLU* url) {
  // The flag leaves out a port equal to the scheme's default, so https with :443 and without it
  // come out the same.
  auto text = get_url_part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!text) return std::unexpected(url_error("the URL cannot be written out"));
  return *text;
}

}  // namespace

// Keeps the configured path and query, unlike identity_url; a bare domain comes out with a
// trailing slash.
std::expected<std::string, Auth0Error> issuer_base_url(const Auth0Config& config) {
  auto url = parse_base(config);
  if (!url) return std::unexpected(url.error());
  return full_text(url->get());
}

std::expected<std::string, Auth0Error> identity_url(const Auth0Config& config, std::string_view reference) {
  auto url = parse_base(config);
  if (!url) return std::unexpected(url.error());
  // RFC 3986 merge for a base with an authority; the references are plain relative paths.
  std::string path = get_url_part(url->get(), CURLUPART_PATH).value_or("/");
  // Cuts after the last slash. A base path of /tenant/ gives /tenant/oauth/token, while /tenant
  // without the final slash gives /oauth/token.
  path.erase(path.rfind('/') + 1);
  path += reference;
  CURLU* u = url->get();
  if (const auto rc = curl_url_set(u, CURLUPART_PATH, path.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(url_error(rc));
  }
  // A null value removes the part; a query or fragment in the configured domain would otherwise
  // end up in the endpoint's address.
  curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
  return full_text(u);
}

std::expected<std::string, Auth0Error> token_endpoint_url(const Auth0Config& config) {
  return identity_url(config, "oauth/token");
}

std::expected<std::string, Auth0Error> revoke_endpoint_url(const Auth0Config& config) {
  return identity_url(config, "oauth/revoke");
}

std::expected<std::string, Auth0Error> build_logout_url(const Auth0Config& config,
                                                        std::optional<std::string_view> return_to) {
  auto url = identity_url(config, "v2/logout");
  if (!url) return url;
  net::QueryParams params{{"client_id", config.client_id}};
  // Without a return address the parameter is left out, not sent empty.
  if (return_to) params.emplace_back("returnTo", std::string(*return_to));
  return net::append_query(*url, params);
}

std::expected<net::HttpClient, Auth0Error> build_http_client() {
  using namespace std::chrono_literals;
  auto client = net::HttpClient::create(
      {.connect_timeout = 10s, .total_timeout = 30s, .max_redirects = 0});
  if (client) return *std::move(client);
  // The second attempt drops both timeouts and leaves them to the client's defaults, but repeats
  // max_redirects, which would otherwise fall back to a default as well. If it fails too, its
  // message is the one returned; the first failure is not reported.
  auto fallback = net::HttpClient::create({.max_redirects = 0});
  if (fallback) return *std::move(fallback);
  return std::unexpected(Auth0Error(Variant::Http, fallback.error().message()));
}

}  // namespace tavio::auth0
