#pragma once
// The two URI schemes every web view of a backend can load: the application's own origin
// (pages from the asset table, with their content-security policy) and the asset scheme
// (local files inside the scope). Both are registered as secure, so their documents are
// secure contexts, and CORS-enabled, so pages may fetch() from them. The core decides every
// answer; requests are handed to it on worker threads, as decompressing a large asset or
// reading a media file must not stall the windows.

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/gtk/host_slot.h"

namespace tavio::shell::gtk {

void register_app_schemes(WebKitWebContext* context, std::shared_ptr<HostSlot> host);

}  // namespace tavio::shell::gtk
