#include "net/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "base/url_userinfo.h"
#include "net/http_headers.h"

namespace tavio::net {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void put_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

struct UrlParts {
  std::string_view scheme_and_sep;  // "https://", or empty for a relative reference
  std::string_view authority;       // userinfo@host:port
  std::string_view path;
};

// Splits only as far as the helpers here need; it validates nothing.
UrlParts split(std::string_view url) {
  UrlParts p;
  auto end_of_path = url.find_first_of("?#");
  std::string_view before = url.substr(0, end_of_path);
  auto sep = before.find("://");
  if (sep == std::string_view::npos) {
    p.path = before;
    return p;
  }
  p.scheme_and_sep = before.substr(0, sep + 3);
  std::string_view rest = before.substr(sep + 3);
  auto slash = rest.find('/');
  p.authority = rest.substr(0, slash);
  p.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  return p;
}

std::string_view strip_userinfo(std::string_view authority) {
  auto at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

struct UrlTarget {
  std::string scheme;  // lower case
  std::string host;    // IPv6 without brackets
};

std::string take_part(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

// The URL read the way libcurl reads one it is given, so that what a check sees is where a
// request goes. A control character (a NUL above all, where libcurl would stop reading) makes
// it no URL at all.
std::optional<UrlTarget> read_target(std::string_view url) {
  if (has_control_character(url)) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  UrlTarget target{take_part(handle.get(), CURLUPART_SCHEME),
                   take_part(handle.get(), CURLUPART_HOST)};
  for (auto& c : target.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto& host = target.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return target;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      put_escaped(out, c);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      put_escaped(out, c);
    }
  }
  return out;
}

std::string build_query(const QueryParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::string append_query(std::string_view url, const QueryParams& params) {
  if (params.empty()) return std::string(url);
  auto hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  std::string_view fragment =
      hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
  std::string out(base);
  auto q = base.find('?');
  if (q == std::string_view::npos) {
    out += '?';
  } else if (q + 1 != base.size() && base.back() != '&') {
    out += '&';
  }
  out += build_query(params);
  out += fragment;
  return out;
}

std::string redact_url(std::string_view url) {
  // The user information goes first: a password may hold "?", "#" or "/".
  if (auto sep = url.find("://"); sep != std::string_view::npos) {
    auto rest = url.substr(sep + 3);
    auto cut = userinfo_length(rest);
    if (cut > 0) {
      UrlParts p = split(rest.substr(cut));
      return std::string(url.substr(0, sep + 3)) + std::string(p.path);
    }
  }
  UrlParts p = split(url);
  std::string out(p.scheme_and_sep);
  out += strip_userinfo(p.authority);
  out += p.path;
  return out;
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::string url_host(std::string_view url) {
  auto target = read_target(url);
  return target ? std::move(target->host) : std::string();
}

bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  // Only the four-part dotted form counts (libcurl writes "127.1" or "0x7f.1" that way before it
  // connects); "127." or "127.evil.example" are names, resolved by whoever answers for them.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool is_https_or_loopback_http(std::string_view url) {
  auto target = read_target(url);
  if (!target || target->host.empty()) return false;
  return target->scheme == "https" || (target->scheme == "http" && is_loopback_host(target->host));
}

}  // namespace tavio::net
