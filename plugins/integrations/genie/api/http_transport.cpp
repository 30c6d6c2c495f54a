#include "plugins/integrations/genie/api/http_transport.h"

#include "net/http_client.h"

namespace tavio::genie {
namespace {

class HttpTransport final : public SoapTransport {
 public:
  explicit HttpTransport(net::HttpClient client) : client_(std::move(client)) {}

  boost::asio::awaitable<std::expected<SoapHttpReply, SoapTransportError>> post(
      SoapHttpRequest request) override {
    auto http = net::Request::post(std::move(request.url))
                    .header("SOAPAction", std::move(request.soap_action))
                    .bytes(std::move(request.envelope), "text/xml; charset=utf-8");
    // The head and the body are awaited apart: only a failure before the head is a failed
    // send; one while reading the body is reported as such.
    auto response = co_await client_.send_streaming(std::move(http));
    if (!response) {
      co_return std::unexpected(
          SoapTransportError{SoapTransportError::Stage::send, response.error().message()});
    }
    SoapHttpReply reply;
    reply.status = response->status();
    reply.content_type = std::string(response->head().headers.get("Content-Type").value_or(""));
    auto body = co_await response->read_to_end();
    if (!body) {
      co_return std::unexpected(
          SoapTransportError{SoapTransportError::Stage::body, body.error().message()});
    }
    reply.body = std::move(*body);
    co_return reply;
  }

 private:
  net::HttpClient client_;
};

}  // namespace

std::expected<std::shared_ptr<SoapTransport>, std::string> make_http_transport(
    const HttpTransportOptions& options) {
  net::ClientOptions client_options;
  client_options.total_timeout = options.total_timeout;
  client_options.connect_timeout = options.connect_timeout;
  client_options.accept_invalid_certificates = options.trust_server_certificate;
  // A redirect could carry the password to another server; answers come back as they are.
  client_options.max_redirects = 0;
  auto client = net::HttpClient::create(std::move(client_options));
  if (!client) return std::unexpected(client.error().message());
  return std::make_shared<HttpTransport>(std::move(*client));
}

}  // namespace tavio::genie
