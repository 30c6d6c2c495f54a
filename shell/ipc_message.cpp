#include "shell/ipc_message.h"

#include <array>

#include "base/json_strict.h"
#include "shell/recovered_member.h"

namespace tavio::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Pages get ASCII-only text so the message can be pasted into a script unchanged (no raw
// U+2028/U+2029, no stray bytes).
std::string dump_ascii(const json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

template <typename Json>
std::expected<std::uint64_t, std::string> read_id(const Json& object) {
  auto it = object.find("id");
  if (it == object.end() || !it->is_number_unsigned() || it->template get<std::uint64_t>() == 0) {
    return std::unexpected("message needs a positive integer \"id\"");
  }
  return it->template get<std::uint64_t>();
}

std::expected<IpcRequest, std::string> read_call(std::string_view text) {
  auto parsed = tavio::json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  const json& object = *parsed;
  if (!object.is_object()) return std::unexpected("not an object");
  IpcRequest request;
  auto cmd = object.find("cmd");
  if (cmd == object.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected("\"cmd\" must be a non-empty text");
  }
  request.cmd = cmd->get<std::string>();
  auto id = read_id(object);
  if (!id) return std::unexpected(id.error());
  request.id = *id;
  auto payload = object.find("payload");
  auto bytes = object.find("bytes");
  if (payload != object.end() && bytes != object.end()) {
    return std::unexpected("both \"payload\" and \"bytes\"");
  }
  if (bytes != object.end()) {
    if (!bytes->is_string()) return std::unexpected("\"bytes\" must be base64 text");
    auto decoded = base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return std::unexpected(decoded.error());
    request.body.value = std::move(*decoded);
  } else if (payload != object.end()) {
    request.body.value = *payload;
  }
  return request;
}

// The call a message that is not one still names: one positive integer, unambiguous.
std::optional<std::uint64_t> named_call(std::string_view text) {
  auto id = recover_top_level_member(text, "id");
  if (!id || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0) return std::nullopt;
  return id->get<std::uint64_t>();
}

// Adds "payload" to the written message `head` as text, so a payload written in a fixed key
// order keeps it. It is the last key, where a sorted dump would place it too.
std::string with_payload(std::string head, const InvokeBody& body) {
  head.pop_back();
  head += ",\"payload\":";
  head += body.is_text() ? body.text().text() : dump_ascii(body.json());
  head += '}';
  return head;
}

}  // namespace

JsonText JsonText::write(const nlohmann::ordered_json& value) {
  return JsonText(
      value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::ordered_json::error_handler_t::replace));
}

std::string base64_encode(const Bytes& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<Bytes, std::string> base64_decode(std::string_view text) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  if (text.size() % 4 != 0) return std::unexpected("base64 text length is not a multiple of 4");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int pad = 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group, only at its end.
        if (i + 4 != text.size() || j < 2) return std::unexpected("misplaced base64 padding");
        ++pad;
        n <<= 6;
        continue;
      }
      if (pad > 0) return std::unexpected("misplaced base64 padding");
      int v = value[static_cast<unsigned char>(c)];
      if (v < 0) return std::unexpected("invalid base64 character");
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::string PageMessageFault::problem_for_log() const {
  constexpr std::string_view kExcerpt = "; last read: ";
  auto start = problem.find(kExcerpt);
  if (start == std::string::npos) return problem;
  auto position = problem.rfind(" at line ");
  if (position == std::string::npos || position < start) position = problem.size();
  return problem.substr(0, start) + problem.substr(position);
}

std::expected<IpcRequest, PageMessageFault> read_page_message(std::string_view text) {
  auto request = read_call(text);
  if (request) return std::move(*request);
  return std::unexpected(
      PageMessageFault{"invalid IPC message: " + request.error(), named_call(text)});
}

std::expected<IpcRequest, std::string> parse_page_message(std::string_view text) {
  auto request = read_page_message(text);
  if (!request) return std::unexpected(std::move(request.error().problem));
  return std::move(*request);
}

std::string encode_page_message(std::string_view cmd, std::uint64_t id, const InvokeBody& body) {
  json message = {{"cmd", cmd}, {"id", id}};
  if (body.is_bytes()) {
    message["bytes"] = base64_encode(body.bytes());
    return dump_ascii(message);
  }
  return with_payload(dump_ascii(message), body);
}

std::string encode_reply(const IpcReply& reply) {
  json message = {{"kind", "response"}, {"id", reply.id}, {"ok", reply.ok}};
  if (reply.body.is_bytes()) {
    message["bytes"] = base64_encode(reply.body.bytes());
    return dump_ascii(message);
  }
  return with_payload(dump_ascii(message), reply.body);
}

std::string encode_event(const PageEventMessage& event) {
  return encode_event(event, encode_event_payload(event.payload));
}

std::string encode_event_payload(const nlohmann::json& payload) { return dump_ascii(payload); }

std::string encode_event(const PageEventMessage& event, std::string_view payload_text) {
  // Keys in the order a json object writes them; "payload" comes last.
  const json head = {{"kind", "event"},
                     {"event", event.event},
                     {"listener", event.listener},
                     {"handler", event.handler}};
  std::string message = dump_ascii(head);
  message.pop_back();  // the closing brace
  message += ",\"payload\":";
  message += payload_text;
  message += '}';
  return message;
}

std::expected<PageDelivery, std::string> decode_page_delivery(std::string_view text) try {
  // Read in order: a page sees an answer's keys as the core wrote them.
  auto parsed = tavio::json::parse_strict_ordered(text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  const nlohmann::ordered_json& m = *parsed;
  if (!m.is_object() || !m.contains("kind")) return std::unexpected("not a page message");
  if (m["kind"] == "response") {
    IpcReply reply;
    auto id = read_id(m);
    if (!id) return std::unexpected(id.error());
    reply.id = *id;
    reply.ok = m.value("ok", false);
    if (m.contains("bytes")) {
      auto decoded = base64_decode(m["bytes"].get<std::string>());
      if (!decoded) return std::unexpected(decoded.error());
      reply.body.value = std::move(*decoded);
    } else {
      reply.payload_in_order = m.value("payload", nlohmann::ordered_json());
      reply.body.value = json(reply.payload_in_order);
    }
    return reply;
  }
  if (m["kind"] == "event") {
    PageEventMessage event;
    event.event = m.value("event", "");
    event.listener = m.value("listener", std::uint64_t{0});
    event.handler = m.value("handler", std::uint64_t{0});
    event.payload = json(m.value("payload", nlohmann::ordered_json()));
    return event;
  }
  return std::unexpected("unknown page message kind");
} catch (const json::exception& e) {
  return std::unexpected(std::string("malformed page message: ") + e.what());
}

}  // namespace tavio::shell
