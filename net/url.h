#pragma once
// URL text helpers: encoding of path segments and query parameters, query building, and the
// redacted form of a URL that may be logged.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavio::net {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Keeps the RFC 3986 unreserved characters (letters, digits, "-", ".", "_", "~"); every other
// byte becomes "%" and two upper-case hex digits. Safe for a path segment or a query value.
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded: letters, digits, "*", "-", ".", "_" stay, a space becomes
// "+", every other byte "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

// "a=1&b=x+y" from the pairs in order, each name and value form-encoded.
std::string build_query(const QueryParams& params);

// Appends the pairs to the URL's query ("?" or "&"), before any fragment. No pairs: unchanged.
std::string append_query(std::string_view url, const QueryParams& params);

// The URL as it may appear in logs: scheme, host, port and path, without user information,
// query or fragment ("https://h/p?token=x" -> "https://h/p").
std::string redact_url(std::string_view url);

// True when the text holds a byte below 0x20 or DEL: no URL we send may hold one.
bool has_control_character(std::string_view text);

// The host libcurl will connect to for this absolute URL ("" when there is none, when the URL
// holds a control character or when libcurl cannot read it); IPv6 hosts without brackets.
std::string url_host(std::string_view url);

// The name "localhost", an IPv4 literal in 127.0.0.0/8 or ::1; no other name, however it
// begins.
bool is_loopback_host(std::string_view host);

// https, or plain http to a loopback host, as libcurl reads the URL: where a secret may go.
bool is_https_or_loopback_http(std::string_view url);

}  // namespace tavio::net
