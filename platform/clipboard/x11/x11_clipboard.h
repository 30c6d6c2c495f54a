#pragma once
// The X11 CLIPBOARD selection. Writing makes this object the selection's owner: a thread of its
// own answers other clients' requests (TARGETS and the UTF-8 text forms; STRING as Latin-1) until
// another client takes the selection over. Reading converts every form the current owner offers
// on a connection of its own, within bounds in forms, bytes and time (x11_selection_reader.h);
// what it could not read it names. Forms larger than one X request go both ways in INCR chunks.

#include <memory>
#include <string>

#include "platform/clipboard/clipboard.h"

namespace tavio::platform::clipboard {

// None when no X display can be opened (DISPLAY unset or unreachable).
std::unique_ptr<Clipboard> open_x11_clipboard(const std::string& display_name = {});

}  // namespace tavio::platform::clipboard
