#include "plugins/integrations/genie/api/soap.h"

#include "base/log.h"
#include "net/url.h"
#include "plugins/integrations/genie/api/envelope.h"
#include "plugins/integrations/genie/api/soap_transport.h"
#include "plugins/integrations/genie/api/text.h"

namespace tavio::genie {

bool RenewalHandlerCell::set(RenewalHandler handler) {
  std::lock_guard lock(mutex_);
  if (handler_) return false;
  handler_ = std::make_shared<const RenewalHandler>(std::move(handler));
  return true;
}

std::shared_ptr<const RenewalHandler> RenewalHandlerCell::get() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

namespace {

std::string masked_request(std::string_view envelope, const std::vector<std::string>& secrets) {
  auto text = mask_element_contents(envelope, "s44D_vT_Password");
  text = mask_element_contents(text, "s44D_vConnectionID");
  return scrub_literals(text, secrets);
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, GenieError>> send_soap_request(
    SoapClient soap, std::string operation, std::string envelope, std::vector<std::string> secrets,
    BodyLog body_log) {
  SoapHttpRequest request{soap.instance_url + "/4DSOAP/DOC", "Genie_WebService#" + operation,
                          std::move(envelope)};
  // Never log user information or a query the instance URL may carry.
  TAVIO_DEBUG("genie::soap", "SOAP request: endpoint={}, action={}", net::redact_url(request.url),
              request.soap_action);
  if (body_log == BodyLog::shown) {
    TAVIO_TRACE("genie::soap", "Request body: {}", masked_request(request.envelope, secrets));
  } else {
    TAVIO_TRACE("genie::soap", "Request body: [withheld, patient data, {} bytes]",
                request.envelope.size());
  }

  auto reply = co_await soap.http->post(std::move(request));
  if (!reply) {
    if (reply.error().stage == SoapTransportError::Stage::send) {
      TAVIO_ERROR("genie::soap", "HTTP request failed: {}", reply.error().text);
    }
    co_return std::unexpected(GenieError::network(std::move(reply.error().text)));
  }
  auto body = decode_body(reply->body, reply->content_type);
  TAVIO_DEBUG("genie::soap", "Response status: {}, body_length={} bytes",
              status_line(reply->status), body.size());
  if (body_log == BodyLog::shown) {
    TAVIO_TRACE("genie::soap", "Response body: {}", masked_reply_body(body, secrets));
  } else {
    TAVIO_TRACE("genie::soap", "Response body: [withheld, patient data, {} bytes]", body.size());
  }
  co_return body;
}

boost::asio::awaitable<std::expected<std::string, GenieError>> soap_call(
    SoapClient soap, GenieOperation operation, RequestRecord request,
    std::vector<std::string> secrets, BodyLog body_log) {
  // Written out rather than with the propagation macro: g++ 12 cannot compile a co_return
  // inside a statement expression.
  auto element = write_request_element(request);
  if (!element) co_return std::unexpected(std::move(element).error());
  auto envelope = wrap_envelope(strip_xml_declaration(*element));
  auto body = co_await send_soap_request(std::move(soap), std::string(operation_name(operation)),
                                         std::move(envelope), std::move(secrets), body_log);
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return extract_soap_payload(*body);
}

}  // namespace tavio::genie
