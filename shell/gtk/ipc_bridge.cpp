/*
 * Carries messages between a web view's page and the core. Inbound, the page posts text to a
 * script message handler with a random name, and the signal callback wraps it with the window's
 * label and URL and passes it to the host through the window state's host slot. Outbound, a JSON
 * object is checked, pasted into a call of the page's receiver and evaluated asynchronously. Both
 * directions first check that the window state is still alive.
 */
#include "shell/gtk/ipc_bridge.h"

#include <sys/random.h>

#include <array>

#include "base/log.h"
#include "shell/gtk/page_script.h"
#include "shell/origin.h"

namespace tavio::shell::gtk {
namespace {

constexpr const char* kIpcBridgeLog = "shell::gtk::ipc";

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (!state->alive()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    TAVIO_WARN(kIpcBridgeLog, "[ipc] window {} posted a message that is not text; dropped", state->label);
    return;
  }
  // This string is newly allocated, so it is copied into the message and then released with
  // g_free.
  char* text = jsc_value_to_string(value);
  PageMessage message;
  message.window_label = state->label;
  message.webview_label = state->label;
  // The handler's name is known only to the script in application-origin top documents, so
  // the poster is the top document; its URL is the view's.
  const char* uri = webkit_web_view_get_uri(state->view);
  message.origin_url = uri ? uri : "";
  message.text = text ? text : "";
  g_free(text);
  // The core reads the text: it passes calls on and answers what is malformed.
  state->host->with_host([&](BackendHost& host) { host.on_page_message(std::move(message)); });
}

// Completes an evaluation begun by deliver_to_page. It gets no user data, so it needs no window
// state even when it runs after the window is gone.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    // A page that is still loading, or not of the application, has no receiver.
    TAVIO_DEBUG(kIpcBridgeLog, "[ipc] a message to the page was not taken: {}", error->message);
    g_error_free(error);
  }
}

// Messages are pasted into a script; JSON text limited to printable ASCII cannot end the
// call early or smuggle anything past the parser.
bool safe_to_paste(const std::string& message) {
  // The empty test comes first because front() and back() are undefined on an empty string.
  if (message.empty() || message.front() != '{' || message.back() != '}') return false;
  for (unsigned char c : message) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::string random_handler_name() {
  std::array<unsigned char, 16> raw{};
  std::size_t got = 0;
  while (got < raw.size()) {
    // getrandom may fill only part of the buffer, so each pass asks for the remaining bytes.
    ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string name = "tavio_";
  // Each byte gives two digits, high half first: 0xa7 becomes "a7". Sixteen bytes make 32 digits
  // after the prefix.
  for (unsigned char b : raw) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name;
}

WebKitUserContentManager* make_content_manager(const std::string& handler_name,
                                               const std::vector<std::string>& init_scripts,
                                               const std::shared_ptr<WindowState>& state) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  keep_alive_with(manager, state);
  std::string signal = "script-message-received::" + handler_name;
  // The callback receives a raw pointer, so the state must outlive the manager's signals.
  // Connecting before the handler is registered means no early message is missed.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), state.get());
  webkit_user_content_manager_register_script_message_handler(manager, handler_name.c_str());

  const std::string pattern = std::string(kAppOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  auto add = [&](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  add(page_script_source(handler_name));
  for (const auto& source : init_scripts) add(source);
  return manager;
}

// Success means only that the script was handed to WebKit. A failure inside the page shows up
// later, in on_evaluated's debug log.
Result<> deliver_to_page(WindowState& state, const std::string& message) {
  if (!state.alive()) {
    return shell_error(ErrorKind::window_not_found, "window " + state.label + " is destroyed");
  }
  if (!safe_to_paste(message)) {
    return shell_error(ErrorKind::invalid_argument, "page message is not ASCII JSON object text");
  }
  // For example, {"id":1} becomes window.__TAVIO_INTERNALS__.receive({"id":1}); with the JSON read
  // as an object literal.
  std::string script = "window.__TAVIO_INTERNALS__.receive(" + message + ");";
  webkit_web_view_evaluate_javascript(state.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      on_evaluated, nullptr);
  return {};
}

}  // namespace tavio::shell::gtk
