#pragma once
// Pieces of the focused-text operations that the text watch shares. Worker-thread only.

#include <atspi/atspi.h>

#include <cstdint>
#include <optional>

#include "platform/atspi/focused_text.h"
#include "platform/atspi/gobject_ref.h"

namespace tavio::platform::atspi::detail {

// The object with the keyboard focus in the application running as `process_id`, or null.
Ref<AtspiAccessible> focused_object(std::uint32_t process_id);
// That object as a text, or nullopt when it offers no text interface.
std::optional<FocusedText> describe(AtspiAccessible* object);

}  // namespace tavio::platform::atspi::detail
