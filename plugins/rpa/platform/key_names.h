#pragma once
// The key and modifier names the automation commands accept, case-insensitively: "ctrl",
// "Enter", "F5", "a", "7"; chords join names with "+" ("ctrl+shift+t").

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uia/input_driver.h"
#include "plugins/rpa/error.h"

namespace tavio::rpa {

using platform::uia::Key;

// InvalidArgument "Unknown key name: " + the name as given.
std::expected<Key, RpaError> parse_key_name(std::string_view name);
// Alt, Control, Meta or Shift; InvalidArgument "Unknown modifier: " + the lowercased name.
std::expected<Key, RpaError> parse_modifier(std::string_view name);
// Every part of the chord, trimmed and parsed, in chord order; the first bad part's error.
std::expected<std::vector<Key>, RpaError> parse_chord(std::string_view chord);

}  // namespace tavio::rpa
