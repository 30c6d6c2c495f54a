#include "plugins/integrations/genie/api/envelope.h"

#include <fmt/format.h>

#include "net/http_response.h"
#include "plugins/integrations/genie/api/text.h"
#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

}  // namespace

std::string strip_xml_declaration(std::string_view element) {
  std::string out(element);
  replace_all(out, R"(<?xml version="1.0" encoding="UTF-8"?>)", "");
  return out;
}

std::string wrap_envelope(std::string_view element) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "            <soap:Envelope xmlns:soap=\"{}\">\n"
      "                <soap:Body>\n"
      "                    {}\n"
      "                </soap:Body>\n"
      "            </soap:Envelope>",
      kSoapEnvelopeNamespace, element);
}

std::expected<std::string, GenieError> extract_soap_payload(std::string_view body) {
  auto start = body.find("<SOAP-ENV:Body>");
  if (start == std::string_view::npos) start = body.find("<soap:Body>");
  if (start == std::string_view::npos) return std::unexpected(GenieError::payload_not_found());
  auto marker_end = body.find('>', start);
  auto content = trim_unicode_start(body.substr(marker_end + 1));
  auto open_end = content.find('>');
  if (open_end == std::string_view::npos) return std::unexpected(GenieError::payload_not_found());
  auto inner = content.substr(open_end + 1);
  auto close = inner.rfind("</ns1:");
  if (close == std::string_view::npos) return std::unexpected(GenieError::payload_not_found());
  return "<root>" + std::string(trim_unicode(inner.substr(0, close))) + "</root>";
}

std::string mask_element_contents(std::string_view text, std::string_view local_name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    // The tag's name, possibly prefixed: <name ...> or <p:name ...>.
    std::size_t name_end = lt + 1;
    while (name_end < text.size() && (is_name_char(text[name_end]) || text[name_end] == ':')) {
      ++name_end;
    }
    auto qname = text.substr(lt + 1, name_end - lt - 1);
    auto colon = qname.rfind(':');
    auto local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    auto tag_end = local == local_name ? text.find('>', name_end) : std::string_view::npos;
    if (tag_end == std::string_view::npos || text[tag_end - 1] == '/') {
      out.append(text.substr(pos, name_end - pos));
      pos = name_end;
      continue;
    }
    auto closing = fmt::format("</{}>", qname);
    auto close = text.find(closing, tag_end + 1);
    out.append(text.substr(pos, tag_end + 1 - pos));
    out += "***";
    if (close == std::string_view::npos) {
      // An element cut off before its end still hides the rest of the text.
      return out;
    }
    pos = close;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

std::string scrub_literals(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    replace_all(out, secret, "***");
    auto escaped = escape_xml(secret, XmlEscape::all_quotes);
    if (escaped != secret) replace_all(out, escaped, "***");
  }
  return out;
}

std::string masked_reply_body(std::string_view body, const std::vector<std::string>& secrets) {
  auto text = mask_element_contents(body, "s44D_vConnectionID");
  text = mask_element_contents(text, "s44D_vT_Password");
  return scrub_literals(text, secrets);
}

std::string status_line(int status) {
  auto reason = net::canonical_reason(status);
  return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

}  // namespace tavio::genie
