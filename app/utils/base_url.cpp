/*
 * Parses a base URL and then applies the scheme and credential checks, handing back the parsed
 * parts unchanged when both pass.
 */
#include "app/utils/base_url.h"

namespace tavio::app {

std::expected<UrlParts, std::string> parse_base_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::unexpected("Invalid base URL: " + url.error());
  if (url->scheme != "https") return std::unexpected(std::string("Base URL must use HTTPS"));
  // An empty user without a password passes; a password is refused whenever present.
  if ((url->user && !url->user->empty()) || url->password)
    return std::unexpected(std::string("Base URL must not contain credentials"));
  return url;
}

}  // namespace tavio::app
