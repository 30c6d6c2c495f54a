#include "plugins/integrations/genie/api/connection.h"

#include <utility>

#include "base/log.h"
#include "net/url.h"
#include "plugins/integrations/genie/api/connection_id.h"
#include "plugins/integrations/genie/api/http_transport.h"
#include "base/number_text.h"
#include "plugins/integrations/genie/api/operation_reply.h"
#include "plugins/integrations/genie/api/output.h"
#include "plugins/integrations/genie/api/session.h"
#include "plugins/integrations/genie/models/connection.h"
#include "plugins/integrations/genie/models/output_payload.h"

namespace tavio::genie {
namespace {

constexpr const char* kConnectionTarget = "genie::connection";

// Texts the exchange keeps out of its logged bodies. Built outside the coroutines' argument
// lists: g++ 12 cannot compile a braced list there.
std::vector<std::string> secrets_of(const std::string& password, const std::string& id = {}) {
  std::vector<std::string> out;
  out.push_back(password);
  if (!id.empty()) out.push_back(id);
  return out;
}

// Opens a session on the server: the exchange and the reading of its reply, without storing.
boost::asio::awaitable<std::expected<NewConnectionResponse, GenieError>> new_connection(
    const SoapClient& soap, const std::string& sender, const std::string& password) {
  auto payload = co_await soap_call(soap, GenieOperation::NewConnection,
                                    new_connection_request(soap.xmlns, sender, password),
                                    secrets_of(password));
  if (!payload) co_return std::unexpected(std::move(payload).error());
  auto response = read_new_connection_response(*payload);
  if (!response) co_return std::unexpected(GenieError::xml_deserialize(response.error()));
  co_return std::move(*response);
}

constexpr ReplyCheck kPractitionersReply{GenieOperation::GetDrs, kConnectionTarget, "GetPractitioners",
                                         kBlobOutput};

}  // namespace

std::expected<GenieClient, GenieError> GenieClient::create(std::string instance_url,
                                                           std::string sender, std::string password,
                                                           GenieSettings settings) {
  // The instance URL is logged without user information or query it might carry.
  TAVIO_DEBUG(kConnectionTarget, "Creating new GenieClient for instance_url: {}",
              net::redact_url(instance_url));
  HttpTransportOptions http;  // 30 s per request, 10 s to connect
  http.trust_server_certificate = settings.trust_server_certificate;
  auto transport = make_http_transport(http);
  if (!transport) {
    return std::unexpected(
        GenieError::internal("failed to build HTTP client: " + transport.error()));
  }
  if (settings.trust_server_certificate) {
    TAVIO_WARN(kConnectionTarget, "Certificate verification is off for the Genie server at {}",
               net::url_host(instance_url));
  }
  return with_transport(std::move(instance_url), std::move(sender), std::move(password),
                        std::move(settings), std::move(*transport));
}

GenieClient GenieClient::with_transport(std::string instance_url, std::string sender,
                                        std::string password, GenieSettings settings,
                                        std::shared_ptr<SoapTransport> transport) {
  GenieClient client;
  client.connection_id_ = std::make_shared<ConnectionIdCell>();
  client.shared_connection_id_ = std::make_shared<SharedConnectionIdCell>();
  client.soap_.instance_url = std::move(instance_url);
  client.soap_.http = std::move(transport);
  client.soap_.renewal_handler = std::make_shared<RenewalHandlerCell>();
  client.soap_.renewal = std::make_shared<RenewalState>();
  client.soap_.xmlns = std::move(settings.xmlns);
  client.soap_.crash_reports = std::move(settings.crash_reports);
  client.sender_ = std::move(sender);
  client.password_ = std::move(password);
  client.install_renewal_handler();
  return client;
}

void GenieClient::install_renewal_handler() {
  // The handler's copy shares the transport and both cells, but not the handler cell or the
  // renewal state: holding those would make the client own itself and never be freed (with
  // its connections and the password).
  GenieClient own = *this;
  own.soap_.renewal_handler.reset();
  own.soap_.renewal.reset();
  soap_.renewal_handler->set([own = std::move(own)]() { return establish_new_session(own); });
}

boost::asio::awaitable<std::expected<std::string, GenieError>> GenieClient::connect() const {
  TAVIO_DEBUG(kConnectionTarget, "Establishing new session...");
  auto response = co_await new_connection(soap_, sender_, password_);
  if (!response) co_return std::unexpected(std::move(response).error());
  auto code =
      check_result_code(response->error, GenieOperation::NewConnection, kConnectionTarget, "NewConnection");
  if (!code) co_return std::unexpected(std::move(code).error());
  TAVIO_INFO(kConnectionTarget, "Session established, connection ID created");
  co_await store_connection_id(*connection_id_, *shared_connection_id_, response->connection_id,
                               StoreMode::always);
  co_return std::move(response->connection_id);
}

boost::asio::awaitable<std::expected<void, GenieError>> GenieClient::close() const {
  // Held for the whole exchange: a renewal that wants to store an ID, and readers of this
  // cell, wait until the close has ended and then find the client closed.
  auto slot = co_await connection_id_->lock();
  auto id = std::exchange(slot->id, std::nullopt);
  slot->closed = true;
  // The facades read the other cell: it must not keep a closed session's ID.
  co_await clear_shared_connection_id(*shared_connection_id_);
  if (!id) co_return std::unexpected(GenieError::not_connected());

  TAVIO_DEBUG(kConnectionTarget, "Closing connection...");
  auto payload =
      co_await soap_call(soap_, GenieOperation::CloseConnection,
                         close_connection_request(soap_.xmlns, *id), secrets_of(password_, *id));
  if (!payload) co_return std::unexpected(std::move(payload).error());
  auto response = read_close_connection_response(*payload);
  if (!response) co_return std::unexpected(GenieError::xml_deserialize(response.error()));
  auto code = check_result_code(response->error, GenieOperation::CloseConnection, kConnectionTarget,
                                "CloseConnection");
  if (!code) co_return std::unexpected(std::move(code).error());
  TAVIO_INFO(kConnectionTarget, "Connection closed successfully");
  co_return std::expected<void, GenieError>{};
}

boost::asio::awaitable<std::expected<std::string, GenieError>> GenieClient::current_connection_id()
    const {
  auto id = co_await read_connection_id(*connection_id_);
  if (!id) co_return std::unexpected(GenieError::not_connected());
  co_return std::move(*id);
}

boost::asio::awaitable<std::expected<std::string, GenieError>> establish_new_session(
    GenieClient client) {
  TAVIO_DEBUG(kConnectionTarget, "Renewal handler: establishing new session...");
  auto response = co_await new_connection(client.soap_, client.sender_, client.password_);
  if (!response) co_return std::unexpected(std::move(response).error());
  auto code = check_result_code(response->error, GenieOperation::NewConnection, kConnectionTarget,
                                "Renewal handler: NewConnection");
  if (!code) co_return std::unexpected(std::move(code).error());
  // A close that ran meanwhile wins: the client stays closed.
  bool stored = co_await store_connection_id(*client.connection_id_, *client.shared_connection_id_,
                                             response->connection_id, StoreMode::unless_closed);
  if (!stored) {
    TAVIO_INFO(kConnectionTarget, "Renewal handler: client was closed, new session not kept");
    co_return std::unexpected(GenieError::not_connected());
  }
  TAVIO_INFO(kConnectionTarget, "Renewal handler: session renewed successfully");
  co_return std::move(response->connection_id);
}

boost::asio::awaitable<std::expected<float, GenieError>> GenieClient::get_version() const {
  TAVIO_DEBUG(kConnectionTarget, "Getting Genie version...");
  auto id = co_await current_connection_id();
  if (!id) co_return std::unexpected(std::move(id).error());
  auto payload =
      co_await soap_call(soap_, GenieOperation::GetVersion, get_version_request(soap_.xmlns, *id),
                         secrets_of(password_, *id));
  if (!payload) co_return std::unexpected(std::move(payload).error());
  auto response = read_get_version_response(*payload);
  if (!response) co_return std::unexpected(GenieError::xml_deserialize(response.error()));
  auto code = check_result_code(response->error, GenieOperation::GetVersion, kConnectionTarget, "GetVersion");
  if (!code) co_return std::unexpected(std::move(code).error());
  TAVIO_DEBUG(kConnectionTarget, "Genie version: {}", format_f32(response->version));
  co_return response->version;
}

boost::asio::awaitable<std::expected<std::vector<Practitioner>, GenieError>>
GenieClient::get_practitioners() const {
  TAVIO_DEBUG(kConnectionTarget, "Getting practitioners list...");
  auto id = co_await current_connection_id();
  if (!id) co_return std::unexpected(std::move(id).error());
  auto payload = co_await soap_call(soap_, GenieOperation::GetDrs,
                                    get_drs_request(soap_.xmlns, *id), secrets_of(password_, *id));
  if (!payload) co_return std::unexpected(std::move(payload).error());
  auto output = checked_output(*payload, kPractitionersReply);
  if (!output) co_return std::unexpected(std::move(output).error());
  auto document = decode_output_blob(*output);
  if (!document) co_return std::unexpected(std::move(document).error());
  auto list = read_practitioner_document(*document);
  if (!list) co_return std::unexpected(GenieError::xml_deserialize(list.error()));
  TAVIO_DEBUG(kConnectionTarget, "Found {} practitioners", list->size());
  co_return std::move(*list);
}

}  // namespace tavio::genie
