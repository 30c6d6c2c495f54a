#pragma once
// The IPC records that cross between a page and the core, and the wire contract of the
// page-side script. Backends move these texts; the core gives them meaning.
//
// Page-side script contract (the script is injected at document start into every page of
// the application's own origin; it defines `window.__TAVIO__` and the private
// `window.__TAVIO_INTERNALS__`):
//
//   __TAVIO__.invoke(cmd, args) -> Promise
//       args is a plain object (sent as JSON) or a Uint8Array/ArrayBuffer (sent as bytes).
//       Resolves with the answer (a Uint8Array when the core answered bytes); rejects with
//       the core's rejection value.
//   __TAVIO__.listen(event, handler) -> Promise<unlisten function>
//       invoke("plugin:event|listen", {event, handler: H}) where H is a page-local handler
//       id; the answer is the listener id L. The unlisten function calls
//       invoke("plugin:event|unlisten", {event, eventId: L}) and forgets H.
//       handler receives {event, id: L, payload}.
//   __TAVIO__.unlisten(event, eventId) -> Promise
//   __TAVIO__.emit(event, payload) -> Promise        invoke("plugin:event|emit", {event, payload})
//   __TAVIO__.emitTo(label, event, payload) -> Promise
//       invoke("plugin:event|emit_to", {target: label, event, payload})
//
// Page -> core: the script posts one JSON text per call to the backend's message handler:
//   {"cmd": "<command>", "id": <positive integer, unique per page load>, "payload": <JSON>}
//   {"cmd": "<command>", "id": <n>, "bytes": "<standard base64>"}        (a byte payload)
// The backend parses it with parse_page_message() and adds the window and web-view labels
// and the URL of the document that posted it (its origin is checked by the core; a backend
// that cannot tell the posting frame reports the web view's current URL).
//
// A message the core cannot read as a call is answered with a rejection (the reader's text,
// with line and column where the JSON itself is at fault) when it still names its call: a
// single positive integer "id" at its top level, read completely. Otherwise it is dropped.
//
// Core -> page: the backend evaluates, in the window's web view,
//   window.__TAVIO_INTERNALS__.receive(<message>)
// where <message> is the text of NativeWindow::post_to_page(), a pure-ASCII JSON object
// that is safe to paste into a script as-is:
//   {"kind":"response","id":<n>,"ok":true,"payload":<JSON>}
//   {"kind":"response","id":<n>,"ok":true,"bytes":"<base64>"}
//   {"kind":"response","id":<n>,"ok":false,"payload":<rejection value>}
//   {"kind":"event","event":"<name>","listener":<L>,"handler":<H>,"payload":<JSON>}
// (the keys of the message itself come in any order). A payload keeps the key order it was
// answered with: an nlohmann::json answer has its keys sorted, a JsonText answer keeps the
// order it was written in, byte for byte.
// Messages arrive in the order the core produced them; events in emit order.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavio::shell {

using Bytes = std::vector<std::uint8_t>;

// A JSON value written out once, for answers whose key order is part of their contract:
// compact, pure-ASCII text with the object keys in the order they were inserted. Made only
// from a value, so it is always valid JSON that a page script can take as it is.
class JsonText {
 public:
  static JsonText write(const nlohmann::ordered_json& value);
  const std::string& text() const { return text_; }
  friend bool operator==(const JsonText&, const JsonText&) = default;

 private:
  explicit JsonText(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A command's argument or answer: a JSON value, raw bytes, or (answers only) JSON text
// written in a fixed key order.
struct InvokeBody {
  std::variant<nlohmann::json, Bytes, JsonText> value{nlohmann::json::object()};

  bool is_json() const { return std::holds_alternative<nlohmann::json>(value); }
  bool is_bytes() const { return std::holds_alternative<Bytes>(value); }
  bool is_text() const { return std::holds_alternative<JsonText>(value); }
  const nlohmann::json& json() const { return std::get<nlohmann::json>(value); }
  const Bytes& bytes() const { return std::get<Bytes>(value); }
  const JsonText& text() const { return std::get<JsonText>(value); }
};

struct IpcRequest {
  std::string cmd;
  InvokeBody body;
  std::string window_label;
  std::string webview_label;
  std::string origin_url;  // URL of the document that made the call
  std::uint64_t id = 0;    // echoed in the reply so the page can match it
};

struct IpcReply {
  IpcReply() = default;
  IpcReply(std::uint64_t id, bool ok, InvokeBody body) : id(id), ok(ok), body(std::move(body)) {}

  std::uint64_t id = 0;
  bool ok = true;
  InvokeBody body;
  // Set by decode_page_delivery for a JSON payload: the payload with its object keys in the
  // order they arrived, as a page script sees them (`body` holds it with sorted keys).
  // encode_reply does not read it.
  nlohmann::ordered_json payload_in_order;
};

struct PageEventMessage {
  std::string event;
  std::uint64_t listener = 0;
  std::uint64_t handler = 0;
  nlohmann::json payload;
};

// Why a page's message is not a call, and the call it still names, if any (see above).
struct PageMessageFault {
  std::string problem;  // "invalid IPC message: ..."
  std::optional<std::uint64_t> id;
  // The problem without the reader's excerpt of the text ("last read: '...'"), which may hold
  // whatever the page was sending; for logs.
  std::string problem_for_log() const;
};

// Reads a page's message; fills cmd, body and id. The caller adds labels and origin.
std::expected<IpcRequest, PageMessageFault> read_page_message(std::string_view text);
// The same, with only the problem on failure.
std::expected<IpcRequest, std::string> parse_page_message(std::string_view text);
// Builds the message a page-side script posts (used by scripted test pages).
std::string encode_page_message(std::string_view cmd, std::uint64_t id, const InvokeBody& body);

std::string encode_reply(const IpcReply& reply);
std::string encode_event(const PageEventMessage& event);
// The payload as encode_event writes it, and the message around a payload so written: an event
// for several pages has its payload written once (its own `payload` is not read).
std::string encode_event_payload(const nlohmann::json& payload);
std::string encode_event(const PageEventMessage& event, std::string_view payload_text);

// The reverse of encode_reply/encode_event, for pages written in C++ (headless, tests).
using PageDelivery = std::variant<IpcReply, PageEventMessage>;
std::expected<PageDelivery, std::string> decode_page_delivery(std::string_view text);

std::string base64_encode(const Bytes& bytes);
std::expected<Bytes, std::string> base64_decode(std::string_view text);

}  // namespace tavio::shell
