#pragma once
// The X11 CLIPBOARD selection. Writing makes this object the selection's owner: a thread of its
// own answers other clients' requests (TARGETS and the UTF-8 text forms) until another client
// takes the selection over. Reading converts the current owner's selection on a connection of
// its own, waiting at most half a second for the owner. Large transfers (INCR) are not read:
// such content counts as "something other than text".

#include <memory>
#include <string>

#include "platform/clipboard/clipboard.h"

namespace tavio::platform::clipboard {

// None when no X display can be opened (DISPLAY unset or unreachable).
std::unique_ptr<Clipboard> open_x11_clipboard(const std::string& display_name = {});

}  // namespace tavio::platform::clipboard
