#pragma once
// The check of a service's base URL: absolute, https, no credentials.

#include <expected>
#include <string>
#include <string_view>

#include "app/utils/url_parts.h"

namespace tavio::app {

// Fails with "Invalid base URL: <reason>", "Base URL must use HTTPS" or "Base URL must not
// contain credentials", the first failing check deciding.
std::expected<UrlParts, std::string> parse_base_url(std::string_view text);

}  // namespace tavio::app
