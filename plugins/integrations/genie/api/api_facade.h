#pragma once
// What every per-call API facade holds: a copy of the client's transport, sender and password,
// and the client's shared connection-ID cell.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/integrations/genie/api/connection.h"
#include "plugins/integrations/genie/api/operation_reply.h"

namespace tavio::genie {

class ApiFacade {
 public:
  explicit ApiFacade(const GenieClient& client);

  // The current connection ID under a short read lock, or NotConnected.
  boost::asio::awaitable<std::expected<std::string, GenieError>> read_connection_id() const;
  // The same, under the name every facade offers.
  boost::asio::awaitable<std::expected<std::string, GenieError>> current_connection_id() const {
    return read_connection_id();
  }

  // The texts the exchange keeps out of its logged bodies: the password and this ID.
  std::vector<std::string> secrets(const std::string& connection_id) const;

  // One attempt of an operation that answers with a code and an output parameter: reads the
  // connection ID, sends the request made for it (secrets kept out of the logged bodies) and
  // yields the checked output parameter (see checked_output).
  boost::asio::awaitable<std::expected<std::string, GenieError>> call_for_output(
      ReplyCheck check, std::function<RequestRecord(const std::string& connection_id)> request,
      BodyLog body_log = BodyLog::shown) const;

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
