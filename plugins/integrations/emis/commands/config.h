#pragma once
// The configuration "connect" takes, and the factory that turns it into a connected client.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "plugins/integrations/emis/com/client.h"
#include "plugins/integrations/emis/models/error.h"

namespace tavio::emis {

struct EmisConfig {
  std::string server_ip;
  std::string organisation_id;
  std::string supplier_guid;
  std::string username;
  std::string password;  // never logged
  std::int32_t app_type = 2;
  std::string uci;
  std::string volume_group;
};

// The object form (camelCase keys, others ignored) or the array form (the eight values in
// order, the last three may be left off). The error text names keys and kinds.
std::expected<EmisConfig, std::string> read_emis_config(const nlohmann::json& value);

// EMIS is reached through COM, which this platform does not have: every configuration is
// refused with PlatformNotSupported, without reading it, opening anything or logging.
std::expected<EmisClient, EmisError> connect_emis_client(EmisConfig config);

}  // namespace tavio::emis
