#pragma once
// The parts of an absolute URL the program looks at, read by libcurl's URL parser (the scheme
// lower-cased, the rest as written).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::app {

struct UrlParts {
  std::string scheme;
  std::string host;  // empty when the URL has none
  std::optional<std::string> port;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string path;
  std::string text;  // the whole URL as the parser writes it out
};

// Any scheme; the failure is the parser's reason. A NUL byte anywhere is refused.
std::expected<UrlParts, std::string> parse_url(std::string_view text);

// What may be logged of a URL: scheme, host, port and path, without user information, query
// or fragment. A text that is no URL is logged by its length only.
std::string loggable_url(std::string_view url);

}  // namespace tavio::app
