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
// Core -> page: the backend evaluates, in the window's web view,
//   window.__TAVIO_INTERNALS__.receive(<message>)
// where <message> is the text of NativeWindow::post_to_page(), a pure-ASCII JSON object
// that is safe to paste into a script as-is:
//   {"kind":"response","id":<n>,"ok":true,"payload":<JSON>}
//   {"kind":"response","id":<n>,"ok":true,"bytes":"<base64>"}
//   {"kind":"response","id":<n>,"ok":false,"payload":<rejection value>}
//   {"kind":"event","event":"<name>","listener":<L>,"handler":<H>,"payload":<JSON>}
// Messages arrive in the order the core produced them; events in emit order.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavio::shell {

using Bytes = std::vector<std::uint8_t>;

// A command's argument or answer: a JSON value or raw bytes.
struct InvokeBody {
  std::variant<nlohmann::json, Bytes> value{nlohmann::json::object()};

  bool is_json() const { return std::holds_alternative<nlohmann::json>(value); }
  const nlohmann::json& json() const { return std::get<nlohmann::json>(value); }
  const Bytes& bytes() const { return std::get<Bytes>(value); }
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
  std::uint64_t id = 0;
  bool ok = true;
  InvokeBody body;
};

struct PageEventMessage {
  std::string event;
  std::uint64_t listener = 0;
  std::uint64_t handler = 0;
  nlohmann::json payload;
};

// Parses a page's message; fills cmd, body and id. The caller adds labels and origin.
std::expected<IpcRequest, std::string> parse_page_message(std::string_view text);
// Builds the message a page-side script posts (used by scripted test pages).
std::string encode_page_message(std::string_view cmd, std::uint64_t id, const InvokeBody& body);

std::string encode_reply(const IpcReply& reply);
std::string encode_event(const PageEventMessage& event);

// The reverse of encode_reply/encode_event, for pages written in C++ (headless, tests).
using PageDelivery = std::variant<IpcReply, PageEventMessage>;
std::expected<PageDelivery, std::string> decode_page_delivery(std::string_view text);

std::string base64_encode(const Bytes& bytes);
std::expected<Bytes, std::string> base64_decode(std::string_view text);

}  // namespace tavio::shell
