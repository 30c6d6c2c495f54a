#pragma once
// Where the practice's Genie web service is: the host named by the local Genie client's link
// file, on the web service's fixed port.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/integrations/genie/api/error.h"

namespace tavio::genie {

inline constexpr std::uint16_t kGenieWebServicePort = 19443;
inline constexpr std::string_view kFallbackGenieHost = "127.0.0.1";

// "https://" + host + ":19443".
std::string format_instance_url(std::string_view host);

// The host before the first colon of the link file's `server_path`; nothing when the file is
// not a readable link document or names no host. InvalidInput when the host is not a plain
// host name or IPv4 address: it would become part of the address the password is sent to.
std::expected<std::optional<std::string>, GenieError> read_4dlink_host(std::string_view content);

}  // namespace tavio::genie
