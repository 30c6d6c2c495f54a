#pragma once
// What every per-call API facade holds: a copy of the client's transport, sender and password,
// and the client's shared connection-ID cell.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "plugins/integrations/genie/api/connection.h"

namespace tavio::genie {

class ApiFacade {
 public:
  explicit ApiFacade(const GenieClient& client);

  // The current connection ID under a short read lock, or NotConnected.
  boost::asio::awaitable<std::expected<std::string, GenieError>> read_connection_id() const;

  // The texts the exchange keeps out of its logged bodies: the password and this ID.
  std::vector<std::string> secrets(const std::string& connection_id) const;

  const SoapClient& soap() const { return soap_; }
  const std::string& sender() const { return sender_; }
  const std::string& password() const { return password_; }

 private:
  SoapClient soap_;
  std::string sender_;
  std::string password_;
  std::shared_ptr<SharedConnectionIdCell> shared_connection_id_;
};

}  // namespace tavio::genie
