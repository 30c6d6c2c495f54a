/*
 * Reads the JSON configuration of "connect" into an EmisConfig and supplies the default client
 * factory. A table ties each key to its member, its reader and whether it may be missing, and the
 * shared record reader walks that table. A new member needs an entry there, and the counts of
 * eight must follow.
 */
#include "plugins/integrations/emis/commands/config.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/record_reader.h"
#include "plugins/integrations/common/call_args.h"

namespace tavio::emis {
namespace {

using json::FieldError;
using json::FieldSpec;
using json::Presence;
using json::read_member;
using json::read_string;

// Returns nullopt for success. The limits are those of a 32-bit integer, so 2147483647 fits and
// 2147483648 lies outside; `into` is written only after that check, which keeps the cast from
// losing digits.
FieldError read_i32(const nlohmann::json& value, std::int32_t& into) {
  auto n = integrations::read_integer(value, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(), "i32");
  if (!n) return n.error();
  into = static_cast<std::int32_t>(*n);
  return std::nullopt;
}

constexpr json::RecordShape kShape{"EmisConfig", "struct EmisConfig with 8 elements"};
// The defaulted keys may be left out, but null is refused like any other wrong type.
constexpr std::array<FieldSpec<EmisConfig>, 8> kFields{{
    {"serverIp", Presence::required, &read_member<&EmisConfig::server_ip, read_string>},
    {"organisationId", Presence::required, &read_member<&EmisConfig::organisation_id, read_string>},
    {"supplierGuid", Presence::required, &read_member<&EmisConfig::supplier_guid, read_string>},
    {"username", Presence::required, &read_member<&EmisConfig::username, read_string>},
    {"password", Presence::required, &read_member<&EmisConfig::password, read_string>},
    {"appType", Presence::default_false, &read_member<&EmisConfig::app_type, read_i32>},
    {"uci", Presence::default_false, &read_member<&EmisConfig::uci, read_string>},
    {"volumeGroup", Presence::default_false, &read_member<&EmisConfig::volume_group, read_string>},
}};

}  // namespace

std::expected<EmisConfig, std::string> read_emis_config(const nlohmann::json& value) {
  return json::read_record_fields(value, kShape, kFields);
}

// The default of EmisCommandContext::connect. With it connect_command rejects and stores no
// client; a context built with another factory can connect.
std::expected<EmisClient, EmisError> connect_emis_client(EmisConfig) {
  return std::unexpected(EmisError::platform_not_supported());
}

}  // namespace tavio::emis
