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

boost::asio::awaitable<std::expected<std::string, GenieError>> ApiFacade::call_for_output(
    ReplyCheck check, std::function<RequestRecord(const std::string& connection_id)> request,
    BodyLog body_log) const {
  auto id = co_await read_connection_id();
  if (!id) co_return std::unexpected(std::move(id).error());
  auto payload = co_await soap_call(soap_, check.operation, request(*id), secrets(*id), body_log);
  if (!payload) co_return std::unexpected(std::move(payload).error());
  co_return checked_output(*payload, check);
}

}  // namespace tavio::genie
