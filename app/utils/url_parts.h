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
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string path;
  std::string text;  // the whole URL as the parser writes it out
};

// Any scheme; the failure is the parser's reason.
std::expected<UrlParts, std::string> parse_url(std::string_view text);

// The URL cut before its query and fragment: what may be logged.
std::string_view without_query(std::string_view url);

}  // namespace tavio::app
