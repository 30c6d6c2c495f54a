/*
 * Reads a page's text as a call and passes it to on_ipc with the labels and origin the backend
 * supplied, whatever the text says; unreadable text is logged and dropped.
 */
#include "shell/backend.h"

#include "base/log.h"

namespace tavio::shell {

void BackendHost::on_page_message(PageMessage message) {
  auto request = read_page_message(message.text);
  if (!request) {
    TAVIO_WARN("shell", "[ipc] window {}: a page message was dropped: {}", message.window_label,
               request.error().problem_for_log());
    return;
  }
  request->window_label = std::move(message.window_label);
  request->webview_label = std::move(message.webview_label);
  request->origin_url = std::move(message.origin_url);
  on_ipc(std::move(*request));
}

}  // namespace tavio::shell
