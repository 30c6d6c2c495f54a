#include "plugins/integrations/genie/api/envelope.h"

#include <fmt/format.h>

#include <optional>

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
         c == '-' || c == '.' || c == ':';
}

// One piece of markup as XML reads it: attribute values may hold ">" and "/>", comments and
// CDATA sections may hold anything.
struct Tag {
  enum class Kind { start, end, empty, other } kind;
  std::string_view qname;
  std::size_t end;  // one past its last character
};

// The markup starting at `lt` (a '<'); nothing when the text ends inside it.
std::optional<Tag> read_tag(std::string_view text, std::size_t lt) {
  auto until = [&](std::size_t from, std::string_view terminator, Tag::Kind kind) -> std::optional<Tag> {
    auto at = text.find(terminator, from);
    if (at == std::string_view::npos) return std::nullopt;
    return Tag{kind, {}, at + terminator.size()};
  };
  auto rest = text.substr(lt);
  if (rest.starts_with("<!--")) return until(lt + 4, "-->", Tag::Kind::other);
  if (rest.starts_with("<![CDATA[")) return until(lt + 9, "]]>", Tag::Kind::other);
  if (rest.starts_with("<?")) return until(lt + 2, "?>", Tag::Kind::other);
  if (rest.starts_with("<!")) return until(lt + 2, ">", Tag::Kind::other);
  const bool closing = rest.starts_with("</");
  std::size_t name_start = lt + (closing ? 2 : 1);
  std::size_t i = name_start;
  while (i < text.size() && is_name_char(text[i])) ++i;
  if (i == name_start) return Tag{Tag::Kind::other, {}, lt + 1};  // a stray '<' in text
  auto qname = text.substr(name_start, i - name_start);
  char last = 0;  // the last character outside quotes before the '>'
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      auto close = text.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
      last = c;
    } else if (c == '>') {
      auto kind = closing ? Tag::Kind::end : last == '/' ? Tag::Kind::empty : Tag::Kind::start;
      return Tag{kind, qname, i + 1};
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      last = c;
    }
  }
  return std::nullopt;
}

std::string_view local_part(std::string_view qname) {
  auto colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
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
    auto tag = read_tag(text, lt);
    if (!tag) {
      // Cut off inside a tag: if it is the element's own, what follows its name is hidden.
      auto name_end = lt + 1;
      while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
      if (local_part(text.substr(lt + 1, name_end - lt - 1)) != local_name) break;
      out.append(text.substr(pos, name_end - pos));
      out += "***";
      return out;
    }
    out.append(text.substr(pos, tag->end - pos));
    pos = tag->end;
    if (tag->kind != Tag::Kind::start || local_part(tag->qname) != local_name) continue;
    // Everything up to the matching end tag goes, nested markup included.
    out += "***";
    std::size_t depth = 1;
    while (depth > 0) {
      auto next_lt = text.find('<', pos);
      auto next = next_lt == std::string_view::npos ? std::nullopt : read_tag(text, next_lt);
      // An element cut off before its end still hides the rest of the text.
      if (!next) return out;
      if (next->kind == Tag::Kind::start) ++depth;
      if (next->kind == Tag::Kind::end) --depth;
      pos = depth == 0 ? next_lt : next->end;
    }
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
