#pragma once
// The Genie client: one practice server, one sender and password, the session's connection ID
// and one HTTP client, shared by every copy. Session operations (connect, close, renewal)
// and the client's own operations (version, practitioners).

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/integrations/genie/api/error.h"
#include "plugins/integrations/genie/api/soap.h"
#include "plugins/integrations/genie/models/practitioner.h"

namespace tavio::genie {

class SoapTransport;
class ConnectionIdCell;
class SharedConnectionIdCell;

// Client settings. The namespace has no built-in value: it belongs to the practice's Genie
// installation and comes from configuration.
struct GenieSettings {
  std::string xmlns;
  // Accept the practice server's own certificate when it cannot be verified (this client's
  // connections only).
  bool trust_server_certificate = false;
  std::shared_ptr<CrashReports> crash_reports;
};

class GenieClient {
 public:
  // Builds the HTTP client and the empty session; contacts nothing. Internal when the HTTP
  // client cannot be built.
  static std::expected<GenieClient, GenieError> create(std::string instance_url, std::string sender,
                                                       std::string password,
                                                       GenieSettings settings);
  // The same on a transport of the caller's choosing (HTTP or a stand-in).
  static GenieClient with_transport(std::string instance_url, std::string sender,
                                    std::string password, GenieSettings settings,
                                    std::shared_ptr<SoapTransport> transport);

  // Opens the session and stores its connection ID; yields the ID.
  boost::asio::awaitable<std::expected<std::string, GenieError>> connect() const;
  // Takes the ID out and ends the session on the server. Afterwards the client never opens a
  // session again, not even through a renewal already under way.
  boost::asio::awaitable<std::expected<void, GenieError>> close() const;
  // The current ID, or NotConnected.
  boost::asio::awaitable<std::expected<std::string, GenieError>> current_connection_id() const;

  boost::asio::awaitable<std::expected<float, GenieError>> get_version() const;
  boost::asio::awaitable<std::expected<std::vector<Practitioner>, GenieError>> get_practitioners()
      const;

  const SoapClient& soap() const { return soap_; }
  const std::string& sender() const { return sender_; }
  const std::string& password() const { return password_; }
  const std::shared_ptr<SharedConnectionIdCell>& shared_connection_id() const {
    return shared_connection_id_;
  }

 private:
  friend boost::asio::awaitable<std::expected<std::string, GenieError>> establish_new_session(
      GenieClient client);
  GenieClient() = default;
  void install_renewal_handler();

  SoapClient soap_;
  std::string sender_;
  std::string password_;
  std::shared_ptr<ConnectionIdCell> connection_id_;
  std::shared_ptr<SharedConnectionIdCell> shared_connection_id_;
};

// Opens a fresh session with the client's own sender and password and stores the new ID;
// the task of the renewal handler.
boost::asio::awaitable<std::expected<std::string, GenieError>> establish_new_session(
    GenieClient client);

}  // namespace tavio::genie
