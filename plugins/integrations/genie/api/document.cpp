#include "plugins/integrations/genie/api/document.h"

#include "base/log.h"
#include "net/url.h"
#include "plugins/integrations/genie/api/envelope.h"
#include "plugins/integrations/genie/api/operation_reply.h"
#include "plugins/integrations/genie/api/session.h"
#include "plugins/integrations/genie/api/soap_transport.h"
#include "plugins/integrations/genie/api/text.h"
#include "plugins/integrations/genie/models/output_payload.h"
#include "plugins/integrations/genie/models/place_document.h"
#include "plugins/integrations/genie/models/template.h"

namespace tavio::genie {
namespace {

using boost::asio::awaitable;
using TemplatesResult = std::expected<std::vector<std::string>, GenieError>;
using PlaceResult = std::expected<void, GenieError>;

constexpr std::string_view kDocumentTarget = "genie::document";
constexpr ReplyCheck kTemplatesReply{GenieOperation::GetTemplates, kDocumentTarget, "GetTemplates",
                                     kTextOutput};

awaitable<TemplatesResult> templates_attempt(DocumentApi api) {
  auto output = co_await api.call_for_output(kTemplatesReply, [&](const std::string& id) {
    return get_templates_request(api.soap().xmlns, api.sender(), api.password(), id);
  });
  if (!output) co_return std::unexpected(std::move(output).error());
  auto names = read_templates_document(*output);
  if (!names) co_return std::unexpected(GenieError::xml_deserialize(names.error()));
  TAVIO_DEBUG(kDocumentTarget, "Found {} templates", names->size());
  co_return std::move(*names);
}

awaitable<PlaceResult> place_attempt(DocumentApi api, std::shared_ptr<const std::string> xml) {
  auto id = co_await api.current_connection_id();
  if (!id) co_return std::unexpected(std::move(id).error());
  const auto& soap = api.soap();
  SoapHttpRequest request;
  request.url = soap.instance_url + "/4DSOAP/DOC";
  request.soap_action = "Genie_WebService#WS_PR_PlaceDocument";
  request.envelope = place_document_envelope({soap.xmlns, api.sender(), api.password(), *id, *xml});
  // The envelope itself is never logged: it carries the password and the patient's document.
  TAVIO_DEBUG("genie::soap", "PlaceDocument request: endpoint={}, document_size={} bytes",
              net::redact_url(request.url), xml->size());
  auto reply = co_await soap.http->post(std::move(request));
  if (!reply) {
    if (reply.error().stage == SoapTransportError::Stage::send) {
      TAVIO_ERROR("genie::soap", "PlaceDocument HTTP request failed: {}", reply.error().text);
    }
    co_return std::unexpected(GenieError::network(std::move(reply.error().text)));
  }
  auto body = decode_body(reply->body, reply->content_type);
  TAVIO_DEBUG("genie::soap", "PlaceDocument response status: {}, body_length={} bytes",
              status_line(reply->status), body.size());
  TAVIO_TRACE("genie::soap", "PlaceDocument response body: {}",
              masked_reply_body(body, api.secrets(*id)));
  auto payload = extract_soap_payload(body);
  if (!payload) co_return std::unexpected(std::move(payload).error());
  auto response = read_place_document_response(*payload);
  if (!response) co_return std::unexpected(GenieError::xml_deserialize(response.error()));
  auto code =
      check_result_code(response->error, GenieOperation::PlaceDocument, kDocumentTarget, "PlaceDocument");
  if (!code) co_return std::unexpected(std::move(code).error());
  TAVIO_INFO(kDocumentTarget, "Document placed successfully");
  co_return PlaceResult{};
}

}  // namespace

awaitable<TemplatesResult> DocumentApi::get_templates() const {
  TAVIO_DEBUG(kDocumentTarget, "Getting letter templates...");
  std::function<awaitable<TemplatesResult>()> attempt = [api = *this]() {
    return templates_attempt(api);
  };
  co_return co_await with_session_renewal<std::vector<std::string>>(soap(), std::move(attempt));
}

awaitable<PlaceResult> DocumentApi::upload_document(GenieDocument document) const {
  TAVIO_DEBUG(kDocumentTarget, "Uploading document via builder pattern");
  auto xml = document.to_xml();
  if (!xml) co_return std::unexpected(std::move(xml).error());
  co_return co_await place_document(std::move(*xml));
}

awaitable<PlaceResult> DocumentApi::place_document(std::string document_xml) const {
  TAVIO_DEBUG(kDocumentTarget, "Placing document (XML length: {} bytes)", document_xml.size());
  // Written once: a repeated attempt sends the very same text.
  auto xml = std::make_shared<const std::string>(std::move(document_xml));
  std::function<awaitable<PlaceResult>()> attempt = [api = *this, xml]() {
    return place_attempt(api, xml);
  };
  co_return co_await with_session_renewal<void>(soap(), std::move(attempt));
}

}  // namespace tavio::genie
