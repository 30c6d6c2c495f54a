#include "plugins/integrations/genie/api/api_facade.h"

#include "plugins/integrations/genie/api/connection_id.h"

namespace tavio::genie {

ApiFacade::ApiFacade(const GenieClient& client)
    : soap_(client.soap()),
      sender_(client.sender()),
      password_(client.password()),
      shared_connection_id_(client.shared_connection_id()) {}

boost::asio::awaitable<std::expected<std::string, GenieError>> ApiFacade::read_connection_id()
    const {
  auto id = co_await read_shared_connection_id(*shared_connection_id_);
  if (!id) co_return std::unexpected(GenieError::not_connected());
  co_return std::move(*id);
}

std::vector<std::string> ApiFacade::secrets(const std::string& connection_id) const {
  std::vector<std::string> out;
  out.push_back(password_);
  out.push_back(connection_id);
  return out;
}

}  // namespace tavio::genie
