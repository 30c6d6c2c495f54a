#include "plugins/integrations/genie/api/envelope.h"

#include <fmt/format.h>

#include "plugins/integrations/genie/api/text.h"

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

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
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
    auto escaped = xml_escaped(secret);
    if (escaped != secret) replace_all(out, escaped, "***");
  }
  return out;
}

std::string status_line(int status) {
  std::string_view reason;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: reason = "<unknown status code>"; break;
  }
  return fmt::format("{} {}", status, reason);
}

}  // namespace tavio::genie
