#include "platform/uia/input_driver.h"

#include <array>

#include <fmt/format.h>

namespace tavio::platform::uia {
namespace {

constexpr std::array<std::string_view, 31> kNamedKeyTexts = {
    "alt",   "ctrl", "meta", "shift", "enter",    "tab",       "esc", "backspace",
    "delete", "space", "up", "down",  "left",     "right",     "home", "end",
    "pageup", "pagedown", "insert", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8",
    "f9", "f10", "f11", "f12"};
static_assert(kNamedKeyTexts.size() == static_cast<std::size_t>(NamedKey::f12) + 1);

}  // namespace

bool is_modifier(const Key& key) {
  const auto* named = std::get_if<NamedKey>(&key.value);
  return named != nullptr && (*named == NamedKey::alt || *named == NamedKey::control ||
                              *named == NamedKey::meta || *named == NamedKey::shift);
}

std::string key_text(const Key& key) {
  if (const auto* named = std::get_if<NamedKey>(&key.value)) {
    return std::string(kNamedKeyTexts[static_cast<std::size_t>(*named)]);
  }
  const char32_t c = std::get<char32_t>(key.value);
  if (c >= 0x21 && c < 0x7F) return std::string(1, static_cast<char>(c));
  return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c));
}

std::string_view button_text(MouseButton button) {
  switch (button) {
    case MouseButton::left: return "left";
    case MouseButton::right: return "right";
    case MouseButton::middle: return "middle";
  }
  return "left";
}

}  // namespace tavio::platform::uia
